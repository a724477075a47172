#!/usr/bin/env bash
# Fuzzing what the plug-in takes straight from a host: arbitrary bytes as a
# state chunk, arbitrary sequences of dispatcher requests (every opcode but
# effClose), parameter calls and audio blocks, and arbitrary sequences of LV2
# calls (control ports, save, restore, activation, reconnection, runs, each
# run checked for finite output, the ceiling and the latency port), and
# arbitrary sequences of CLAP calls (activation, blocks with event lists of
# any events, flush, state, texts; outputs finite, values in range, latency
# kept). libFuzzer with clang, under
# AddressSanitizer and UndefinedBehaviorSanitizer, for a bounded time each
# (KORVEL_FUZZ_SECONDS, 60 by default). Any finding fails the stage and leaves
# its input in build/fuzz/findings.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages clang libclang-rt-14-dev lv2-dev

if ! command -v clang++ >/dev/null; then
    echo "clang++ is not available: no fuzzing"
    exit 0
fi

seconds=${KORVEL_FUZZ_SECONDS:-60}
tree="$KORVEL_ROOT/build/fuzz"
build_tree "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVEL_SANITIZE=address,undefined,fuzzer-no-link -DKORVEL_BUILD_FUZZ=ON \
    -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_TOOLS=OFF -DKORVEL_BUILD_BENCH=OFF \
    -- fuzz_state_chunk fuzz_dispatcher fuzz_lv2 fuzz_vst3 fuzz_clap

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

mkdir -p "$tree/findings"
for target in state_chunk dispatcher lv2 vst3 clap; do
    # A working copy of the seeds, which the fuzzer extends as it goes.
    corpus="$tree/corpus/$target"
    mkdir -p "$corpus"
    cp "$KORVEL_ROOT/tests/fuzz/corpus/$target/"* "$corpus/"
    echo "--- fuzzing $target for $seconds s"
    "$tree/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$tree/findings/$target-" "$corpus"
done
