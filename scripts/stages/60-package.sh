#!/usr/bin/env bash
# The Debian packages, one per architecture (amd64, arm64, armhf), made by
# CPack from the build trees of the earlier stages (or fresh ones when a stage
# did not run), then inspected: the architecture field, the dependencies and
# the files: /usr/lib/vst/korvel.so and the LV2 bundle /usr/lib/lv2/korvel.lv2
# (its library and three Turtle files), both libraries passing
# check-plugin.sh, the Turtle valid and the same for every architecture (the
# ARM trees write it under qemu).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages dpkg-dev binutils g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user lv2-dev sordi

out="$KORVEL_ROOT/build/packages"
mkdir -p "$out"
rm -f "$out"/*.deb

for arch in amd64 arm64 armhf; do
    select_architecture "$arch"
    tree="$KORVEL_ROOT/build/$arch"
    [ "$arch" = amd64 ] && tree="$KORVEL_ROOT/build/native"
    # The tree of the stage that built this architecture, as it is; a tree of
    # its own when that stage did not run, so that a later run of the stage
    # does not inherit this one's options.
    options=()
    if [ ! -f "$tree/CMakeCache.txt" ]; then
        tree="$out/tree-$arch"
        options=(-DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_TOOLS=OFF
            -DKORVEL_BUILD_BENCH=OFF "${toolchain[@]}")
    fi
    build_tree "$tree" "${options[@]}" -- korvel korvel_lv2
    rm -rf "${out:?}/$arch"
    (cd "$tree" && cpack -G DEB -B "$out/$arch" >/dev/null)

    deb=$(find "$out/$arch" -maxdepth 1 -name "korvel_*_$arch.deb")
    if [ -z "$deb" ]; then
        echo "no korvel_*_$arch.deb made in $out/$arch" >&2
        exit 1
    fi
    mv "$deb" "$out/"
    deb="$out/$(basename "$deb")"
    echo "--- $(basename "$deb")"
    dpkg-deb --info "$deb"
    dpkg-deb --contents "$deb"

    field() { dpkg-deb --field "$deb" "$1"; }
    [ "$(field Package)" = korvel ] || { echo "$deb: package name is '$(field Package)'" >&2; exit 1; }
    [ "$(field Architecture)" = "$arch" ] ||
        { echo "$deb: architecture is '$(field Architecture)', expected $arch" >&2; exit 1; }
    [[ "$(field Depends)" == *"libc6 (>= 2.28)"* ]] ||
        { echo "$deb: depends on '$(field Depends)', expected libc6 (>= 2.28)" >&2; exit 1; }
    files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | LC_ALL=C sort | tr '\n' ' ')
    expected="./usr/lib/lv2/korvel.lv2/korvel.ttl ./usr/lib/lv2/korvel.lv2/korvel_lv2.so ./usr/lib/lv2/korvel.lv2/manifest.ttl ./usr/lib/lv2/korvel.lv2/presets.ttl ./usr/lib/vst/korvel.so "
    [ "$files" = "$expected" ] ||
        { echo "$deb: holds '$files', expected '$expected'" >&2; exit 1; }

    unpacked="$out/$arch/unpacked"
    dpkg-deb --extract "$deb" "$unpacked"
    bash "$KORVEL_ROOT/scripts/check-plugin.sh" "$unpacked/usr/lib/vst/korvel.so" "$arch"
    bundle="$unpacked/usr/lib/lv2/korvel.lv2"
    bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry lv2_descriptor "$bundle/korvel_lv2.so" "$arch"
    lv2_validate "$bundle"/*.ttl
    mkdir -p "$out/turtle"
    for ttl in "$bundle"/*.ttl; do
        if [ "$arch" = amd64 ]; then
            cp "$ttl" "$out/turtle/"
        else
            cmp "$out/turtle/$(basename "$ttl")" "$ttl" ||
                { echo "$deb: $(basename "$ttl") differs from the amd64 package's" >&2; exit 1; }
        fi
    done
    rm -rf "${out:?}/$arch"
done
rm -rf "${out:?}/turtle"
ls -l "$out"/*.deb
