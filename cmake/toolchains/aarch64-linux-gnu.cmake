# SPDX-License-Identifier: Apache-2.0
# 64-bit ARM Linux (AArch64: the Raspberry Pi's and most Cortex-A soft-PLCs' 64-bit systems).
# Packages: g++-aarch64-linux-gnu, qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZELVO_CROSS_TRIPLE aarch64-linux-gnu)
set(ZELVO_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
