#!/usr/bin/env bash
# The native build with every suite.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_base_packages
need_packages libbenchmark-dev libsndfile1-dev libebur128-dev libsoxr-dev libcairo2-dev lsp-plugins-vst help2man
# LV2: the headers, lilv to read the bundle as hosts do, the validator (with
# sord_validate) and two hosts that render files, with sox for the signal;
# GStreamer's lv2 element and its command-line tools; jalv with a JACK
# server (the dummy driver: no sound device needed).
need_packages lv2-dev liblilv-dev sordi lilv-utils lv2file sox
need_packages gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad jalv jackd2
# CLAP: Qtractor's plug-in scanner, headless, lists the CLAP plug-in.
need_packages qtractor
# ffmpeg decodes the renderer's MP3, Vorbis and Opus outputs for its tests
# with a decoder other than the renderer's own.
need_packages ffmpeg
# Ardour 7.3: its plug-in scanners and its headless session tools
# (ardour7-lua, ardour7-new_session) with the None (Dummy) backend, for the
# test that renders each format in a session. Without recommends it adds
# about 20 packages to what the lines above bring.
need_packages ardour
build_tree "$KORVEL_ROOT/build/native" -DCMAKE_BUILD_TYPE=Release
test_tree "$KORVEL_ROOT/build/native"
