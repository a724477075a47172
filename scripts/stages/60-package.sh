#!/usr/bin/env bash
# The Debian packages, two per architecture (amd64, arm64, armhf), made by
# CPack from the build trees of the earlier stages (or fresh ones when a stage
# did not run), then inspected:
# - korvel: the architecture field, the dependencies and the files:
#   /usr/lib/vst/korvel.so and the LV2 bundle /usr/lib/lv2/korvel.lv2 (its
#   library and three Turtle files), the VST 3 bundle
#   /usr/lib/vst3/korvel.vst3 (the module under the folder of its
#   architecture; on armhf the other 32-bit ARM names and aarch64-linux as
#   links to it), the CLAP plug-in /usr/lib/clap/korvel.clap, every library
#   passing check-plugin.sh, the Turtle valid and the same for every
#   architecture (the ARM trees write it under qemu);
# - korvel-render: the architecture field, the dependencies (the plug-in
#   package of the same version, libsndfile, libebur128 and cairo), the files (the
#   renderer for the right machine, its links and its manual page, the same
#   page for every architecture), and the renderer unpacked with the plug-in
#   package runs (under qemu for ARM): --help, and --list, which loads the
#   plug-in from where the packages put it;
# - both: the copyright file and the changelog in /usr/share/doc/<package>,
#   and lintian reports no error (its warnings and notes are shown).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages dpkg-dev binutils g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user lv2-dev sordi
need_packages lintian
need_packages libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev help2man
need_foreign_packages arm64 libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev
need_foreign_packages armhf libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev

out="$KORVEL_ROOT/build/packages"
mkdir -p "$out"
rm -f "$out"/*.deb
version=$(sed -n 's/^project(korvel VERSION \([0-9.]*\).*/\1/p' "$KORVEL_ROOT/CMakeLists.txt")

fail() {
    echo "$*" >&2
    exit 1
}

# The files a package holds (not its folders), links included, sorted.
package_files() {
    dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort | tr '\n' ' '
}

# The manual page without its first lines (the generator's note and the
# title line, which carries the month it was written).
man_body() {
    zcat "$1" | sed '1,2d'
}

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
        options=(-DCMAKE_BUILD_TYPE=Release -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF
            "${toolchain[@]}")
    fi
    build_tree "$tree" "${options[@]}" -- korvel korvel_lv2 korvel_vst3 korvel_clap korvel-render \
        korvel-render-man
    rm -rf "${out:?}/$arch"
    (cd "$tree" && cpack -G DEB -B "$out/$arch" >/dev/null)

    for package in korvel korvel-render; do
        deb=$(find "$out/$arch" -maxdepth 1 -name "${package}_*_$arch.deb")
        [ -n "$deb" ] || fail "no ${package}_*_$arch.deb made in $out/$arch"
        mv "$deb" "$out/"
        deb="$out/$(basename "$deb")"
        echo "--- $(basename "$deb")"
        dpkg-deb --info "$deb"
        dpkg-deb --contents "$deb"
        field() { dpkg-deb --field "$deb" "$1"; }
        [ "$(field Package)" = "$package" ] || fail "$deb: package name is '$(field Package)'"
        [ "$(field Version)" = "$version" ] || fail "$deb: version is '$(field Version)', expected $version"
        [ "$(field Architecture)" = "$arch" ] ||
            fail "$deb: architecture is '$(field Architecture)', expected $arch"
        dpkg-deb --extract "$deb" "$out/$arch/unpacked"
        status=0
        report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
        grep -v "^running with root privileges" <<<"$report" || true
        [ "$status" -eq 0 ] || fail "$deb: lintian reports errors"
    done
    unpacked="$out/$arch/unpacked"

    deb="$out/korvel_${version}_$arch.deb"
    depends=$(dpkg-deb --field "$deb" Depends)
    [[ "$depends" == *"libc6 (>= 2.28)"* ]] || fail "$deb: depends on '$depends', expected libc6 (>= 2.28)"
    files=$(package_files "$deb")
    contents=./usr/lib/vst3/korvel.vst3/Contents
    case "$arch" in
    amd64) vst3Folder=x86_64-linux vst3Links="" ;;
    arm64) vst3Folder=aarch64-linux vst3Links="" ;;
    armhf) vst3Folder=armv7l-linux vst3Links="aarch64-linux arm-linux armv7hl-linux" ;;
    esac
    vst3Files=""
    for link in $vst3Links; do
        vst3Files+="$contents/$link "
    done
    vst3Files+="$contents/$vst3Folder/korvel.so "
    expected="./usr/lib/clap/korvel.clap ./usr/lib/lv2/korvel.lv2/korvel.ttl ./usr/lib/lv2/korvel.lv2/korvel_lv2.so ./usr/lib/lv2/korvel.lv2/manifest.ttl ./usr/lib/lv2/korvel.lv2/presets.ttl ./usr/lib/vst/korvel.so ${vst3Files}./usr/share/doc/korvel/changelog.gz ./usr/share/doc/korvel/copyright "
    [ "$files" = "$expected" ] || fail "$deb: holds '$files', expected '$expected'"
    bash "$KORVEL_ROOT/scripts/check-plugin.sh" "$unpacked/usr/lib/vst/korvel.so" "$arch"
    bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry GetPluginFactory --entry ModuleEntry \
        --entry ModuleExit "$unpacked/${contents#./}/$vst3Folder/korvel.so" "$arch"
    for link in $vst3Links; do
        [ "$(readlink "$unpacked/${contents#./}/$link")" = "$vst3Folder" ] ||
            fail "$deb: $contents/$link does not link to $vst3Folder"
    done
    bundle="$unpacked/usr/lib/lv2/korvel.lv2"
    bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry lv2_descriptor "$bundle/korvel_lv2.so" "$arch"
    bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry clap_entry --object \
        "$unpacked/usr/lib/clap/korvel.clap" "$arch"
    lv2_validate "$bundle"/*.ttl
    mkdir -p "$out/same"
    for ttl in "$bundle"/*.ttl; do
        if [ "$arch" = amd64 ]; then
            cp "$ttl" "$out/same/"
        else
            cmp "$out/same/$(basename "$ttl")" "$ttl" ||
                fail "$deb: $(basename "$ttl") differs from the amd64 package's"
        fi
    done

    deb="$out/korvel-render_${version}_$arch.deb"
    depends=$(dpkg-deb --field "$deb" Depends)
    for needed in "korvel (= $version)" "libsndfile1 (" "libebur128-1 (" "libcairo2 ("; do
        [[ "$depends" == *"$needed"* ]] || fail "$deb: depends on '$depends', which lacks '$needed'"
    done
    files=$(package_files "$deb")
    expected="./usr/bin/korvel-render ./usr/lib/korvel/korvel-render ./usr/lib/korvel/korvel.so ./usr/share/doc/korvel-render/changelog.gz ./usr/share/doc/korvel-render/copyright ./usr/share/man/man1/korvel-render.1.gz "
    [ "$files" = "$expected" ] || fail "$deb: holds '$files', expected '$expected'"
    renderer="$unpacked/usr/lib/korvel/korvel-render"
    machine=$(readelf -h "$renderer" | sed -n 's/^ *Machine: *//p')
    case "$arch" in
    amd64) wanted="Advanced Micro Devices X86-64" ;;
    arm64) wanted=AArch64 ;;
    armhf) wanted=ARM ;;
    esac
    [ "$machine" = "$wanted" ] || fail "$renderer: machine is '$machine', expected '$wanted'"
    [ "$(readlink "$unpacked/usr/bin/korvel-render")" = ../lib/korvel/korvel-render ] ||
        fail "$deb: /usr/bin/korvel-render does not link to ../lib/korvel/korvel-render"
    [ "$(readlink "$unpacked/usr/lib/korvel/korvel.so")" = ../vst/korvel.so ] ||
        fail "$deb: /usr/lib/korvel/korvel.so does not link to ../vst/korvel.so"
    page="$unpacked/usr/share/man/man1/korvel-render.1.gz"
    zcat "$page" | grep -q '^\.TH KORVEL-RENDER "1"' || fail "$page: not the manual page of korvel-render"
    # Every usage line in SYNOPSIS, and every option a tagged paragraph: a
    # usage line help2man does not recognise lands in DESCRIPTION as one
    # run-together .IP block, an option whose text follows after a single
    # space as one .HP line.
    synopsis=$(zcat "$page" | sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' | grep -c '^\.B korvel-render$' || true)
    [ "$synopsis" -eq 4 ] || fail "$page: SYNOPSIS holds $synopsis usage lines, expected 4"
    ! zcat "$page" | grep -q '^\.\(IP\|HP\)' || fail "$page: run-together usage lines or an option on one line"
    if [ "$arch" = amd64 ]; then
        man_body "$page" >"$out/same/korvel-render.1"
    else
        man_body "$page" | cmp "$out/same/korvel-render.1" - ||
            fail "$deb: the manual page differs from the amd64 package's"
    fi

    # The renderer as installed: started through its link in /usr/bin, it
    # finds the plug-in through the link beside it.
    run=()
    [ -n "$cross_triple" ] && run=("qemu-${cross_triple%%-*}" -L "/usr/$cross_triple")
    "${run[@]}" "$unpacked/usr/bin/korvel-render" --help >"$out/$arch/help.txt" ||
        fail "$deb: korvel-render --help failed"
    grep -q '^Usage: korvel-render' "$out/$arch/help.txt" || fail "$deb: korvel-render --help printed no usage"
    "${run[@]}" "$unpacked/usr/bin/korvel-render" --list >"$out/$arch/list.txt" ||
        fail "$deb: korvel-render --list failed with the packaged plug-in"
    grep -q Ceiling "$out/$arch/list.txt" || fail "$deb: korvel-render --list lists no Ceiling"
    rm -rf "${out:?}/$arch"
done
rm -rf "${out:?}/same"
ls -l "$out"/*.deb
