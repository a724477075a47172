#!/usr/bin/env bash
# Korvel in Ardour 7.3 (Debian 12's ardour), headless, as a user's session
# meets it:
#   ardour_test.sh LUA NEW_SESSION SCANNERS VST2_LIBRARY LV2_DIR RENDERER [VST3_BUNDLE]
# LUA and NEW_SESSION are Ardour's ardour7-lua and ardour7-new_session;
# SCANNERS the folder of its plug-in scanners (/usr/lib/ardour7, with its
# libraries); LV2_DIR holds korvel.lv2 and nothing else; RENDERER is
# korvel-render, which plays the VST 2.4 library; VST3_BUNDLE, when given, is
# korvel.vst3.
#
# Ardour's own scanners must list Korvel (VST 2.4, and VST3 when built) with
# its name, vendor, category and stereo buses, and say nothing is wrong
# (they exit 0 even for a plug-in they cannot use, so what they print is
# read). Then a session with the None (Dummy) backend renders a signal
# through Korvel on a track, exported from the master bus: with Ardour
# compensating the 133 frames of latency, every render must equal the
# renderer's, which compensates them too, bit for bit, over the whole length.
# Each format renders with its defaults, with two settings changed, and with
# a preset chosen by name.
set -euo pipefail
ardourLua=$1
newSession=$2
ardourLib=$3
vst2=$4
lv2Dir=$(cd "$5" && pwd)
renderer=$6
vst3=${7:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Ardour's configuration, plug-in cache and scan log of our own: the user's
# can neither hide Korvel nor keep an old scan of it. Each format's search
# path holds only the build's Korvel (the variables replace Ardour's default
# folders, so an installed Korvel is not seen).
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$work/vst" "$work/vst3" "$XDG_CONFIG_HOME/ardour7/export"
cp "$vst2" "$work/vst/korvel.so"
[ -n "$vst3" ] && cp -R "$vst3" "$work/vst3/korvel.vst3"
# Ardour takes a scan as stale unless the cache is newer than the plug-in,
# to the second; copies made in the same second as the scan would stay
# unused. The copies are dated well before.
find "$work/vst" "$work/vst3" -exec touch -h -d "2020-01-01 00:00:00" {} +
export LXVST_PATH="$work/vst" VST3_PATH="$work/vst3" LV2_PATH="$lv2Dir"

# The scanners are not on PATH and find Ardour's libraries only when told.
scan() {
    local scanner=$1 what=$2 report
    report=$(LD_LIBRARY_PATH="$ardourLib" timeout 120 "$ardourLib/$scanner" -v -f "$what" 2>&1) ||
        fail "$scanner $what: $report"
    if grep -q -i -E '^\[(error|warning)\]' <<<"$report"; then
        fail "$scanner complains: $report"
    fi
    printf '%s\n' "$report"
}
expect() {
    local report=$1 what=$2
    shift 2
    local line
    for line in "$@"; do
        grep -q -F -- "$line" <<<"$report" || fail "$what does not say $line: $report"
    done
}

report=$(scan ardour-vst-scanner "$work/vst/korvel.so")
expect "$report" "ardour-vst-scanner" "Found Plugin: 'q7vK' Korvel" \
    'name="Korvel" creator="Brennick" category="Effect"' 'n_inputs="2" n_outputs="2"' \
    'n_midi_inputs="0" n_midi_outputs="0" is_instrument="0"'
echo "ardour-vst-scanner: Korvel by Brennick, a stereo effect"
if [ -n "$vst3" ]; then
    report=$(scan ardour-vst3-scanner "$work/vst3/korvel.vst3")
    expect "$report" "ardour-vst3-scanner" "Class: 0 'Korvel' 'Audio Module Class'" \
        "Found Plugin: Korvel" 'name="Korvel" vendor="Brennick" category="Fx|Dynamics"' \
        'n_inputs="2" n_outputs="2" n_aux_inputs="0" n_aux_outputs="0"' \
        'n_midi_inputs="0" n_midi_outputs="0"'
    echo "ardour-vst3-scanner: Korvel by Brennick, Fx|Dynamics, stereo in and out"
fi

# The export: 32-bit float WAV at the session's rate, no dither, no
# normalising, no silence added or trimmed.
exportPreset=7d3b0c52-41a8-4f0e-9d6c-2b5e8a1f9c47
cat >"$XDG_CONFIG_HOME/ardour7/export/korvel-test.format" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Korvel test" id="c41e6f2a-8b57-4d93-a0e2-5f1d7c3b9e68" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
    <Silence>
      <Start><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></Start>
      <End><Trim enabled="false"/><Add enabled="false"><Duration format="Timecode" hours="0" minutes="0" seconds="0" frames="0"/></Add></End>
    </Silence>
  </Processing>
</ExportFormatSpecification>
EOF
cat >"$XDG_CONFIG_HOME/ardour7/export/korvel-test.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$exportPreset" name="Korvel test">
  <ExportFormat id="c41e6f2a-8b57-4d93-a0e2-5f1d7c3b9e68"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="1"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

# One second and a half at 44.1 kHz, hot enough for the defaults to limit,
# and its two channels as the mono files a session keeps.
rate=44100
sox -q -n -r $rate -c 2 -e floating-point -b 32 "$work/in.wav" synth 1.5 sine 440 sine 663 gain -1
sox -q "$work/in.wav" "$work/in-L.wav" remix 1
sox -q "$work/in.wav" "$work/in-R.wav" remix 2
frames=$(soxi -V1 -s "$work/in.wav")
samples() { sox -V1 "$1" -t f32 -; }

# A render in Ardour: a new session (made by Ardour's own tool), the input as
# a region on a track with Korvel, the export.
#   ardour_render NAME TYPE PLUGIN PRESET SETTINGS
ardour_render() {
    local name=$1 session="$work/$1"
    local log status=0
    log=$(timeout 120 "$newSession" -s $rate "$session" 2>&1) || fail "ardour7-new_session: $log"
    mkdir -p "$work/$name.out"
    log=$(KORVEL_SESSION="$session" KORVEL_LEFT="$work/in-L.wav" KORVEL_RIGHT="$work/in-R.wav" \
        KORVEL_FRAMES=$frames KORVEL_RATE=$rate KORVEL_TYPE=$2 KORVEL_PLUGIN=$3 \
        KORVEL_PLUGIN_PRESET=$4 KORVEL_SET=$5 KORVEL_EXPORT_PRESET=$exportPreset \
        KORVEL_OUT="$work/$name.out" \
        timeout 300 "$ardourLua" "$here/ardour_render.lua" 2>&1) || status=$?
    [ $status -eq 0 ] || fail "$name: ardour7-lua exited with $status: $log"
    grep -q "^exported: Korvel on the track, its latency 133$" <<<"$log" ||
        fail "$name: the session did not render Korvel with its 133 frames of latency: $log"
    local files=("$work/$name.out"/*.wav)
    [ ${#files[@]} -eq 1 ] && [ -f "${files[0]}" ] || fail "$name: no export in $work/$name.out: $log"
    [ "$(soxi -V1 -s "${files[0]}")" = "$frames" ] ||
        fail "$name: the export has $(soxi -V1 -s "${files[0]}") frames, expected $frames"
    [ "$(soxi -V1 -e "${files[0]}") $(soxi -V1 -b "${files[0]}")" = "Floating Point PCM 32" ] ||
        fail "$name: the export is $(soxi -V1 -e "${files[0]}"), $(soxi -V1 -b "${files[0]}") bits"
    mv "${files[0]}" "$work/$name.wav"
    rm -rf "$session" "$work/$name.out"
}

# The renderer's reference: the same input, the same settings, the latency
# compensated, the whole length.
reference() {
    local name=$1
    shift
    "$renderer" "$work/in.wav" "$work/$name.wav" --bits float --single-pass "$@" >/dev/null 2>&1 ||
        fail "korvel-render $*"
}
reference ref-default
reference ref-set --set Ceiling=-3 --set Threshold=-9
reference ref-preset --preset "Loud & Proud"
cmp -s <(samples "$work/ref-default.wav") <(samples "$work/in.wav") &&
    fail "the defaults leave the signal unchanged"
cmp -s <(samples "$work/ref-set.wav") <(samples "$work/ref-default.wav") &&
    fail "the settings change nothing"
cmp -s <(samples "$work/ref-preset.wav") <(samples "$work/ref-default.wav") &&
    fail "the preset changes nothing"

# A render in Ardour that must equal a reference:
#   render_same NAME TYPE PLUGIN PRESET SETTINGS REFERENCE WHAT
# Ardour 7.3 switches every plug-in off and on again as an export starts, on
# its process thread; on a loaded machine that now and then lands after its
# latency pre-roll, for VST 2.4 and LV2 alike, and the export then begins
# with about a hundred silent frames and a limiter started afresh. Such a
# render, and only such a one, is made again (three tries in all); any other
# difference fails at once.
render_same() {
    local name=$1 ref=$6 what=$7 try
    for try in 1 2 3; do
        ardour_render "$name" "$2" "$3" "$4" "$5"
        if cmp -s <(samples "$work/$name.wav") <(samples "$work/$ref.wav"); then
            echo "$what: bit for bit as korvel-render, latency compensated"
            return 0
        fi
        cmp -s <(samples "$work/$name.wav" | head -c 800) <(head -c 800 /dev/zero) ||
            fail "$what: Ardour's export differs from the renderer's"
        echo "$what: Ardour switched the plug-in on again after its latency pre-roll (try $try)"
    done
    fail "$what: three exports in a row began with Ardour switching the plug-in on again late"
}

# Each format with Ardour's numbering and units for Ceiling (0) and
# Threshold (1): VST 2.4 takes 0 to 1, LV2 and VST3 their dB.
formats=("VST2 LXVST Korvel 0=0.75,1=0.625" "LV2 LV2 https://korvel.audio/plugins/korvel 0=-3,1=-9")
[ -n "$vst3" ] && formats+=("VST3 VST3 Korvel 0=-3,1=-9")
for format in "${formats[@]}"; do
    read -r label type plugin settings <<<"$format"
    render_same "$label-default" "$type" "$plugin" "" "" ref-default "$label in Ardour, defaults"
    render_same "$label-set" "$type" "$plugin" "" "$settings" ref-set \
        "$label in Ardour, ceiling -3 dB, threshold -9 dB"
    render_same "$label-preset" "$type" "$plugin" "Loud & Proud" "" ref-preset \
        "$label in Ardour, preset Loud & Proud"
done
echo "ok"
