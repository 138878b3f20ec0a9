# SPDX-License-Identifier: Apache-2.0
# Bare-metal Cortex-M3 (ARMv7-M, no floating-point unit: REAL and LREAL in software), run on the
# MPS2 board with the AN385 image.
set(ZELVO_CPU_FLAGS "-mcpu=cortex-m3 -mfloat-abi=soft")
set(ZELVO_QEMU_MACHINE mps2-an385)
include(${CMAKE_CURRENT_LIST_DIR}/cortex-m.cmake)
