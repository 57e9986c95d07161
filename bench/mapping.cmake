velmora_add_bench(bench_mapping ${CMAKE_CURRENT_LIST_DIR}/MappingBench.cpp)
