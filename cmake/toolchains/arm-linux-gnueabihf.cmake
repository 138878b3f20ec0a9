# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM Linux, hard-float ABI (Cortex-A soft-PLCs). Packages: g++-arm-linux-gnueabihf,
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZELVO_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZELVO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
