# Cross build for 64-bit Arm with Debian's cross compiler; the tests run under
# qemu's user-mode AArch64 emulator with the cross toolchain's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

# Target libraries that the cross toolchain lacks (zlib) come from a folder that
# scripts/bootstrap unpacks; linked statically, so the emulator needs no more
# than the toolchain's own libraries.
set(YANTU_AARCH64_ROOT "" CACHE PATH "Extra AArch64 root with the target's zlib")
if(YANTU_AARCH64_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${YANTU_AARCH64_ROOT})
endif()
set(ZLIB_USE_STATIC_LIBS ON)
