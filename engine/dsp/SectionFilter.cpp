#include "engine/dsp/SectionFilter.h"

#include <algorithm>
#include <cmath>

void setupSectionFilter (SectionFilter& filter, int type, float cutoffHz, float resonance, float drive,
                         float sampleRate) noexcept
{
    filter.type = type;
    filter.drive = drive;
    filter.driveGain = 1.0f + 6.0f * drive;
    filter.driveRoot = std::sqrt (filter.driveGain);

    const float q = resonance * resonance * 24.0f + 0.5f;
    // Two stages in series: a lower Q per stage keeps the combined peak in line with one stage.
    const float stageQ = (type == filterLp24) ? 0.9f * std::sqrt (q) : q;

    // Written so that a NaN cutoff lands on the upper limit rather than passing through.
    const float upper = 0.45f * sampleRate;
    const float limited = cutoffHz < upper ? cutoffHz : upper;
    const float fc = std::max (10.0f, limited);
    const float g = std::tan (3.14159265358979f * fc / sampleRate);
    const float k = 1.0f / std::max (0.3f, stageQ);

    setSvfCoefficients (filter.stage1, g, k);
    if (type == filterLp24)
        setSvfCoefficients (filter.stage2, g, k);
}
