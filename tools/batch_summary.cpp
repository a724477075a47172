/*
 * Turns the outcome of a batch into a text table or a JSON document. Both forms walk the tracks in
 * input order, then add levels for the whole set from measureAlbum, which takes in the written
 * tracks alone and works whether or not they were mastered as an album. A track that was not
 * written shows its own error or, when it has none, that of the album. Nothing here changes the
 * outcome, so either form can be made from it at any time after the batch has ended.
 */
#include "tools/batch_summary.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// The part after the last slash, or the whole path when it has none: "in/a.wav" gives "a.wav".
std::string fileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string levelsJson(const Levels& levels)
{
    return "{\"integratedLufs\": " + jsonNumber(levels.integratedLufs) +
           ", \"truePeakDbtp\": " + jsonNumber(levels.truePeakDbtp) +
           ", \"samplePeakDbfs\": " + jsonNumber(levels.samplePeakDbfs) + "}";
}

// How many renders each track took: the album's search, or its own.
std::size_t passesOf(const BatchOutcome& batch, const TrackOutcome& track)
{
    // The pass list is empty when a track was rendered as set without a search, which still took
    // one render; hence the minimum of 1.
    const std::size_t passes = batch.album ? batch.passes.size() : track.report.passes.size();
    return std::max<std::size_t>(1, passes);
}

} // namespace

// Combines the written tracks into one set of levels. Peaks and the greatest gain reduction are
// maxima, the mean gain reduction is weighted by length, and loudness is worked out from the
// tracks' meters, as averaging their LUFS figures would not give the loudness of the whole.
AlbumLevels measureAlbum(const BatchOutcome& batch)
{
    AlbumLevels album;
    // Minus infinity lets the first track set each maximum, and remains as the peak level when no
    // track was written.
    album.input = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    album.output = album.input;
    std::vector<const LevelMeter*> inputs, outputs;
    double reductionSum = 0.0;
    double frames = 0.0;
    album.gainReductionKnown = true;
    for (const TrackOutcome& track : batch.tracks) {
        if (!track.written)
            continue;
        const RenderReport& r = track.report;
        // A written track has both meters set; the pointers stay owned by the batch, which
        // outlives this call.
        inputs.push_back(track.inputMeter.get());
        outputs.push_back(track.outputMeter.get());
        album.input.truePeakDbtp = std::max(album.input.truePeakDbtp, r.input.truePeakDbtp);
        album.input.samplePeakDbfs = std::max(album.input.samplePeakDbfs, r.input.samplePeakDbfs);
        album.output.truePeakDbtp = std::max(album.output.truePeakDbtp, r.output.truePeakDbtp);
        album.output.samplePeakDbfs =
            std::max(album.output.samplePeakDbfs, r.output.samplePeakDbfs);
        // A single track with unknown gain reduction makes the album's unknown, since its figures
        // would leave that track out.
        album.gainReductionKnown = album.gainReductionKnown && r.gainReductionKnown;
        album.maxGainReductionDb = std::max(album.maxGainReductionDb, r.maxGainReductionDb);
        // Weighted by frames so that a short track does not count as much as a long one: 2 dB over
        // 100 frames and 4 dB over 300 give 1400 / 400 = 3.5 dB, not 3.
        reductionSum += r.meanGainReductionDb * static_cast<double>(r.frames);
        frames += static_cast<double>(r.frames);
    }
    // With no written track the flag would still be true from its start value, and the division
    // below is guarded for the same case.
    album.gainReductionKnown = album.gainReductionKnown && !inputs.empty();
    album.meanGainReductionDb = frames > 0.0 ? reductionSum / frames : 0.0;
    album.input.integratedLufs = LevelMeter::combinedLoudness(inputs);
    album.output.integratedLufs = LevelMeter::combinedLoudness(outputs);
    return album;
}

std::string formatBatchText(const BatchOutcome& batch, const std::string& outDir)
{
    std::string out = padRight("Output folder", 22) + outDir + "\n";
    const TrackOutcome* first = nullptr;
    // The first written track supplies the settings shown for an album, where all tracks share
    // them. It also tells whether there is anything to sum up in the last row.
    for (const TrackOutcome& track : batch.tracks)
        if (track.written && first == nullptr)
            first = &track;
    if (batch.album && first != nullptr)
        out += formatSettingsText(first->report);
    if (batch.album && !batch.passes.empty())
        out += formatPassesText(batch.passes, batch.target);
    out += "\n";

    // The name column grows with the longest name plus two spaces, and never falls below 22.
    // displayWidth is used rather than the byte count, because a UTF-8 name can have more bytes
    // than columns.
    std::size_t width = 22;
    for (const TrackOutcome& track : batch.tracks)
        width = std::max(width, displayWidth(fileName(track.input)) + 2);
    const std::size_t column = 12;
    out += padRight("", width) + padLeft("input", column) + padLeft("output", column) +
           padLeft("true peak", column) + padLeft("gain reduction", 23) + padLeft("renders", 9) +
           "\n";
    // Formats one row for a track or for the album. An empty `renders` leaves out the last column,
    // as the album row has no count of its own. A reduction such as "max 12.3, mean 10.1 dB" takes
    // 22 characters and fits its column of 23; an unknown one leaves the column blank.
    auto line = [&](const std::string& name, const Levels& in, const Levels& output,
                    bool reductionKnown, double maxDb, double meanDb, std::string renders) {
        const std::string reduction =
            reductionKnown ? format("max %.1f", maxDb) + format(", mean %.1f dB", meanDb) : "";
        return padRight(name, width) +
               padLeft(levelText(in.integratedLufs, "LUFS", false), column) +
               padLeft(levelText(output.integratedLufs, "LUFS", false), column) +
               padLeft(levelText(output.truePeakDbtp, "dBTP", true), column) +
               padLeft(reduction, 23) + (renders.empty() ? "" : padLeft(renders, 9)) + "\n";
    };
    for (const TrackOutcome& track : batch.tracks) {
        const RenderReport& r = track.report;
        if (track.written)
            out += line(fileName(track.input), r.input, r.output, r.gainReductionKnown,
                        r.maxGainReductionDb, r.meanGainReductionDb,
                        std::to_string(passesOf(batch, track)));
        else
            out += padRight(fileName(track.input), width) +
                   "failed: " + (track.error.empty() ? batch.albumError : track.error) + "\n";
    }
    if (first != nullptr) {
        const AlbumLevels album = measureAlbum(batch);
        out += line("Album", album.input, album.output, album.gainReductionKnown,
                    album.maxGainReductionDb, album.meanGainReductionDb, "");
    }
    if (batch.failed() > 0)
        out += "\n" + std::to_string(batch.failed()) + " of " +
               std::to_string(batch.tracks.size()) + " files failed\n";
    return out;
}

std::string formatBatchJson(const BatchOutcome& batch, const std::string& outDir)
{
    std::string out = "{\n  \"outDir\": " + jsonString(outDir) +
                      ",\n  \"album\": " + (batch.album ? "true" : "false") + ",\n  \"tracks\": [";
    for (std::size_t i = 0; i < batch.tracks.size(); ++i) {
        const TrackOutcome& track = batch.tracks[i];
        std::string error = track.error.empty() ? batch.albumError : track.error;
        std::string report = "null";
        if (track.written) {
            report = formatReportJson(track.report);
            // Cuts the newlines at the end of the report so that the closing brace follows it
            // directly. If there were nothing but newlines, npos + 1 wraps to 0 and the string
            // becomes empty.
            report.erase(report.find_last_not_of('\n') + 1);
        }
        // The comma goes before each entry but the first, so none trails after the last one, which
        // JSON does not allow.
        out += std::string(i > 0 ? "," : "") + "\n    {\"input\": " + jsonString(track.input) +
               ", \"output\": " + jsonString(track.output) +
               ", \"written\": " + (track.written ? "true" : "false") +
               ", \"error\": " + (track.written ? "null" : jsonString(error)) +
               // A file that failed may have failed before any render.
               ", \"renders\": " +
               (track.written ? std::to_string(passesOf(batch, track)) : std::string("null")) +
               ",\n     \"report\": " + report + "}";
    }
    out += "\n  ],\n  \"failed\": " + std::to_string(batch.failed());
    // Written even when every track failed, so a reader of the JSON finds the key each time;
    // gainReduction is then null.
    const AlbumLevels album = measureAlbum(batch);
    out += ",\n  \"albumLevels\": {\"input\": " + levelsJson(album.input) +
           ", \"output\": " + levelsJson(album.output) + ", \"gainReduction\": " +
           (album.gainReductionKnown
                ? "{\"maxDb\": " + jsonNumber(album.maxGainReductionDb) +
                      ", \"meanDb\": " + jsonNumber(album.meanGainReductionDb) + "}"
                : std::string("null")) +
           "}";
    // The search's passes belong to the album only; for tracks delivered one by one they are left
    // to each track's report.
    if (batch.album && !batch.passes.empty())
        out += ",\n  " + passesJson(batch.passes, batch.target);
    return out + "\n}\n";
}

} // namespace korvel
