#!/usr/bin/env bash
# The 64-bit ARM build (arm64): every suite under qemu-aarch64, and the
# checks of its korvel.so (machine, exports, dependencies, C library version).
exec bash "$(dirname "${BASH_SOURCE[0]}")/../cross-build.sh" arm64
