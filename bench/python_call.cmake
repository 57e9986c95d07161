# A call from Python against the same call in C++, and the GIL check: with
# the Python package, through an embedded interpreter.
if(TARGET velmora_python)
  find_package(Python3 COMPONENTS Interpreter Development.Embed)
  find_package(pybind11 CONFIG QUIET)
  if(Python3_Development.Embed_FOUND AND pybind11_FOUND)
    add_executable(bench_python_call ${CMAKE_CURRENT_LIST_DIR}/PythonCallBench.cpp)
    target_link_libraries(bench_python_call PRIVATE pybind11::embed velmora_io velmora_samplerig)
    target_compile_definitions(bench_python_call PRIVATE
      VELMORA_PYTHON_DIR="${CMAKE_BINARY_DIR}/python" VELMORA_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}")
    add_dependencies(bench_python_call velmora_python)
  endif()
endif()
