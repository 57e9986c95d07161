# cmake -DPROGRAM=exe -DEXPECTED=file [-DEMULATOR=runner] -P CheckOutput.cmake
# Runs the program and compares its whole standard output with the file.
# Windows consoles write "\r\n" into pipes; that is undone before comparing.
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  OUTPUT_VARIABLE output RESULT_VARIABLE result)
string(REPLACE "\r\n" "\n" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${result}; output:\n${output}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}\n--- got:\n${output}--- expected:\n${expected}")
endif()
