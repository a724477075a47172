# Cross build for 32-bit ARM hard-float Linux (armhf) with Debian's cross
# compiler (g++-arm-linux-gnueabihf), whose defaults are the armhf baseline:
# ARMv7-A, Thumb-2, VFPv3-D16, hard-float calling convention. The test
# programs run under qemu-user against the target's C library in
# /usr/arm-linux-gnueabihf:
#   cmake -S . -B build/armhf -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KORVEL_TARGET_TRIPLE arm-linux-gnueabihf)
set(KORVEL_DEBIAN_ARCHITECTURE armhf)

# GCC notes, for every std::vector iterator passed by value, that GCC 7.1
# changed how such arguments are passed on 32-bit ARM. That concerns mixing
# objects from before GCC 7.1, which never happens here.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
