#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the plug-in and korvel-render, and
# renders the built-in demo programme through the limiter, printing the
# report. The result is demo.wav in the current folder (or the file named).
#   bash scripts/demo.sh [OUT.wav]
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

out=${1:-demo.wav}
need_base_packages
need_packages libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev
need_packages lv2-dev

tree="$KORVEL_ROOT/build/native"
# The plug-in also as an LV2 bundle: build/native/lv2/korvel.lv2
build_tree "$tree" -DCMAKE_BUILD_TYPE=Release -- korvel korvel-render korvel_lv2

echo
"$tree/tools/korvel-render" --demo "$out"
