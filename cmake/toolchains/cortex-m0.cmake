# SPDX-License-Identifier: Apache-2.0
# Bare-metal Cortex-M0 (ARMv6-M: no floating-point unit, no exclusive accesses; the record
# handshake uses only single-word loads and stores between barriers), run on qemu-system-arm's
# BBC micro:bit model (nRF51: 256 KiB of flash at 0, 16 KiB of RAM at 0x20000000).
set(ZELVO_CPU_FLAGS "-mcpu=cortex-m0 -mfloat-abi=soft")
set(ZELVO_QEMU_MACHINE microbit)
set(ZELVO_BOARD_FLASH_SIZE 0x40000)
set(ZELVO_BOARD_RAM_SIZE 0x4000)
include(${CMAKE_CURRENT_LIST_DIR}/cortex-m.cmake)
