#!/usr/bin/env bash
# ThreadSanitizer on the plug-in as hosts use it: korvel.so and the hostile
# host tests built with -fsanitize=thread; the threads test must run without
# a single report (halt_on_error makes any report a failure).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages

tree="$KORVEL_ROOT/build/tsan"
cmake -S "$KORVEL_ROOT" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEL_SANITIZE=thread -DKORVEL_BUILD_TOOLS=OFF -DKORVEL_BUILD_BENCH=OFF
cmake --build "$tree" -j "$KORVEL_JOBS" --target korvel hostile_threads_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
test_tree "$tree" -R '^hostile_threads_test$'
