if(TARGET velmora_capture)
  velmora_add_bench(bench_video_capture ${CMAKE_CURRENT_LIST_DIR}/VideoCaptureBench.cpp)
  target_link_libraries(bench_video_capture PRIVATE velmora_capture velmora_samplerig)
endif()
