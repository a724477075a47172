# The part of a cross build that is the same for every Debian cross compiler.
# Set KORVEL_TARGET_TRIPLE (aarch64-linux-gnu) and KORVEL_DEBIAN_ARCHITECTURE
# (arm64) before including this file.
set(CMAKE_C_COMPILER ${KORVEL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVEL_TARGET_TRIPLE}-g++)

# Libraries and headers of the target come from its own trees only: the
# cross compiler's /usr/<triple> and the multiarch folders of the build
# machine's root (/usr/lib/<triple>, /usr/include/<triple>, where the target's
# -dev packages go, found through CMAKE_LIBRARY_ARCHITECTURE); programs (the
# build tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEL_TARGET_TRIPLE} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVEL_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise: only the target's .pc files (Debian multiarch), and
# those that are the same for every architecture (/usr/share/pkgconfig: the
# X protocol headers cairo's .pc file requires), never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${KORVEL_TARGET_TRIPLE}/pkgconfig:/usr/${KORVEL_TARGET_TRIPLE}/lib/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest runs each test program through qemu-user, which finds the target's
# dynamic loader and libraries under the prefix given with -L. Once the
# target's C library is installed through multiarch (as the renderer's
# libraries bring it), that prefix is the root: the loader, the C library and
# every other library then come from Debian's packages for the target, all of
# one version. Without it, the prefix is the cross compiler's tree. Mixing
# the two (the cross tree's loader with the multiarch C library, which qemu
# would find behind it) pairs a loader and a C library of different builds,
# under which threads hang.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(korvelQemu qemu-aarch64)
else()
    set(korvelQemu qemu-${CMAKE_SYSTEM_PROCESSOR})
endif()
if(EXISTS /lib/${KORVEL_TARGET_TRIPLE}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${korvelQemu} -L /)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${korvelQemu} -L /usr/${KORVEL_TARGET_TRIPLE})
endif()

# The command-line renderer links the target's libsndfile and libebur128,
# installed through multiarch (libsndfile1-dev:arm64 and so on) under
# /usr/lib/<triple>. The benchmarks need Google Benchmark, which is not
# installed for the target: they stay off.
set(KORVEL_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
