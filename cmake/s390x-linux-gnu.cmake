# Cross build for s390x, a big-endian host, run under user-mode emulation:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# Needs Debian's g++-s390x-linux-gnu and qemu-user (scripts/setup.sh bigendian).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(LEXO_CROSS_TRIPLE s390x-linux-gnu)
set(LEXO_CROSS_SYSROOT /usr/${LEXO_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${LEXO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LEXO_CROSS_TRIPLE}-g++)

# Target libraries and packages (GoogleTest built for the target) come from
# the cross sysroot and from CMAKE_PREFIX_PATH; programs from the build host.
list(APPEND CMAKE_FIND_ROOT_PATH ${LEXO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# CTest, test discovery and every target program run through the emulator,
# which finds the target's dynamic loader and libc under the sysroot.
find_program(LEXO_QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LEXO_QEMU_S390X} -L ${LEXO_CROSS_SYSROOT})
