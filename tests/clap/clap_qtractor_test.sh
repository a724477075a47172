#!/usr/bin/env bash
# The CLAP plug-in as Qtractor's plug-in scanner meets it:
#   clap_qtractor_test.sh SCANNER CLAP_FILE
# The scanner (qtractor_plugin_scan, the helper Qtractor runs to list the
# plug-ins of its folders, headless) reads "CLAP:<file>" lines and answers
# one line per plug-in it can load and create: type, name, audio ins:outs,
# MIDI ins:outs, control ins:outs, flags, file, index, id. Korvel must be
# listed as a stereo effect with its ten controls and seven meters.
set -euo pipefail
scanner=$1
file=$2

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

listing=$(echo "CLAP:$file" | timeout 60 "$scanner") || fail "the scanner failed: $listing"
echo "scanner: $listing"
line=$(grep "^CLAP|" <<<"$listing" | head -n1) || fail "the scanner lists nothing"
IFS='|' read -r type name audio midi controls flags path index rest <<<"$line"
[ "$type" = CLAP ] || fail "type '$type'"
[ "$name" = Korvel ] || fail "name '$name'"
[ "$audio" = 2:2 ] || fail "audio ins:outs '$audio', expected 2:2"
[ "$midi" = 0:0 ] || fail "MIDI ins:outs '$midi', expected 0:0"
[ "$controls" = 10:7 ] || fail "control ins:outs '$controls', expected 10:7 (the meters are outputs)"
[ "$path" = "$file" ] || fail "file '$path'"
[ "$index" = 0 ] || fail "index '$index'"
[ "$(grep -c "^CLAP|" <<<"$listing")" -eq 1 ] || fail "more than one plug-in listed"
echo "ok: Qtractor's scanner lists Korvel ($flags)"
