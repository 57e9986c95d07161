# velmora-rectify against the same batch job written with OpenCV (imread,
# remap, imwrite); only where libopencv-dev and velmora_io are there.
find_package(OpenCV QUIET COMPONENTS core imgproc calib3d imgcodecs)
if(OpenCV_FOUND AND TARGET velmora-rectify)
  add_executable(bench_rectify_vs_opencv ${CMAKE_CURRENT_LIST_DIR}/RectifyVsOpenCv.cpp)
  target_include_directories(bench_rectify_vs_opencv PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(bench_rectify_vs_opencv PRIVATE velmora_io velmora_samplerig ${OpenCV_LIBS})
  target_compile_definitions(bench_rectify_vs_opencv PRIVATE
    VELMORA_RECTIFY="$<TARGET_FILE:velmora-rectify>"
    VELMORA_SAMPLE_OPENCV="${PROJECT_SOURCE_DIR}/tests/io/data/sample_opencv.yml")
  target_link_libraries(bench_rectify_vs_opencv PRIVATE isal z)
  # libdeflate's row of the deflate table, where it is installed.
  find_library(VELMORA_LIBDEFLATE deflate)
  find_path(VELMORA_LIBDEFLATE_INCLUDE libdeflate.h)
  if(VELMORA_LIBDEFLATE AND VELMORA_LIBDEFLATE_INCLUDE)
    target_link_libraries(bench_rectify_vs_opencv PRIVATE ${VELMORA_LIBDEFLATE})
    target_compile_definitions(bench_rectify_vs_opencv PRIVATE VELMORA_HAVE_LIBDEFLATE)
  endif()
  add_dependencies(bench_rectify_vs_opencv velmora-rectify)
endif()
