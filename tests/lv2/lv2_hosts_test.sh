#!/usr/bin/env bash
# The bundle as real LV2 tools meet it:
#   lv2_hosts_test.sh LV2_DIR URI
# LV2_DIR holds korvel.lv2 and nothing else. lv2_validate checks the Turtle
# against the installed LV2 specifications; lv2file and lv2apply (two hosts
# built on lilv) render a file through the plug-in: with its defaults, with
# the preset "Loud & Proud" found by name, and with a control set by symbol.
# Every render must keep the length, stay under the -0.5 dB ceiling and be
# louder when the settings ask for it.
set -euo pipefail
lv2Dir=$1
uri=$2
bundle="$lv2Dir/korvel.lv2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$lv2Dir"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

report=$(lv2_validate "$bundle"/*.ttl 2>&1) || fail "lv2_validate: $report"
grep -q "Found 0 errors" <<<"$report" || fail "lv2_validate: $report"
echo "lv2_validate: $(tail -n1 <<<"$report")"

# One second of a two-tone signal peaking at -6 dB, as 32-bit float: the
# defaults raise it by 3 dB, "Loud & Proud" by 8 dB into the limiter.
sox -q -n -r 48000 -c 2 -e floating-point -b 32 "$work/in.wav" synth 1 sine 440 sine 660 gain -6

stat() { sox "$1" -n stat 2>&1 | sed -n "s/^$2: *//p"; }
check() {
    local file=$1 what=$2
    [ -s "$file" ] || fail "$what wrote nothing"
    [ "$(stat "$file" "Samples read")" = 96000 ] || fail "$what: $(stat "$file" "Samples read") samples, expected 96000"
    local peak
    peak=$(stat "$file" "Maximum amplitude")
    awk -v p="$peak" 'BEGIN { exit !(p > 0.5 && p <= 0.94407) }' ||
        fail "$what: peak $peak, expected under the ceiling 0.94406 and well above silence"
    echo "$what: peak $peak, RMS $(stat "$file" "RMS     amplitude")"
}
louder() {
    awk -v a="$(stat "$1" "RMS     amplitude")" -v b="$(stat "$2" "RMS     amplitude")" 'BEGIN { exit !(a > b * 1.05) }' ||
        fail "$3 is not louder than the defaults"
}

lv2file -i "$work/in.wav" -o "$work/default.wav" "$uri" >/dev/null
check "$work/default.wav" "lv2file, defaults"
lv2file -i "$work/in.wav" -o "$work/preset.wav" -P "Loud & Proud" "$uri" >/dev/null
check "$work/preset.wav" "lv2file, preset Loud & Proud"
louder "$work/preset.wav" "$work/default.wav" "lv2file with Loud & Proud (threshold -8 dB)"

lv2apply -i "$work/in.wav" -o "$work/apply.wav" -c threshold -12 "$uri"
check "$work/apply.wav" "lv2apply, threshold -12 dB"
louder "$work/apply.wav" "$work/default.wav" "lv2apply with threshold -12 dB"
echo "ok"
