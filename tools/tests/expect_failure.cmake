# SPDX-License-Identifier: Apache-2.0
# Runs PROGRAM on SCENARIO and passes when it fails with exactly one line on stderr that matches
# EXPECT, and nothing on stdout.
execute_process(COMMAND ${PROGRAM} ${SCENARIO} --no-progress --out ${CMAKE_CURRENT_BINARY_DIR}/unused
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "expected a failure, the program succeeded:\n${out}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "expected nothing on stdout, got:\n${out}")
endif()
string(REGEX MATCHALL "\n" newlines "${err}")
list(LENGTH newlines lines)
if(NOT lines EQUAL 1)
  message(FATAL_ERROR "expected one line on stderr, got ${lines}:\n${err}")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "stderr does not match '${EXPECT}':\n${err}")
endif()
