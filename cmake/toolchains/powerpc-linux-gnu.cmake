# SPDX-License-Identifier: Apache-2.0
# 32-bit big-endian PowerPC Linux. Packages: g++-powerpc-linux-gnu, qemu-user.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(ZELVO_CROSS_TRIPLE powerpc-linux-gnu)
set(ZELVO_CROSS_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
