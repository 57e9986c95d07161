velmora_add_bench(bench_lens_mapping ${CMAKE_CURRENT_LIST_DIR}/LensMappingBench.cpp)
