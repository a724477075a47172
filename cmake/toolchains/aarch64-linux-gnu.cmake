# Cross build for 64-bit ARM Linux (arm64) with Debian's cross compiler
# (g++-aarch64-linux-gnu). The test programs run under qemu-user against the
# target's C library in /usr/aarch64-linux-gnu, so ctest runs the same suites
# as on the build machine:
#   cmake -S . -B build/arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KORVEL_TARGET_TRIPLE aarch64-linux-gnu)
set(KORVEL_DEBIAN_ARCHITECTURE arm64)

include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
