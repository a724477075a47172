#!/usr/bin/env bash
# ThreadSanitizer on the plug-in as hosts use it: korvel.so, korvel.clap and
# the hostile host tests built with -fsanitize=thread. The tests that run the
# plug-in on several threads (one audio thread against five others; two
# instances on two threads; a CLAP instance's main-thread calls against its
# audio thread) must run without a single report: halt_on_error makes any
# report a failure. The single-threaded hostile tests have nothing to show
# ThreadSanitizer and run in the other stages.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages

tree="$KORVEL_ROOT/build/tsan"
build_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEL_SANITIZE=thread -DKORVEL_BUILD_TOOLS=OFF -DKORVEL_BUILD_BENCH=OFF \
    -- korvel korvel_clap hostile_threads_test hostile_lifecycle_test clap_plugin_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export GTEST_FILTER="HostileThreads.*:HostileLifecycle.TwoInstances*:ClapPlugin.MainThreadCalls*"
test_tree "$tree" -R '^(hostile_(threads|lifecycle)|clap_plugin)_test$'
