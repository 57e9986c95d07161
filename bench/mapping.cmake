velmora_add_bench(mapping_bench ${CMAKE_CURRENT_LIST_DIR}/MappingBench.cpp)
