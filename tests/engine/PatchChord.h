#pragma once

#include "processor/TeskProcessor.h"

#include <cmath>
#include <set>

// Three keys in each playing section's range: near its bottom, middle and top. Shared by the
// factory-patch sound test and the phrase renderer, so both play the same chord.
inline std::set<int> chordFor (const TeskProcessor& processor)
{
    std::set<int> notes;
    for (const char* prefix : { "org_", "str_", "syn_" })
    {
        const juce::String p (prefix);
        if (processor.parameterValue (p + "on") <= 0.5f)
            continue;
        const int lo = (int) processor.parameterValue (p + "lo");
        const int hi = (int) processor.parameterValue (p + "hi");
        for (double at : { 0.2, 0.5, 0.8 })
            notes.insert (juce::jlimit (0, 127, lo + (int) std::lround ((hi - lo) * at)));
    }
    return notes;
}
