# Side-by-side timing against OpenCV's remap; only where Debian's OpenCV
# development package (libopencv-dev) is installed.
find_package(OpenCV QUIET COMPONENTS core imgproc calib3d ccalib)
if(OpenCV_FOUND)
  add_executable(bench_vs_opencv ${CMAKE_CURRENT_LIST_DIR}/VsOpenCv.cpp)
  target_include_directories(bench_vs_opencv PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(bench_vs_opencv PRIVATE velmora_core velmora_io velmora_samplerig ${OpenCV_LIBS})
else()
  message(STATUS "OpenCV not found: bench_vs_opencv skipped")
endif()
