# Cross build for the AArch64 Linux device with Debian's cross toolchain
# (apt-get install g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user).
#
#   cmake -S . -B build-aarch64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# Debian's cross compiler keeps the target's libc and libstdc++ under
# /usr/aarch64-linux-gnu and finds them without --sysroot, so that directory
# is only the root for find_*(). More roots (a staging directory with
# installed packages, say) can be given with -DCMAKE_FIND_ROOT_PATH=...
#
# Target binaries run on the host through qemu-user: CTest, test discovery
# and the command-line tests (which start the tool through the same
# launcher) all use CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(NVRAM_TARGET_TRIPLE aarch64-linux-gnu)
set(NVRAM_TARGET_ROOT /usr/${NVRAM_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${NVRAM_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NVRAM_TARGET_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${NVRAM_TARGET_TRIPLE})

list(APPEND CMAKE_FIND_ROOT_PATH ${NVRAM_TARGET_ROOT})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, by absolute path: the command-line tests start it with
# posix_spawn, which does not search PATH. -L makes the target's dynamic
# loader and libraries come from the cross root.
find_program(NVRAM_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NVRAM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NVRAM_QEMU_AARCH64} -L ${NVRAM_TARGET_ROOT})
endif()
