# SPDX-License-Identifier: Apache-2.0
# 32-bit big-endian PowerPC Linux. Packages: g++-powerpc-linux-gnu, qemu-user. qemu-ppc 7.2 does
# not know the instruction (mffscrni) with which glibc's double sin and cos set the rounding
# mode: a program that calls them dies with SIGILL there, so the tests use neither.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(ZELVO_CROSS_TRIPLE powerpc-linux-gnu)
set(ZELVO_CROSS_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
