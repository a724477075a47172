#!/usr/bin/env bash
# The 32-bit ARM hard-float build (armhf): every suite under qemu-arm, and the
# checks of its korvel.so (machine and hard-float ABI, exports, dependencies,
# C library version).
exec bash "$(dirname "${BASH_SOURCE[0]}")/../cross-build.sh" armhf
