# SPDX-License-Identifier: Apache-2.0
# Bare-metal Cortex-M33 (ARMv8-M Mainline with the single-precision floating-point unit: REAL in
# hardware, LREAL in software), run on qemu-system-arm's MPS2 board with the AN505 image. The
# core starts in the secure state with its vector table at 0x10000000: the program runs from the
# secure alias of the board's code memory (SSRAM1, 4 MiB) and keeps its data in that of SSRAM2
# and SSRAM3 (4 MiB at 0x38000000).
set(ZELVO_CPU_FLAGS "-mcpu=cortex-m33 -mfpu=fpv5-sp-d16 -mfloat-abi=hard")
set(ZELVO_QEMU_MACHINE mps2-an505)
set(ZELVO_BOARD_FLASH 0x10000000)
set(ZELVO_BOARD_FLASH_SIZE 0x400000)
set(ZELVO_BOARD_RAM 0x38000000)
set(ZELVO_BOARD_RAM_SIZE 0x400000)
include(${CMAKE_CURRENT_LIST_DIR}/cortex-m.cmake)
