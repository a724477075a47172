/*
 * Renders a list of inputs into one folder on several threads, each track on its own or all of
 * them as one album under shared settings. renderBatch checks the options with a throwaway plug-in
 * instance, makes the folder and runs a Batch, which gathers one result per track. Jobs share the
 * track vectors without a lock: a job writes just the elements at its own index, and no vector is
 * resized while jobs run. Output stays in PendingFile objects until commitAll, and a job turns its
 * exceptions into a recorded failure through Batch::fail.
 */
#include "tools/batch_render.h"

#include "tools/delivery.h"
#include "tools/output_files.h"
#include "tools/output_format.h"
#include "tools/plugin_settings.h"
#include "tools/render_common.h"
#include "tools/render_track.h"
#include "tools/resampled_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

namespace korvel {

// Counts by `written`, not by `error`: when an album fails as a whole, its tracks can have an
// empty error and still count as failed.
int BatchOutcome::failed() const
{
    return static_cast<int>(std::count_if(tracks.begin(), tracks.end(),
                                          [](const TrackOutcome& t) { return !t.written; }));
}

namespace {

// Runs work(0) to work(count - 1) on up to `jobs` threads, this one
// included, in no set order. work must not throw. The other threads leave
// interrupts to this one, whose handler removes the pending files.
void runParallel(int count, int jobs, const std::function<void(int)>& work)
{
    // The next index to claim. The atomic increment gives each index to one thread, and a thread
    // stops at the first index past the end: with a count of 3 and two threads, 0, 1 and 2 are
    // worked and the counter ends at 5.
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    {
        // A new thread inherits the signal mask of the thread that makes it, so the hold must span
        // the creation of the threads and end before this thread starts its own share.
        HeldInterrupts held;
        // Starts at 1 because the calling thread is the first worker: 3 items and 8 jobs make two
        // threads here, and 1 job makes none.
        for (int t = 1; t < std::min(count, jobs); ++t)
            threads.emplace_back(worker);
    }
    worker();
    // The join must come before the return: the threads use `next`, `count` and `work` by
    // reference, and destroying a std::thread that is still joinable ends the program.
    for (std::thread& thread : threads)
        thread.join();
}

// Makes the folder and any missing parents, as mkdir -p does; says
// whether the folder itself is new.
bool makeFolder(std::string path)
{
    // Without this, "a/b/" would make "a/b" in one step and find it existing in the last, so a new
    // folder would be reported as old. A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    bool made = false;
    // The search starts at 1 to pass over the slash of an absolute path, which would give an empty
    // first part: "/x/y" tries "/x", then "/x/y". At npos, substr gives the whole path, and that
    // is the last step.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // Overwritten at each step, so what is returned concerns the last folder and not its
        // parents. EEXIST is accepted at each level, as another program may make the same folder
        // at the same time.
        made = mkdir(part.c_str(), 0777) == 0;
        if (!made && errno != EEXIST)
            throw RenderError("cannot make folder " + quoted(part) + ": " + std::strerror(errno));
        if (slash == std::string::npos)
            break;
    }
    struct stat info = {};
    // mkdir also gives EEXIST when the name belongs to a plain file, so the loop alone does not
    // prove that there is a folder.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw RenderError("--out-dir " + quoted(path) + " is not a folder");
    return made;
}

// The line for a file that failed: the message, naming the file if it
// does not already.
std::string failureLine(const std::string& input, const std::string& message)
{
    if (message.find(quoted(input)) != std::string::npos)
        return message;
    return quoted(input) + ": " + message;
}

// The picture of one track, pending, beside the batch's (see trackPlotPath).
std::unique_ptr<PendingFile> trackPlot(const std::string& plotPath, const TrackOutcome& track)
{
    return writePlot(trackPlotPath(plotPath, track.output), {track.course}, track.lines,
                     plotTitle(track.input, track.lines));
}

// The picture of every track written, end to end; none when there is no
// track.
std::unique_ptr<PendingFile> batchPlot(const BatchOutcome& outcome, const std::string& path)
{
    std::vector<PlotTrack> courses;
    PlotLines lines;
    for (const TrackOutcome& track : outcome.tracks)
        if (track.written) {
            // The lines come from the first written track and stand for the whole picture, even
            // when tracks were delivered one by one.
            if (courses.empty())
                lines = track.lines;
            courses.push_back(track.course);
        }
    if (courses.empty())
        return nullptr;
    const std::string count =
        std::to_string(courses.size()) + (courses.size() == 1 ? " track" : " tracks");
    return writePlot(path, courses, lines,
                     plotTitle(outcome.album ? "album of " + count : count, lines));
}

// One track of an album, as the search renders it again and again.
struct AlbumTrack
{
    // Null once the track has failed or before it is loaded. The later steps test this to leave
    // the track out, so a failed track keeps its index and the album stays in step with
    // outcome.tracks.
    std::unique_ptr<PluginInstance> plugin;
    std::unique_ptr<DeliveryControls> controls;
    int format = 0;
    double sampleRate = 0.0;
    // The output of the latest complete pass, still pending. It stays here until the album is
    // committed or the track is dropped.
    std::unique_ptr<AudioWriter> writer;
    RenderResult result;
    // The settings of the latest pass, needed after the search to take the pre-gain back out of
    // the input levels. Left at its defaults when the album is rendered as set.
    PassSettings used;
    std::vector<std::string> capped; // see cappedSettings
};

// Holds the state of one batch: the options and callbacks by reference, which must outlive it, the
// outcome being filled and, for an album alone, the loaded instances. An empty `album` is also how
// fail() tells that tracks are rendered singly.
class Batch
{
  public:
    // With no job count given, one job per hardware thread is used; hardware_concurrency may
    // return 0 when it cannot tell, hence the minimum of 1.
    Batch(const Options& o, ProgressBar& b, const FailureReport& f)
        : options(o), bar(b), report(f),
          jobs(o.jobs > 0 ? o.jobs
                          : std::max(1, static_cast<int>(std::thread::hardware_concurrency())))
    {
        // Inputs and outputs are paired by position, so options.outputs needs an entry for each
        // input. All entries are made here, before any thread holds a reference to one.
        for (std::size_t i = 0; i < options.inputs.size(); ++i) {
            TrackOutcome track;
            track.input = options.inputs[i];
            track.output = options.outputs[i];
            outcome.tracks.push_back(std::move(track));
        }
    }

    BatchOutcome run(bool deliver);

  private:
    int count() const { return static_cast<int>(outcome.tracks.size()); }
    void fail(int index, const std::string& message);
    void renderAlone(int index);
    void renderAlbum(bool deliver);
    PassLevels renderAlbumPass(const PassSettings* settings);

    const Options& options;
    ProgressBar& bar;
    const FailureReport& report;
    const int jobs;
    BatchOutcome outcome;
    std::vector<AlbumTrack> album;
};

// Keeps the first failure of a track and ignores later ones. It runs on the thread of the failed
// job, so `report` can be called from several threads at once. In an album it also replaces the
// AlbumTrack by an empty one, which drops its instance and pending output, and ends its progress;
// renderAlone ends the progress itself.
void Batch::fail(int index, const std::string& message)
{
    TrackOutcome& track = outcome.tracks[static_cast<std::size_t>(index)];
    if (!track.error.empty())
        return;
    track.error = failureLine(track.input, message);
    report(track.error);
    if (!album.empty()) {
        album[static_cast<std::size_t>(index)] = AlbumTrack();
        bar.finished(index);
    }
}

// Can be called once only, as the outcome is moved out to the caller at the end.
BatchOutcome Batch::run(bool deliver)
{
    outcome.album = options.album;
    if (options.album)
        renderAlbum(deliver);
    else
        runParallel(count(), jobs, [this](int i) { renderAlone(i); });
    return std::move(outcome);
}

void Batch::renderAlone(int index)
{
    TrackOutcome& track = outcome.tracks[static_cast<std::size_t>(index)];
    try {
        TrackRender render = [&] {
            try {
                return renderTrack(options, track.input, track.output, &bar.file(index));
            } catch (const SilentInput&) {
                // As an album writes its silent tracks: rendered as set, the
                // true peak still checked.
                Options asSet = options;
                // Changed in a copy, since `options` is shared with the other jobs, which still
                // aim at the loudness target.
                asSet.targetLufs.reset();
                TrackRender plain = renderTrack(asSet, track.input, track.output, &bar.file(index));
                plain.report.notes.push_back("silent (or too short to measure): rendered as set, "
                                             "not to the loudness target");
                return plain;
            }
        }();
        // Moved into the track before trackPlot is called, which draws from track.course and
        // track.lines.
        track.course = std::move(render.course);
        track.lines = render.lines;
        if (!options.plotPath.empty())
            render.report.picturePath = trackPlotPath(options.plotPath, track.output);
        std::unique_ptr<PendingFile> plot;
        if (!options.plotPath.empty())
            plot = trackPlot(options.plotPath, track);
        // These are plain pointers: `render` and `plot` own the files and must live until
        // commitAll returns. Audio and picture go in one call, so a picture that cannot be drawn
        // throws before the audio is put in place.
        std::vector<PendingFile*> files = {render.writer->pending()};
        if (plot)
            files.push_back(plot.get());
        PendingFile::commitAll(files);
        track.report = std::move(render.report);
        track.inputMeter = render.inputMeter;
        track.outputMeter = render.outputMeter;
        // Set last, after the commit and the meters, because the summary reads the report and both
        // meters of a track marked as written.
        track.written = true;
    } catch (const std::exception& error) {
        fail(index, error.what());
    }
    bar.finished(index);
}

// Every track still in the album rendered with `settings` (null: as the
// options set them); gives the album's loudness and highest true peak.
PassLevels Batch::renderAlbumPass(const PassSettings* settings)
{
    const bool loudness = options.targetLufs.has_value();
    runParallel(count(), jobs, [&](int i) {
        // The settings must be null unless the album is being delivered, as `controls` is made
        // only then. Each pass opens its source afresh, since the one before read it to its end.
        AlbumTrack& track = album[static_cast<std::size_t>(i)];
        if (!track.plugin)
            return;
        try {
            std::unique_ptr<Source> source =
                openAt(options.inputs[static_cast<std::size_t>(i)], false, track.sampleRate);
            if (settings != nullptr) {
                track.controls->apply(*settings, loudness);
                track.used = *settings;
                // Only a negative pre-gain is applied here, by wrapping the source, so the plug-in
                // and the input meter both get the quieter signal.
                if (settings->preGainDb() < 0.0)
                    source = std::make_unique<GainSource>(std::move(source), settings->preGainDb());
            }
            // Drops the pending output of the pass before, so that a track does not hold two at
            // once. The new writer is stored only when the render has finished and been measured;
            // if it throws first, the local pointer discards it.
            track.writer.reset();
            auto writer =
                std::make_unique<AudioWriter>(options.outputs[static_cast<std::size_t>(i)],
                                              track.format, track.sampleRate, options.encoding);
            track.result = renderThrough(*track.plugin, *source, writer.get(), options.blockSize,
                                         &bar.file(i));
            writer->finish();
            measureWritten(track.result, *writer);
            track.writer = std::move(writer);
        } catch (const std::exception& error) {
            fail(i, error.what());
        }
    });
    std::vector<const LevelMeter*> meters;
    // Minus infinity is below any level, so the first track left sets the maximum. The album's
    // peak is that of its loudest track, while its loudness is worked out from all the meters
    // together.
    double truePeak = -HUGE_VAL;
    for (const AlbumTrack& track : album)
        if (track.plugin) {
            meters.push_back(track.result.outputMeter.get());
            truePeak = std::max(truePeak, track.result.output.truePeakDbtp);
        }
    // Reached when the last track left fails during a pass. renderAlbum makes it the album's
    // error, and the tracks keep their own messages.
    if (meters.empty())
        throw RenderError("no track of the album could be rendered");
    return {LevelMeter::combinedLoudness(meters), truePeak};
}

void Batch::renderAlbum(bool deliver)
{
    // Each track opened, its instance loaded and set, its input measured.
    album.resize(static_cast<std::size_t>(count()));
    bar.album();
    for (int i = 0; i < count(); ++i)
        bar.file(i).mayRepeat(deliver);
    const bool loudness = deliver && options.targetLufs.has_value();
    // Prepares the tracks in parallel. A track that throws here is dropped and the album goes on
    // with the others.
    runParallel(count(), jobs, [&](int i) {
        AlbumTrack& track = album[static_cast<std::size_t>(i)];
        TrackOutcome& outcomeTrack = outcome.tracks[static_cast<std::size_t>(i)];
        try {
            std::unique_ptr<Source> source = openSource(outcomeTrack.input, false);
            const int chosen = chooseOutputFormat(options.format, outcomeTrack.output,
                                                  source->format, options.bits);
            dithered(chosen, options.encoding.dither);
            const double rate = outputRate(chosen, source->sampleRate, options.rate);
            if (rate != source->sampleRate)
                source = std::make_unique<ResampledSource>(std::move(source), rate);
            // The length is asked of the source after any rate conversion, because that is the
            // audio the output will hold.
            track.format = formatForLength(chosen, source->totalFrames);
            track.sampleRate = source->sampleRate;
            track.plugin = loadPlugin(options, source->sampleRate);
            track.capped = cappedSettings(*track.plugin, options.settings);
            if (deliver) {
                track.controls = std::make_unique<DeliveryControls>(*track.plugin);
                if (loudness)
                    track.controls->maximize();
            }
            // This reads the source to its end and gives the meter of the input as supplied,
            // before any pre-gain.
            if (loudness)
                outcomeTrack.inputMeter = measureLoudness(*source);
        } catch (const std::exception& error) {
            fail(i, error.what());
        }
    });
    // All instances are loaded with the same options, so the first one left speaks for the album
    // when the ceiling and the limit are read. Both are read before the search applies settings of
    // its own.
    auto first = std::find_if(album.begin(), album.end(),
                              [](const AlbumTrack& t) { return t.plugin != nullptr; });
    if (first == album.end())
        return;
    const CeilingAsSet asSet = deliver ? ceilingAsSet(*first->plugin) : CeilingAsSet();
    const double userLimit = deliver ? defaultTruePeakLimit(options, *first->plugin) : 0.0;

    try {
        if (deliver) {
            outcome.target.loudnessLufs = options.targetLufs;
            outcome.target.truePeakDbtp = options.truePeakDbtp ? *options.truePeakDbtp : userLimit;
            // One set of settings serves all the files, so the widest margin any format needs is
            // used: with 0.1 dB for one track and 0.4 dB for another, the target gets 0.4.
            for (const AlbumTrack& track : album)
                if (track.plugin)
                    outcome.target.truePeakMarginDb =
                        std::max(outcome.target.truePeakMarginDb, truePeakMarginDb(track.format));
            double inputLufs = 0.0;
            if (loudness) {
                std::vector<const LevelMeter*> meters;
                for (std::size_t i = 0; i < album.size(); ++i)
                    if (album[i].plugin)
                        meters.push_back(outcome.tracks[i].inputMeter.get());
                inputLufs = LevelMeter::combinedLoudness(meters);
                if (!std::isfinite(inputLufs))
                    throw RenderError("the album is silent (or too short to measure): no gain "
                                      "gives it a loudness");
            }
            outcome.passes =
                searchSettings(outcome.target, inputLufs, *first->controls,
                               [this](const PassSettings& s) { return renderAlbumPass(&s); });
        } else {
            renderAlbumPass(nullptr);
        }
    } catch (const std::exception& error) {
        outcome.albumError = error.what();
        // Destroys the instances and the pending outputs, so nothing of the album is written.
        // Tracks with no error of their own are then explained by albumError.
        album.clear();
        return;
    }

    std::vector<PendingFile*> files;
    std::unique_ptr<PendingFile> stateFile;
    for (std::size_t i = 0; i < album.size(); ++i) {
        AlbumTrack& track = album[i];
        TrackOutcome& done = outcome.tracks[i];
        if (!track.plugin)
            continue;
        // As for a single track: the Ceiling rendered is kept, and the input
        // is reported as given.
        const double gain = track.used.preGainDb();
        RenderResult& result = track.result;
        // The input was metered after the pre-gain, so it is subtracted again: with a pre-gain of
        // -3 dB, a measured -17 LUFS becomes -14, the level of the file as supplied.
        result.input.integratedLufs -= gain;
        result.input.truePeakDbtp -= gain;
        result.input.samplePeakDbfs -= gain;
        try {
            std::unique_ptr<Source> source = openAt(done.input, false, track.sampleRate);
            describeRender(done.report, options, *track.plugin, *source, result, track.format,
                           done.output);
            if (deliver)
                noteRenderedCeiling(done.report, *track.plugin, asSet);
            done.report.notes.insert(done.report.notes.end(), track.capped.begin(),
                                     track.capped.end());
            if (!options.plotPath.empty()) {
                done.report.picturePath = trackPlotPath(options.plotPath, done.output);
                done.course = plotCourse(result, gain, bypassed(*track.plugin));
                done.lines = plotLines(options, *track.plugin,
                                       deliver ? std::optional<double>(outcome.target.truePeakDbtp)
                                               : std::nullopt);
            }
        } catch (const std::exception& error) {
            fail(static_cast<int>(i), error.what());
            continue;
        }
        // Without a loudness target nothing was measured beforehand, so the meter of the render
        // serves instead.
        if (!done.inputMeter)
            done.inputMeter = result.inputMeter;
        done.outputMeter = result.outputMeter;
        // The tracks share their settings, so one state, taken from the first track to get this
        // far, stands for the album.
        if (!options.saveStatePath.empty() && !stateFile)
            stateFile = saveState(*track.plugin, options.saveStatePath,
                                  deliver ? std::optional<double>(outcome.target.truePeakDbtp)
                                          : std::nullopt);
        files.push_back(track.writer->pending());
    }
    if (stateFile)
        files.push_back(stateFile.get());
    // One call for all the audio and the state. The pointers refer to files owned by `album` and
    // `stateFile`, which must not be cleared before it.
    PendingFile::commitAll(files);
    for (std::size_t i = 0; i < album.size(); ++i)
        if (album[i].plugin && outcome.tracks[i].error.empty()) {
            outcome.tracks[i].written = true;
            bar.finished(static_cast<int>(i));
        }
    // The pictures once the audio is in place, one at a time: an album
    // holds as many files pending as it can already.
    if (!options.plotPath.empty())
        for (const TrackOutcome& track : outcome.tracks)
            if (track.written)
                PendingFile::commitAll({trackPlot(options.plotPath, track).get()});
}

} // namespace

BatchOutcome renderBatch(const Options& options, ProgressBar& bar, const FailureReport& failed)
{
    // The plug-in and the options checked once, before any file: a
    // mistake there is the whole batch's, not each file's.
    if (options.album && options.inputs.size() > static_cast<std::size_t>(maxAlbumTracks))
        throw UsageError("--album masters at most " + std::to_string(maxAlbumTracks) +
                         " tracks at once, and " + std::to_string(options.inputs.size()) +
                         " were given");
    // Serves only to answer questions about the plug-in and is released before the batch loads its
    // own instances. The tracks get instances at their own rates, so the rate here does not reach
    // the output.
    std::unique_ptr<PluginInstance> probe = loadPlugin(options, 44100.0);
    const bool deliver = delivering(options, *probe);
    if (!options.saveStatePath.empty() && !probe->hasChunks())
        throw RenderError("the plug-in cannot save its state");
    probe.reset();
    const bool made = makeFolder(options.outDir);
    BatchOutcome outcome = Batch(options, bar, failed).run(deliver);
    if (!options.plotPath.empty())
        if (std::unique_ptr<PendingFile> plot = batchPlot(outcome, options.plotPath))
            PendingFile::commitAll({plot.get()});
    // A folder made for outputs that all failed is not left behind empty.
    if (made && outcome.failed() == static_cast<int>(outcome.tracks.size()))
        rmdir(options.outDir.c_str());
    return outcome;
}

} // namespace korvel
