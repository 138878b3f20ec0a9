# SPDX-License-Identifier: Apache-2.0
# Runs one example of the documentation (PROGRAM [ARGUMENT]) and writes what it printed to OUTPUT;
# an example that fails fails the build with its output.
execute_process(COMMAND ${PROGRAM} ${ARGUMENT} OUTPUT_VARIABLE out ERROR_VARIABLE err
                RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} failed (${result}):\n${out}${err}")
endif()
file(WRITE ${OUTPUT} "${out}")
