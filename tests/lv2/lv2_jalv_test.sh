#!/usr/bin/env bash
# The bundle in jalv, under a JACK server of its own with the dummy driver:
#   lv2_jalv_test.sh LV2_DIR URI
# The console's "preset URI" command applies a preset that jalv has not
# listed before (so one it never loaded as a resource of its own), and -c
# sets a control by symbol; "controls" shows what the plug-in's ports hold.
set -euo pipefail
lv2Dir=$(cd "$1" && pwd)
uri=$2
work=$(mktemp -d)
server="korvel-test-$$"
jackPid=""
cleanup() {
    [ -n "$jackPid" ] && kill "$jackPid" 2>/dev/null && wait "$jackPid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export LV2_PATH="$lv2Dir"
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_START_SERVER=1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

jackd --no-realtime --name "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackPid=$!
jack_wait --wait --timeout 30 >/dev/null 2>&1 || fail "the JACK server did not start: $(cat "$work/jackd.log")"

# The value jalv shows last for each control, as "symbol=value" lines.
controlsAfter() {
    jalv -n korvel "$@" "$uri" 2>&1 |
        sed -n 's/^> *//; s/^\([a-z]*\) = \(-\{0,1\}[0-9.]*\)$/\1=\2/p' |
        awk -F= '{ last[$1] = $2 } END { for (s in last) print s "=" last[s] }' | sort
}
expect() {
    local shown=$1 what=$2
    shift 2
    local pair
    for pair in "$@"; do
        grep -qx "$pair" <<<"$shown" || fail "$what: expected $pair, jalv shows: $(tr '\n' ' ' <<<"$shown")"
    done
    echo "$what: $*"
}

shown=$(printf 'preset %s#preset-safety-net\ncontrols\n' "$uri" | controlsAfter)
expect "$shown" "preset Safety Net" threshold=0.000000 gainmode=0.000000 release=30.000000 \
    lookahead=1.000000 hold=10.000000 link=100.000000 power=1.000000
shown=$(printf 'preset %s#preset-loudness-check\ncontrols\n' "$uri" | controlsAfter)
expect "$shown" "preset Loudness Check" threshold=-6.000000 gainmode=1.000000 release=15.000000
shown=$(printf 'controls\n' | controlsAfter -c threshold=-12 -c power=0)
expect "$shown" "-c threshold=-12 -c power=0" threshold=-12.000000 power=0.000000 ceiling=-0.500000
echo "ok"
