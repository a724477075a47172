# The part of a cross build that is the same for every Debian cross compiler.
# Set KORVEL_TARGET_TRIPLE (aarch64-linux-gnu) and KORVEL_DEBIAN_ARCHITECTURE
# (arm64) before including this file.
set(CMAKE_C_COMPILER ${KORVEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVEL_TARGET_TRIPLE}-g++)

# Libraries and headers of the target come from its own tree only; programs
# (the build tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_TARGET_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVEL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: only the target's .pc files (Debian multiarch), never
# the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KORVEL_TARGET_TRIPLE}/pkgconfig:/usr/${KORVEL_TARGET_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs each test program through qemu-user, which finds the target's
# dynamic loader and libraries under the prefix given with -L.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(korvelQemu qemu-aarch64)
else()
    set(korvelQemu qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${korvelQemu} -L /usr/${KORVEL_TARGET_TRIPLE})

# The command-line renderer and the benchmarks need libraries (libsndfile,
# libebur128, Google Benchmark) that are not installed for the target; the
# plug-in, the host library and every test suite build.
set(KORVEL_BUILD_TOOLS OFF CACHE BOOL "Build the command-line renderer")
set(KORVEL_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
