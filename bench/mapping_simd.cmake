velmora_add_bench(bench_mapping_simd ${CMAKE_CURRENT_LIST_DIR}/MappingSimdBench.cpp)
