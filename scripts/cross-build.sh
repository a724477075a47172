#!/usr/bin/env bash
# One ARM build: installs the cross compiler, qemu-user and the target's
# libraries for the renderer, builds the tree with the toolchain file and
# runs every suite under emulation, the checks of its plug-in binaries and
# the renderer's tests included.
#   scripts/cross-build.sh arm64|armhf
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

arch=${1:-}
if [ "$arch" != arm64 ] && [ "$arch" != armhf ]; then
    echo "usage: $0 arm64|armhf" >&2
    exit 2
fi
select_architecture "$arch"
tree="$KORVEL_ROOT/build/$arch"

need_base_packages
need_packages "g++-$cross_triple" qemu-user binutils
need_packages lv2-dev # the LV2 headers: plain declarations, the same for every processor
# The renderer links the target's libsndfile, libebur128, libsoxr and cairo (multiarch); its
# manual page is written by help2man from its --help, run under qemu.
need_foreign_packages "$arch" libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev
need_packages help2man

build_tree "$tree" -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}"
if [ "$arch" = armhf ]; then
    # The library chooses its NEON copies at load when the processor has
    # NEON: the suite runs on a Cortex-A15 model (NEON, as on a Raspberry
    # Pi 2 and later) and again on a Cortex-R5F (VFPv3-D16 alone, the armhf
    # baseline).
    echo "--- armhf suite with NEON (qemu-arm -cpu cortex-a15)"
    QEMU_CPU=cortex-a15 test_tree "$tree"
    echo "--- armhf suite without NEON (qemu-arm -cpu cortex-r5f)"
    QEMU_CPU=cortex-r5f test_tree "$tree"
else
    test_tree "$tree"
fi
