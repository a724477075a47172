#include "tools/loudness_search.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// Each time a render comes out over the true-peak limit after the Ceiling
// was lowered by the excess, the next is lowered by twice as much more.
constexpr double firstTruePeakMargin = 0.01;

} // namespace

LoudnessSearch::LoudnessSearch(const DeliveryTarget& wanted, double inputLufs,
                               double startCeilingDb, double maxDriveDb, double lowestCeilingDb,
                               double toleranceLu)
    : target(wanted), maxDrive(maxDriveDb), lowestCeiling(lowestCeilingDb), tolerance(toleranceLu)
{
    upcoming.ceilingDb = std::min(startCeilingDb, target.truePeakDbtp);
    if (upcoming.ceilingDb < lowestCeiling) {
        current = SearchState::TruePeakUnreachable;
        return;
    }
    // Untouched by the limiter, the output is the input moved by the drive
    // and the Ceiling.
    if (target.loudnessLufs)
        upcoming.driveDb =
            std::min(maxDrive, *target.loudnessLufs - inputLufs - upcoming.ceilingDb);
}

void LoudnessSearch::measured(double loudnessLufs, double truePeakDbtp)
{
    tried.push_back({upcoming, loudnessLufs, truePeakDbtp});
    const double limit = target.truePeakDbtp - target.truePeakMarginDb;
    const bool peakMet = truePeakDbtp <= limit;
    if (!peakMet) {
        const long earlierOvers = std::count_if(
            tried.begin(), tried.end() - 1, [&](const Pass& p) { return p.truePeakDbtp > limit; });
        const double margin = firstTruePeakMargin * std::ldexp(1.0, static_cast<int>(earlierOvers));
        upcoming.ceilingDb -= truePeakDbtp - limit + margin;
        if (upcoming.ceilingDb < lowestCeiling) {
            current = SearchState::TruePeakUnreachable;
            return;
        }
    }
    const bool loudnessMet =
        !target.loudnessLufs || std::fabs(loudnessLufs - *target.loudnessLufs) <= tolerance;
    if (peakMet && loudnessMet) {
        current = SearchState::Done;
        return;
    }
    if (static_cast<int>(tried.size()) >= maxPasses) {
        current = SearchState::TooManyPasses;
        return;
    }
    if (target.loudnessLufs)
        chooseDrive();
}

// The loudness less the Ceiling depends on the drive alone, and grows with
// it: each pass is a point of that curve. The next drive comes from the two
// points closest to the wanted value on either side (a secant), or, while
// all lie on one side, from a step along the curve's slope as last seen.
void LoudnessSearch::chooseDrive()
{
    const double wanted = *target.loudnessLufs - upcoming.ceilingDb;
    const Pass* below = nullptr; // highest point under the wanted value
    const Pass* above = nullptr; // lowest point over it
    for (const Pass& pass : tried) {
        const double value = pass.loudnessLufs - pass.settings.ceilingDb;
        const double drive = pass.settings.driveDb;
        if (value < wanted && (below == nullptr || drive > below->settings.driveDb))
            below = &pass;
        if (value >= wanted && (above == nullptr || drive < above->settings.driveDb))
            above = &pass;
    }
    auto value = [](const Pass* pass) { return pass->loudnessLufs - pass->settings.ceilingDb; };

    double drive = 0.0;
    if (below != nullptr && above != nullptr) {
        const double span = value(above) - value(below);
        const double width = above->settings.driveDb - below->settings.driveDb;
        drive = span > 0.0 ? below->settings.driveDb + (wanted - value(below)) * width / span
                           : below->settings.driveDb + width / 2.0;
    } else {
        const Pass* nearest = below != nullptr ? below : above;
        // The slope between the nearest point and the one next to it on the
        // same side; 1 (no limiting) when there is none yet. A flattening
        // curve under heavy limiting makes the steps larger, up to 4 times
        // the distance left.
        double slope = 1.0;
        for (const Pass& pass : tried) {
            const double width = nearest->settings.driveDb - pass.settings.driveDb;
            if (&pass != nearest && std::fabs(width) > 1e-6) {
                const double candidate = (value(nearest) - value(&pass)) / width;
                if (candidate > 0.0)
                    slope = std::max(0.25, std::min(1.0, candidate));
            }
        }
        drive = nearest->settings.driveDb + (wanted - value(nearest)) / slope;
        if (below != nullptr && drive > maxDrive) {
            if (below->settings.driveDb >= maxDrive) {
                current = SearchState::LoudnessUnreachable;
                closest = value(below) + upcoming.ceilingDb;
                return;
            }
            drive = maxDrive;
        }
    }
    upcoming.driveDb = std::min(maxDrive, drive);
}

} // namespace korvel
