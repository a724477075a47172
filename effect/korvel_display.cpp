// The texts the host's generic editor shows for each parameter.
#include "effect/korvel.h"

#include <cstdio>

namespace {

constexpr float meterFloorText = 47.95f;    // peaks at or below -47.95 dB read -INF
constexpr float loudnessFloorText = 35.95f; // loudness at or below -35.95 LUFS reads -INF
constexpr float zeroReduction = 0.05f;      // reductions below this read 0.0

} // namespace

bool Korvel::formatParameterValue(int index, std::string& text, float plain, float normalised)
{
    char buffer[32];
    const double value = static_cast<double>(plain);
    switch (index) {
    case Ceiling:
    case Threshold:
        std::snprintf(buffer, sizeof buffer, "%.1f dB", value);
        break;
    case GainMode: {
        // Decoded from the position as the pipeline decodes it, so the text
        // names the mode that processes at this value.
        static const char* const names[] = {"No Gain", "Loudness Match", "Maximize"};
        std::snprintf(buffer, sizeof buffer, "%s", names[decodeGainMode(normalised)]);
        break;
    }
    case Attack:
        std::snprintf(buffer, sizeof buffer, "%.0f ms", value);
        break;
    case Release:
        std::snprintf(buffer, sizeof buffer, plain < 10.0f ? "%.1f ms" : "%.0f ms", value);
        break;
    case Lookahead: {
        // The engine delays at most so many base-rate frames, fewer on the 4x
        // path; the text shows the lookahead that is really in use.
        const double capFrames =
            1000.0 * LimiterEngine::longestLookahead(decodeFourTimes(normalisedValue(OsRate)));
        const double rate = static_cast<double>(displayRate.load(std::memory_order_relaxed));
        const float cap = static_cast<float>(capFrames / rate) + 0.004f;
        std::snprintf(buffer, sizeof buffer, "%.2f ms",
                      static_cast<double>(plain < cap ? plain : cap));
        break;
    }
    case Hold:
        if (plain < 0.05f)
            std::snprintf(buffer, sizeof buffer, "Off");
        else
            std::snprintf(buffer, sizeof buffer, "%.1f ms", value);
        break;
    case Link:
        std::snprintf(buffer, sizeof buffer, "%.0f %%", value);
        break;
    case PeakLeft:
    case PeakRight:
    case PeakHold:
        if (plain <= -meterFloorText)
            std::snprintf(buffer, sizeof buffer, "-INF");
        else
            std::snprintf(buffer, sizeof buffer, "%.1f", value);
        break;
    case Loudness:
    case Integrated:
        if (plain <= -loudnessFloorText)
            std::snprintf(buffer, sizeof buffer, "-INF");
        else
            std::snprintf(buffer, sizeof buffer, "%.1f", value);
        break;
    case GainReduction:
        // Reductions read as negative gains.
        if (plain < zeroReduction)
            std::snprintf(buffer, sizeof buffer, "0.0");
        else
            std::snprintf(buffer, sizeof buffer, "-%.1f", value);
        break;
    case OsRate:
        std::snprintf(buffer, sizeof buffer, "%s", decodeFourTimes(normalised) ? "4x" : "2x");
        break;
    case GrMeter: {
        const float reduction = (1.0f - plain) * 24.0f;
        if (reduction < zeroReduction)
            std::snprintf(buffer, sizeof buffer, "0.0");
        else
            std::snprintf(buffer, sizeof buffer, "-%.1f", static_cast<double>(reduction));
        break;
    }
    default: // "Power" keeps the generic On/Off
        return false;
    }
    text = buffer;
    return true;
}
