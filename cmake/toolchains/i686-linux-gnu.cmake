# SPDX-License-Identifier: Apache-2.0
# 32-bit x86 Linux. The i386 default evaluates floating point on the x87 in excess precision;
# Zelvo refuses that, so the arithmetic goes to SSE2 (a Pentium 4 or later). Packages:
# g++-i686-linux-gnu, qemu-user.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZELVO_CROSS_TRIPLE i686-linux-gnu)
set(ZELVO_CROSS_QEMU qemu-i386)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Statically linked: qemu-i386 (7.2) hangs a dynamically linked program's threads.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
