# SPDX-License-Identifier: Apache-2.0
# Shared part of the bare-metal Cortex-M toolchains: arm-none-eabi GCC with picolibc, programs
# with semihosting (their output and exit status reach the host), run on qemu-system-arm's board
# ZELVO_QEMU_MACHINE (the MPS2 boards; the BBC micro:bit for the Cortex-M0). Packages:
# gcc-arm-none-eabi, picolibc-arm-none-eabi, libstdc++-arm-none-eabi-picolibc, qemu-system-arm.
#
# A port for a real controller keeps the compiler flags and replaces the memory map
# (ZELVO_TARGET_MEMORY: picolibc's linker script places code at __flash and data at __ram) and
# the semihosting library with its own start-up and I/O.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "${ZELVO_CPU_FLAGS} -mthumb --specs=picolibc.specs")
set(CMAKE_CXX_FLAGS_INIT "${ZELVO_CPU_FLAGS} -mthumb --specs=picolibcpp.specs")
set(CMAKE_ASM_FLAGS_INIT "${ZELVO_CPU_FLAGS} -mthumb")
# A user's own -DCMAKE_<LANG>_FLAGS=... would replace the _INIT values, and with them the CPU: the
# build would then be for another core and ABI. The user's flags are added after the CPU's
# instead; flags that name a CPU themselves (-mcpu=) are the user's choice and stay as given.
foreach(lang C CXX ASM)
  if(DEFINED CACHE{CMAKE_${lang}_FLAGS} AND NOT "$CACHE{CMAKE_${lang}_FLAGS}" MATCHES "-mcpu=")
    set(CMAKE_${lang}_FLAGS "${CMAKE_${lang}_FLAGS_INIT} $CACHE{CMAKE_${lang}_FLAGS}")
  endif()
endforeach()
# The board's memory, from the CPU's file; by default that of the MPS2 boards: 4 MiB of code
# memory at 0, 4 MiB of data memory at 0x20000000 (ZELVO_BOARD_FLASH and ZELVO_BOARD_RAM the
# start addresses, ZELVO_BOARD_FLASH_SIZE and ZELVO_BOARD_RAM_SIZE the sizes).
if(NOT DEFINED ZELVO_BOARD_FLASH_SIZE)
  set(ZELVO_BOARD_FLASH_SIZE 0x400000)
  set(ZELVO_BOARD_RAM_SIZE 0x400000)
endif()
if(NOT DEFINED ZELVO_BOARD_FLASH)
  set(ZELVO_BOARD_FLASH 0x0)
  set(ZELVO_BOARD_RAM 0x20000000)
endif()
set(ZELVO_TARGET_MEMORY
    "-Wl,--defsym=__flash=${ZELVO_BOARD_FLASH} -Wl,--defsym=__flash_size=${ZELVO_BOARD_FLASH_SIZE} -Wl,--defsym=__ram=${ZELVO_BOARD_RAM} -Wl,--defsym=__ram_size=${ZELVO_BOARD_RAM_SIZE}"
    CACHE STRING "Linker options that give picolibc's linker script the target's memory")
set(CMAKE_EXE_LINKER_FLAGS_INIT "--oslib=semihost ${ZELVO_TARGET_MEMORY}")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-system-arm -M ${ZELVO_QEMU_MACHINE} -nographic -monitor none
    -serial none -semihosting-config enable=on,target=native -kernel)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
