#!/usr/bin/env bash
# The whole suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (GCC): any report, leaks included, fails the
# stage. The benchmarks time things and test nothing, so they are left out.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev lsp-plugins-vst
need_packages lv2-dev liblilv-dev

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# What a library keeps to the end without freeing it is listed there.
export LSAN_OPTIONS=report_objects=1:print_suppressions=0:suppressions=$KORVEL_ROOT/tests/support/lsan_suppressions.txt

build_tree "$KORVEL_ROOT/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEL_SANITIZE=address,undefined -DKORVEL_BUILD_BENCH=OFF
test_tree "$KORVEL_ROOT/build/sanitize"
