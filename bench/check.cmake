# The rectification check's speed, with OpenCV's features beside it where
# Debian's OpenCV development package is installed.
add_executable(bench_check ${CMAKE_CURRENT_LIST_DIR}/CheckBench.cpp)
target_link_libraries(bench_check PRIVATE velmora_core velmora_samplerig)
find_package(OpenCV QUIET COMPONENTS core imgproc calib3d features2d)
if(OpenCV_FOUND)
  target_include_directories(bench_check PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(bench_check PRIVATE ${OpenCV_LIBS})
  target_compile_definitions(bench_check PRIVATE VELMORA_BENCH_OPENCV)
endif()
