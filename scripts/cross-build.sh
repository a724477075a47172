#!/usr/bin/env bash
# One ARM build: installs the cross compiler and qemu-user, builds the tree
# with the toolchain file, runs every suite under emulation and checks the
# plug-in library it made.
#   scripts/cross-build.sh arm64|armhf
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

case "${1:-}" in
arm64) triple=aarch64-linux-gnu ;;
armhf) triple=arm-linux-gnueabihf ;;
*)
    echo "usage: $0 arm64|armhf" >&2
    exit 2
    ;;
esac
arch=$1
tree="$KORVEL_ROOT/build/$arch"

need_base_packages
need_packages "g++-$triple" qemu-user binutils
need_packages lv2-dev # the LV2 headers: plain declarations, the same for every processor

build_tree "$tree" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/toolchains/$triple.cmake"
test_tree "$tree"

mapfile -t plugins < <(find "$tree" -name korvel.so -not -path "*/_CPack_Packages/*" -not -path "*/packages/*")
if [ ${#plugins[@]} -ne 1 ]; then
    echo "expected one korvel.so in $tree, found ${#plugins[@]}" >&2
    exit 1
fi
bash "$KORVEL_ROOT/scripts/check-plugin.sh" "${plugins[0]}" "$arch"
