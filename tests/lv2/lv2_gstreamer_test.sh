#!/usr/bin/env bash
# The bundle in GStreamer, as a streaming or playout pipeline meets it:
#   lv2_gstreamer_test.sh LV2_DIR RENDERER
# LV2_DIR holds korvel.lv2 and nothing else; RENDERER is korvel-render, which
# plays the VST 2.4 library. gst-inspect-1.0 must list Korvel as an element
# of GStreamer's lv2 plug-in, and gst-launch-1.0 must render a signal through
# it bit for bit as the renderer does, once GStreamer's 133 frames of
# latency (which it does not compensate) are trimmed. GStreamer gives every
# toggled LV2 port the default false, so the pipeline sets power=true.
set -euo pipefail
# lilv takes LV2_PATH as file URIs: a relative folder crashes the scan.
lv2Dir=$(cd "$1" && pwd)
renderer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$lv2Dir"
# A registry of our own: the user's cache can neither hide nor keep the bundle.
export GST_REGISTRY="$work/registry.bin"
element=korvel-audio-plugins-korvel
latency=133

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

listing=$(gst-inspect-1.0 lv2 2>&1) || fail "gst-inspect-1.0 lv2: $listing"
grep -q "^  $element: Korvel$" <<<"$listing" || fail "gst-inspect-1.0 lv2 lists no Korvel: $listing"
details=$(gst-inspect-1.0 "$element" 2>&1) || fail "gst-inspect-1.0 $element: $details"
grep -q "channels: 2" <<<"$details" || fail "$element has no stereo pads: $details"
echo "gst-inspect-1.0: $element is a stereo filter"

# Two seconds at 44.1 kHz, hot enough for the defaults to limit.
sox -q -n -r 44100 -c 2 -e floating-point -b 32 "$work/in.wav" synth 2 sine 440 sine 663 gain -1
sox -q "$work/in.wav" -t f32 "$work/in.raw"
frames=$(($(stat -c %s "$work/in.raw") / 8))

render() {
    local out=$1
    shift
    gst-launch-1.0 -q filesrc location="$work/in.raw" blocksize=6000 ! \
        rawaudioparse format=pcm pcm-format=f32le sample-rate=44100 num-channels=2 ! \
        "$element" power=true "$@" ! filesink location="$out" ||
        fail "gst-launch-1.0 with $element $* failed"
    [ "$(stat -c %s "$out")" = "$(stat -c %s "$work/in.raw")" ] ||
        fail "gst-launch-1.0 with $* wrote $(stat -c %s "$out") bytes, expected $(stat -c %s "$work/in.raw")"
}
# The same samples, the latency taken off the front of GStreamer's output.
same() {
    local gst=$1 vst=$2 what=$3
    cmp <(tail -c +$((latency * 8 + 1)) "$gst") <(head -c $(((frames - latency) * 8)) "$vst") ||
        fail "$what: GStreamer's output differs from the VST 2.4 render"
    echo "$what: bit for bit as the VST 2.4 render"
}

render "$work/gst-default.raw"
"$renderer" "$work/in.wav" "$work/vst-default.raw" --format raw --single-pass >/dev/null 2>&1
same "$work/gst-default.raw" "$work/vst-default.raw" "defaults"
cmp -s "$work/gst-default.raw" "$work/in.raw" && fail "the defaults left the signal unchanged"

render "$work/gst-set.raw" ceiling=-3 threshold=-9 gainmode=0 osrate=1
"$renderer" "$work/in.wav" "$work/vst-set.raw" --format raw --single-pass \
    --set Ceiling=-3 --set Threshold=-9 --set Gain="No Gain" --set "OS Rate=4x" >/dev/null 2>&1
same "$work/gst-set.raw" "$work/vst-set.raw" "ceiling -3, threshold -9, No Gain, 4x"
echo "ok"
