/*
 * Pulls stereo audio from an inner source in chunks, passes it through a libsoxr stream and hands
 * it out at the requested rate. State kept between read() calls holds the input the resampler has
 * not yet taken and the running counts of frames in and out. Once the inner source answers 0
 * frames, the resampler is drained and those counts cap the output; after that, read() returns 0.
 */
#include "tools/resampled_source.h"

#include "tools/render_common.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

constexpr int chunk = 4096;

} // namespace

// The member source is declared before ratio, so it already owns the inner source when ratio
// divides by its rate; the parameter inner is empty by then. From 44100 to 48000 Hz, ratio is
// about 1.088.
ResampledSource::ResampledSource(std::unique_ptr<Source> inner, double rate)
    : source(std::move(inner)), ratio(rate / source->sampleRate)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    // One thread: the same samples on every machine, whatever its cores.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler = soxr_create(source->sampleRate, rate, 2, &error, &io, &quality, &runtime);
    if (resampler == nullptr || error != nullptr)
        throw RenderError("cannot convert " + quoted(source->name) + " to " +
                          std::to_string(std::lround(rate)) + " Hz: " + soxr_strerror(error));
    sampleRate = rate;
    channels = source->channels;
    name = source->name;
    format = source->format;
    warnings = source->warnings;
    convertedFrom = source->sampleRate;
    totalFrames = static_cast<std::int64_t>(std::llround(source->totalFrames * ratio));
    inLeft.resize(chunk);
    inRight.resize(chunk);
}

ResampledSource::~ResampledSource()
{
    soxr_delete(resampler);
}

int ResampledSource::read(float* left, float* right, int frames)
{
    converted.resize(2 * static_cast<std::size_t>(frames));
    int got = 0;
    while (got < frames) {
        // Leftover input goes first. pendingStart counts frames while pending holds two floats a
        // frame, hence the doubling.
        if (!inputEnded && pendingStart * 2 >= pending.size()) {
            const int count = source->read(inLeft.data(), inRight.data(), chunk);
            pending.resize(2 * static_cast<std::size_t>(count));
            pendingStart = 0;
            for (int i = 0; i < count; ++i) {
                pending[2 * static_cast<std::size_t>(i)] = inLeft[static_cast<std::size_t>(i)];
                pending[2 * static_cast<std::size_t>(i) + 1] = inRight[static_cast<std::size_t>(i)];
            }
            framesIn += count;
            inputEnded = count == 0;
        }
        // What the input makes at the new rate, and no more: the
        // resampler's flush rounds up.
        std::size_t room = static_cast<std::size_t>(frames - got);
        if (inputEnded) {
            // Counted from the frames really read, not from totalFrames: 1000 frames in at a ratio
            // of 1.5 make a total of 1500, so with 1480 already out, room is at most 20.
            const std::int64_t total = std::llround(static_cast<double>(framesIn) * ratio);
            room = static_cast<std::size_t>(std::max<std::int64_t>(
                0, std::min<std::int64_t>(static_cast<std::int64_t>(room), total - framesOut)));
            if (room == 0)
                break;
        }
        const std::size_t available = pending.size() / 2 - pendingStart;
        std::size_t used = 0;
        std::size_t made = 0;
        // A null input tells libsoxr that the input has ended, so it gives out what it still
        // holds.
        const soxr_error_t error = soxr_process(
            resampler, inputEnded ? nullptr : pending.data() + 2 * pendingStart, available, &used,
            converted.data() + 2 * static_cast<std::size_t>(got), room, &made);
        if (error != nullptr)
            throw RenderError("cannot convert " + quoted(name) + ": " + soxr_strerror(error));
        pendingStart += used;
        got += static_cast<int>(made);
        framesOut += static_cast<std::int64_t>(made);
        if (inputEnded && made == 0)
            break;
    }
    for (int i = 0; i < got; ++i) {
        left[i] = converted[2 * static_cast<std::size_t>(i)];
        right[i] = converted[2 * static_cast<std::size_t>(i) + 1];
    }
    return got;
}

} // namespace korvel
