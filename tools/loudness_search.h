// Searching the settings that deliver a render to a loudness and true-peak
// target, from the measurements of the renders tried so far.
//
// The output of the limiter in "Maximize" is its engine's output, held
// within full scale, times the Ceiling: lowering the Ceiling lowers the
// loudness and the true peak by as much and changes nothing else. So the
// search moves two things: the drive (how far the input is pushed into the
// limiter: the Threshold lowered by as many dB, or, below no drive, a plain
// gain in front of the plug-in) for the loudness, and the Ceiling for the
// true peak.
#pragma once

#include <optional>
#include <vector>

namespace korvel {

// What to deliver. loudnessLufs: the integrated loudness wanted, or none to
// leave the loudness as the settings make it. truePeakDbtp: the highest true
// peak allowed. truePeakMarginDb: how far under it the measured true peak
// is kept, for other decoders of a lossy file, which read its peaks a
// little differently from the one that measured it.
struct DeliveryTarget
{
    std::optional<double> loudnessLufs;
    double truePeakDbtp = 0.0;
    double truePeakMarginDb = 0.0;
};

// The settings of one render. driveDb: 0 is the plug-in at no drive;
// above, the Threshold is -driveDb; below, a plain gain of driveDb in front
// of the plug-in. Without a loudness target the drive is left as the user's
// settings have it and driveDb means nothing.
struct PassSettings
{
    double driveDb = 0.0;
    double ceilingDb = 0.0;
    double thresholdDb() const { return driveDb > 0.0 ? -driveDb : 0.0; }
    double preGainDb() const { return driveDb < 0.0 ? driveDb : 0.0; }
};

// One render tried, and what it measured.
struct Pass
{
    PassSettings settings;
    double loudnessLufs;
    double truePeakDbtp;
};

// Off: the render that meets the target has been measured.
// Unreachable: no setting within the ranges meets it; closestLufs says the
// loudest the material gets. TooManyPasses: the measurements did not settle.
enum class SearchState
{
    Searching,
    Done,
    LoudnessUnreachable,
    TruePeakUnreachable,
    TooManyPasses
};

class LoudnessSearch
{
  public:
    // The loudness is met within `toleranceLu`. maxDriveDb, lowestCeilingDb:
    // the plug-in's ranges (24 dB of drive, a Ceiling down to -12 dB).
    // startCeilingDb: the user's Ceiling, the highest tried.
    LoudnessSearch(const DeliveryTarget& target, double inputLufs, double startCeilingDb,
                   double maxDriveDb, double lowestCeilingDb, double toleranceLu);

    // The settings to render next; valid while state() is Searching.
    PassSettings next() const { return upcoming; }
    // The levels the render of next() measured.
    void measured(double loudnessLufs, double truePeakDbtp);

    SearchState state() const { return current; }
    const std::vector<Pass>& passes() const { return tried; }
    // The loudest the material can be made, once LoudnessUnreachable.
    double closestLufs() const { return closest; }

    static constexpr int maxPasses = 10;

  private:
    void chooseDrive();

    DeliveryTarget target;
    double maxDrive;
    double lowestCeiling;
    double tolerance;
    PassSettings upcoming;
    SearchState current = SearchState::Searching;
    std::vector<Pass> tried;
    double closest = 0.0;
};

} // namespace korvel
