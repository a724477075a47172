#include "tools/loudness_search.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// Each time a render at the same drive comes out over the true-peak limit
// after the Ceiling was lowered by the excess, the next is lowered by twice
// as much more.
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
        // Only the overs at this drive count: at another the excess was
        // another, and a margin grown from it would cost loudness for nothing.
        int earlierOvers = 0;
        for (auto pass = tried.rbegin() + 1; pass != tried.rend(); ++pass) {
            if (pass->truePeakDbtp <= limit || pass->settings.driveDb != upcoming.driveDb)
                break;
            ++earlierOvers;
        }
        const double margin = firstTruePeakMargin * std::ldexp(1.0, earlierOvers);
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
// points closest to the wanted value on either side (a secant, moved
// towards the middle of the two when the last two passes fell on one
// side, as a secant on a bending curve keeps doing), or, while all lie on
// one side, from a step along the curve's slope as last seen. Under heavy
// limiting the curve flattens to a few hundredths of a LU per dB: a step
// that would pass the full drive renders at full drive, which brackets
// the target or shows it out of reach.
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
        const double low = below->settings.driveDb;
        const double high = above->settings.driveDb;
        const double span = value(above) - value(below);
        drive =
            span > 0.0 ? low + (wanted - value(below)) * (high - low) / span : (low + high) / 2.0;
        const std::size_t n = tried.size();
        const bool sameSide =
            n >= 2 && (value(&tried[n - 1]) < wanted) == (value(&tried[n - 2]) < wanted);
        if (sameSide)
            drive = (drive + (low + high) / 2.0) / 2.0;
    } else {
        const Pass* nearest = below != nullptr ? below : above;
        // The slope between the nearest point and the one next to it on the
        // same side; 1 (no limiting) when there is none yet.
        double slope = 1.0;
        for (const Pass& pass : tried) {
            const double width = nearest->settings.driveDb - pass.settings.driveDb;
            if (&pass != nearest && std::fabs(width) > 1e-6) {
                const double candidate = (value(nearest) - value(&pass)) / width;
                if (candidate > 0.0)
                    slope = std::min(1.0, candidate);
            }
        }
        constexpr double flattest = 0.02;
        drive = nearest->settings.driveDb + (wanted - value(nearest)) / std::max(flattest, slope);
        if (below != nullptr && drive > maxDrive) {
            // At full drive already: out of reach, unless only the Ceiling
            // lowered since leaves it short, within the tolerance.
            if (below->settings.driveDb >= maxDrive &&
                (below->settings.ceilingDb == upcoming.ceilingDb ||
                 value(below) + upcoming.ceilingDb < *target.loudnessLufs - tolerance)) {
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
