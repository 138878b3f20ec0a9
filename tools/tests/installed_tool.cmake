# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix, moves the prefix elsewhere (nothing of the build
# machine's paths may be needed), then runs the installed zelvo-sim: its version, an installed
# example scenario, and the plots through the installed plotting script.
# -DBINARY_DIR=<build> -DWORK_DIR=<scratch> -DPYTHON=<python3 with matplotlib> -DVERSION=<x.y.z>
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/staged)
file(RENAME ${WORK_DIR}/staged ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)

run(${prefix}/bin/zelvo-sim --version)
if(NOT out STREQUAL "zelvo-sim ${VERSION} (Zelvo library ${VERSION})\n")
  message(FATAL_ERROR "--version printed: ${out}")
endif()
foreach(file plot.py scenarios/heater.toml scenarios/zones.toml scenarios/tank.toml
             scenarios/dryer.toml)
  if(NOT EXISTS ${prefix}/share/zelvo/${file})
    message(FATAL_ERROR "not installed: share/zelvo/${file}")
  endif()
endforeach()
run(${prefix}/bin/zelvo-sim ${prefix}/share/zelvo/scenarios/dryer.toml --duration 120
    --no-progress --plot --python ${PYTHON} --out ${WORK_DIR}/out)
if(NOT EXISTS ${WORK_DIR}/out/dryer_loop.png)
  message(FATAL_ERROR "the installed plotting script drew no dryer_loop.png")
endif()
