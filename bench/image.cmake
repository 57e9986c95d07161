velmora_add_bench(bench_image ${CMAKE_CURRENT_LIST_DIR}/ImageBench.cpp)
