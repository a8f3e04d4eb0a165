#pragma once

#include <juce_core/juce_core.h>

// The instrument's shared vocabulary of choices. Entry index = choice index = parameter value.
// Each list is built on first use (thread-safe static initialisation) and never changes.
const juce::StringArray& wavetableNames();
const juce::StringArray& wavetableShortNames();
const juce::StringArray& osc2WaveNames();
const juce::StringArray& osc2ShortNames();
const juce::StringArray& effectShortNames();
const juce::StringArray& effectNames();
const juce::StringArray& filterTypeNames();
const juce::StringArray& filterModeNames();
const juce::StringArray& scannerModeNames();
const juce::StringArray& voicingNames();
const juce::StringArray& divisionNames();

// Length of an LFO sync division in beats; indices outside the list clamp to its ends.
// Audio-thread safe: a table lookup.
float divisionBeats (int divisionIndex) noexcept;

// The short readout a knob or fader shows for a parameter value (real units).
juce::String formatParameterValue (const juce::String& parameterId, float value);
