# SPDX-License-Identifier: Apache-2.0
# Bare-metal Cortex-M7 (ARMv7E-M, double-precision floating-point unit: REAL and LREAL in
# hardware), run on the MPS2 board with the AN500 image.
set(ZELVO_CPU_FLAGS "-mcpu=cortex-m7 -mfpu=fpv5-d16 -mfloat-abi=hard")
set(ZELVO_QEMU_MACHINE mps2-an500)
include(${CMAKE_CURRENT_LIST_DIR}/cortex-m.cmake)
