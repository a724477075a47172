/*
 * Feeds a source block by block through a plug-in, drops the delay at the start of what comes out,
 * and passes the rest to the meters and, when there is one, to a writer. While blocks run, a watch
 * on the plug-in's gain reduction meter turns its display text into a maximum, a mean and a course
 * over time. The plug-in is prepared first, because its latency decides how much output to drop
 * and how much silence to add. A finished file can then be measured again from disk, which
 * replaces the output levels taken during the render.
 */
#include "tools/render_session.h"

#include "tools/background_meter.h"
#include "tools/output_format.h"
#include "tools/render_common.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvel {

namespace {

// Follows the plug-in's "Gain Red." meter: it announces changes with
// audioMasterAutomate, and the display text says what a value means in dB.
class GainReductionWatch
{
  public:
    // A step of at least one frame keeps heldOver from looping for ever, since a step of 0 would
    // never use up its frames.
    GainReductionWatch(PluginInstance& instance, double sampleRate)
        : plugin(instance), framesPerStep(std::max(1, stepFrames(sampleRate)))
    {
        index = plugin.findParameter("Gain Red.");
        if (index < 0)
            return;
        // The listener only raises a flag; the display text is fetched later, in afterBlock, so
        // many changes within one block cost a single reading.
        plugin.setAutomationListener([this](int changed, float) {
            if (changed == index)
                pending.store(true, std::memory_order_relaxed);
        });
    }
    // The listener holds a pointer to this object, so it must be gone before the object is.
    // Copying is ruled out for the same reason.
    ~GainReductionWatch() { plugin.setAutomationListener(nullptr); }
    GainReductionWatch(const GainReductionWatch&) = delete;
    GainReductionWatch& operator=(const GainReductionWatch&) = delete;

    // One reading that was not a finite number makes this false for the rest of the render.
    bool known() const { return index >= 0 && readable; }

    // After each block: the meter's reading held over the block's frames.
    void afterBlock(int frames)
    {
        if (index < 0)
            return;
        // Exchange reads and clears the flag in one step, so a change announced after it is kept
        // for the next block.
        if (pending.exchange(false, std::memory_order_relaxed)) {
            const std::string text = plugin.parameterDisplay(index);
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The sign is dropped, so "-3.2" and "3.2" both count as 3.2 dB of reduction. Text
            // with no number at its start, or an infinite one, leaves the last good reading in
            // place.
            if (end != text.c_str() && std::isfinite(value))
                currentDb = std::fabs(value);
            else
                readable = false;
        }
        maxDb = std::max(maxDb, currentDb);
        // Blocks differ in length, so each counts by its frames: 3 dB over 512 frames and 1 dB
        // over 256 give (1536 + 256) / 768, about 2.33 dB.
        weightedSum += currentDb * frames;
        totalFrames += frames;
    }
    double max() const { return maxDb; }
    double mean() const { return totalFrames > 0 ? weightedSum / totalFrames : 0.0; }

    // The reading as it stood while `frames` more frames came out: the
    // course keeps the highest of each 100 ms step of the output.
    void heldOver(int frames)
    {
        if (index < 0)
            return;
        // A block may cross a step's end. With steps of 4800 frames and 4600 done, 512 more frames
        // close the step with 200 and put 312 into the next.
        while (frames > 0) {
            const int count = std::min(frames, framesPerStep - stepFramesDone);
            stepMaxDb = std::max(stepMaxDb, currentDb);
            stepFramesDone += count;
            frames -= count;
            if (stepFramesDone == framesPerStep) {
                steps.push_back(static_cast<float>(stepMaxDb));
                stepFramesDone = 0;
                stepMaxDb = 0.0;
            }
        }
    }
    std::vector<float> course() const
    {
        std::vector<float> all = steps;
        // The last, unfinished step counts too: 10000 frames in steps of 4800 give three values.
        if (stepFramesDone > 0)
            all.push_back(static_cast<float>(stepMaxDb));
        return all;
    }

  private:
    PluginInstance& plugin;
    int index = -1;
    bool readable = true;
    std::atomic<bool> pending{false};
    double currentDb = 0.0;
    double maxDb = 0.0;
    double weightedSum = 0.0;
    double totalFrames = 0.0;
    const int framesPerStep;
    int stepFramesDone = 0;
    double stepMaxDb = 0.0;
    std::vector<float> steps;
};

} // namespace

void preparePlugin(PluginInstance& plugin, int blockSize)
{
    // The order matters: the block of silence comes first, and the restart then clears what it
    // left behind. The latency is read only after both.
    plugin.process(nullptr, nullptr, blockSize);
    plugin.restart();
}

// Needs a source not yet read from. The writer is left unfinished, so the caller must call finish
// before the file is read back.
RenderResult renderThrough(PluginInstance& plugin, Source& source, AudioWriter* writer,
                           int blockSize, RenderProgress* progress)
{
    preparePlugin(plugin, blockSize);

    const int block = std::max(1, std::min(blockSize, plugin.settings().blockSize));
    const int inputs = plugin.numInputs();
    const int outputs = plugin.numOutputs();
    if (outputs < 1)
        throw RenderError("plug-in " + quoted(plugin.path()) + " has no audio outputs");
    std::vector<float> inLeft(block), inRight(block), outLeft(block), outRight(block);
    std::vector<float> interleaved(2 * static_cast<std::size_t>(block));
    std::vector<const float*> inputPointers(static_cast<std::size_t>(inputs), nullptr);
    if (inputs > 0)
        inputPointers[0] = inLeft.data();
    if (inputs > 1)
        inputPointers[1] = inRight.data();
    std::vector<float*> outputPointers(static_cast<std::size_t>(outputs), nullptr);
    outputPointers[0] = outLeft.data();
    if (outputs > 1)
        outputPointers[1] = outRight.data();

    BackgroundMeter inputMeter(source.sampleRate);
    BackgroundMeter outputMeter(source.sampleRate);
    GainReductionWatch gainReduction(plugin, source.sampleRate);

    // The first `latency` frames out are the plug-in's delay; the input is
    // followed by as many frames of silence to bring its end out.
    const std::int64_t latency = plugin.latency();
    std::int64_t framesRead = 0;
    std::int64_t framesWritten = 0;
    std::int64_t toSkip = latency;
    bool inputEnded = false;
    // With 1000 frames in, a latency of 100 and blocks of 512, the first block yields 412 frames,
    // the second (488 read) 488, and 100 frames of silence bring out the last 100.
    while (!inputEnded || framesWritten < framesRead) {
        int count = 0;
        if (!inputEnded) {
            count = source.read(inLeft.data(), inRight.data(), block);
            if (count == 0)
                inputEnded = true;
            else {
                framesRead += count;
                inputMeter.add(inLeft.data(), inRight.data(), count);
            }
        }
        if (inputEnded) {
            // Silence is needed for the frames still owed plus any delay not yet skipped, which is
            // more than nothing even when the whole input was shorter than the latency.
            count = static_cast<int>(
                std::min<std::int64_t>(block, framesRead - framesWritten + toSkip));
            if (count <= 0)
                break;
            std::fill_n(inLeft.begin(), count, 0.0f);
            std::fill_n(inRight.begin(), count, 0.0f);
        }

        plugin.process(inputPointers.data(), outputPointers.data(), count);
        gainReduction.afterBlock(count);
        // A plug-in with one output fills both sides, so the meter and the writer get two channels
        // either way.
        if (outputs == 1)
            std::copy_n(outLeft.begin(), count, outRight.begin());

        // A latency longer than a block is skipped over several blocks, and those blocks keep
        // nothing.
        const int skip = static_cast<int>(std::min<std::int64_t>(toSkip, count));
        toSkip -= skip;
        // The output never grows past the input, so both end up the same length.
        const int keep =
            static_cast<int>(std::min<std::int64_t>(count - skip, framesRead - framesWritten));
        if (keep > 0) {
            const float* left = outLeft.data() + skip;
            const float* right = outRight.data() + skip;
            outputMeter.add(left, right, keep);
            gainReduction.heldOver(keep);
            if (writer != nullptr) {
                for (int i = 0; i < keep; ++i) {
                    interleaved[2 * static_cast<std::size_t>(i)] = left[i];
                    interleaved[2 * static_cast<std::size_t>(i) + 1] = right[i];
                }
                writer->write(interleaved.data(), keep);
            }
            framesWritten += keep;
        }
        if (progress != nullptr)
            progress->update(framesWritten, source.totalFrames);
    }

    // An empty source shows only once it has been read; the loop then ends without writing a
    // frame.
    if (framesRead == 0)
        throw RenderError("input " + quoted(source.name) + " holds no audio");

    RenderResult result;
    result.frames = framesWritten;
    result.replacedInputSamples = source.replacedSamples();
    result.latencyFrames = static_cast<int>(latency);
    result.input = inputMeter.levels();
    result.output = outputMeter.levels();
    result.inputMeter = inputMeter.meter();
    result.outputMeter = outputMeter.meter();
    result.gainReductionKnown = gainReduction.known();
    result.maxGainReductionDb = gainReduction.max();
    result.meanGainReductionDb = gainReduction.mean();
    if (result.gainReductionKnown)
        result.gainReductionCourse = gainReduction.course();
    return result;
}

void measureWritten(RenderResult& result, const AudioWriter& writer)
{
    const std::string path = writer.writtenPath();
    // Unchanged stereo samples were already measured during the render, and without a path there
    // is nothing to read back. Both cases leave the result as it is.
    if ((formatKeepsSamples(writer.format()) && writer.channels() == 2) || path.empty())
        return;
    std::unique_ptr<FileSource> written;
    // Raw samples carry no header to say what they are: the writer knows.
    SF_INFO raw = {};
    raw.format = writer.format();
    raw.samplerate = writer.sampleRate();
    raw.channels = writer.channels();
    const bool headerless = (writer.format() & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW;
    try {
        written = std::make_unique<FileSource>(path, headerless ? &raw : nullptr);
    } catch (const RenderError&) {
        throw RenderError("cannot read back the written output to measure it");
    }
    auto meter = std::make_shared<LevelMeter>(written->sampleRate, false, written->channels);
    std::vector<float> left(4096), right(4096);
    // A read of 0 frames ends the file. Only the output's levels and meter are replaced; the
    // input's figures and the gain reduction stay those of the render.
    while (const int count = written->read(left.data(), right.data(), 4096))
        meter->add(left.data(), right.data(), count);
    result.output = meter->levels();
    result.outputMeter = std::move(meter);
    result.outputMeasured = MeasuredOn::WrittenFile;
}

} // namespace korvel
