#!/usr/bin/env bash
# The native build with every suite.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages libbenchmark-dev libsndfile1-dev libebur128-dev lsp-plugins-vst
need_packages lv2-dev liblilv-dev # the LV2 headers; lilv, to read the bundle as hosts do
build_tree "$KORVEL_ROOT/build/native" -DCMAKE_BUILD_TYPE=Release
test_tree "$KORVEL_ROOT/build/native"
