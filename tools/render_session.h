// One render: the source's audio through a plug-in instance as it is set,
// its latency compensated, into an audio writer or nowhere, with the input
// and the output measured on threads of their own.
//
// A render changes none of the instance's settings and starts from them
// with nothing left over from earlier audio, so the same instance can
// render again (with the same or other settings) from a fresh source.
#pragma once

#include "host/plugin_host.h"
#include "tools/audio_source.h"
#include "tools/output_files.h"
#include "tools/progress_bar.h"
#include "tools/render_report.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvel {

// frames: written out (as many as were read in). latencyFrames: the delay
// taken off the start. gainReductionKnown: the plug-in publishes a "Gain
// Red." meter; the two figures are dB, positive.
struct RenderResult
{
    std::int64_t frames = 0;
    int latencyFrames = 0;
    std::int64_t replacedInputSamples = 0; // not finite, given as 0
    Levels input = {};
    Levels output = {};
    MeasuredOn outputMeasured = MeasuredOn::RenderedSamples;
    bool gainReductionKnown = false;
    double maxGainReductionDb = 0.0;
    double meanGainReductionDb = 0.0;
    // The gain reduction's highest reading in each 100 ms step of the
    // output (as LevelMeter::course steps), when known.
    std::vector<float> gainReductionCourse;
    // What measured the input and the output, for measuring several renders
    // together as one album.
    std::shared_ptr<const LevelMeter> inputMeter;
    std::shared_ptr<const LevelMeter> outputMeter;
};

// Readies the instance for a render: a block of silence makes a plug-in
// that settles its latency only after processing audio report it, and a
// restart then starts from the settings as they stand, not gliding to them.
void preparePlugin(PluginInstance& plugin, int blockSize);

// Renders all of `source` in blocks of `blockSize` frames (at most the
// instance's block size) into `writer` when given, telling `progress` when
// given. Throws RenderError, for example when the source holds no audio.
RenderResult renderThrough(PluginInstance& plugin, Source& source, AudioWriter* writer,
                           int blockSize, RenderProgress* progress);

// When `writer` (finished) wrote a format that changes the samples (a
// codec, whole-step samples, a mix to mono), reads its file back and measures that in
// place of the rendered samples, so that the output's levels, and every
// decision taken from them, are the file's. Throws RenderError when the
// file cannot be read back.
void measureWritten(RenderResult& result, const AudioWriter& writer);

} // namespace korvel
