#!/usr/bin/env bash
# LeakSanitizer on the plug-in's lifecycles: korvel.so and the hostile host
# tests built with -fsanitize=leak; a thousand create / mains on / process /
# close cycles and repeated library loads must leave no byte behind.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages

tree="$KORVEL_ROOT/build/lsan"
cmake -S "$KORVEL_ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEL_SANITIZE=leak -DKORVEL_BUILD_TOOLS=OFF -DKORVEL_BUILD_BENCH=OFF
cmake --build "$tree" -j "$KORVEL_JOBS" --target korvel hostile_lifecycle_test hostile_input_test
export LSAN_OPTIONS="report_objects=1 ${LSAN_OPTIONS:-}"
test_tree "$tree" -R '^hostile_(lifecycle|input)_test$'
