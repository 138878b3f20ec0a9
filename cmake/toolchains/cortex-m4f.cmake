# SPDX-License-Identifier: Apache-2.0
# Bare-metal Cortex-M4F (ARMv7E-M, single-precision floating-point unit: REAL in hardware, LREAL
# in software), run on the MPS2 board with the AN386 image.
set(ZELVO_CPU_FLAGS "-mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
set(ZELVO_QEMU_MACHINE mps2-an386)
include(${CMAKE_CURRENT_LIST_DIR}/cortex-m.cmake)
