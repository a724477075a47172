// The summary korvel-render prints after a batch: a line per track (input
// and output loudness, true peak, gain reduction, renders) and the album
// line (all written tracks measured together), as text or as JSON with
// each track's whole report.
#pragma once

#include "tools/batch_render.h"

#include <string>

namespace korvel {

// The written tracks as one album: loudness measured over all of them
// together, the highest peaks, the largest gain reduction and the mean over
// all their frames.
struct AlbumLevels
{
    Levels input = {};
    Levels output = {};
    bool gainReductionKnown = false;
    double maxGainReductionDb = 0.0;
    double meanGainReductionDb = 0.0;
};

AlbumLevels measureAlbum(const BatchOutcome& batch);

std::string formatBatchText(const BatchOutcome& batch, const std::string& outDir);
std::string formatBatchJson(const BatchOutcome& batch, const std::string& outDir);

} // namespace korvel
