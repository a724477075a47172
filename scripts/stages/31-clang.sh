#!/usr/bin/env bash
# Every plug-in library built with clang as it ships (Release, warnings as
# errors, no sanitizer), then checked as a host's loader meets it: exports,
# dependencies and C library version.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages clang lv2-dev

if ! command -v clang++ >/dev/null; then
    echo "clang++ is not available: no clang build"
    exit 0
fi

tree="$KORVEL_ROOT/build/clang"
build_tree "$tree" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_TOOLS=OFF -DKORVEL_BUILD_BENCH=OFF \
    -- korvel korvel_lv2 korvel_vst3 korvel_clap
bash "$KORVEL_ROOT/scripts/check-plugin.sh" "$tree/effect/korvel.so" amd64
bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry lv2_descriptor "$tree/lv2/korvel.lv2/korvel_lv2.so" amd64
bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry GetPluginFactory --entry ModuleEntry \
    --entry ModuleExit "$tree/vst3/korvel.vst3/Contents/x86_64-linux/korvel.so" amd64
bash "$KORVEL_ROOT/scripts/check-plugin.sh" --entry clap_entry --object "$tree/clap/korvel.clap" amd64
