# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix, then builds and runs consumers against it: CMake
# projects through find_package(zelvo CONFIG), one with C and C++ and one with C alone, and a C
# program through pkg-config. A cross build passes EMULATOR (the command that runs a target
# program, blank-separated) and the consumers run through it.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${emulator} ${WORK_DIR}/consumer/ramp_c)
run(${emulator} ${WORK_DIR}/consumer/ramp_cpp)

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer_c -B ${WORK_DIR}/consumer_c
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer_c)
run(${emulator} ${WORK_DIR}/consumer_c/ramp_c_only)

find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdir ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zelvo OUTPUT_VARIABLE flags
                RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find zelvo in ${pcdir}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} -std=c11 -Wall -Wextra -pedantic -Werror ${SOURCE_DIR}/tests/install/consumer/ramp.c
    -o ${WORK_DIR}/ramp_pkgconfig ${flags})
# pkg-config gives no run-time path: a shared library in a scratch prefix is found as a user
# finds one outside the loader's directories.
file(GLOB libdir ${prefix}/lib ${prefix}/lib64 ${prefix}/lib/*-linux-gnu)
string(REPLACE ";" ":" libdir "${libdir}")
set(ENV{LD_LIBRARY_PATH} "${libdir}")
run(${emulator} ${WORK_DIR}/ramp_pkgconfig)
