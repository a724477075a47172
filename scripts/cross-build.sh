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
# The renderer links the target's libsndfile and libebur128 (multiarch); its
# manual page is written by help2man from its --help, run under qemu.
need_foreign_packages "$arch" libsndfile1-dev libebur128-dev
need_packages help2man

build_tree "$tree" -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}"
test_tree "$tree"
