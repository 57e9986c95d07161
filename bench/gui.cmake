velmora_add_bench(bench_gui ${CMAKE_CURRENT_LIST_DIR}/DibBufferBench.cpp)
