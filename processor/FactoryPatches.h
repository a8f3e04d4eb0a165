#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// One value of a factory patch, in the parameter's real units (choice index, 0 or 1 for a switch).
struct FactoryValue
{
    juce::String id;
    float value;
};

// One factory patch: a name and the values laid over the parameter defaults, in the order they
// were appended. Each builder call appends its pairs and returns the row, so a row reads as one
// chain of calls.
struct FactoryPatch
{
    explicit FactoryPatch (const juce::String& patchName) : name (patchName) {}

    FactoryPatch& set (const juce::String& id, float value);
    // This section alone, across the 88 keys of a piano keyboard.
    FactoryPatch& solo (int section);
    FactoryPatch& keyRange (int section, int lo, int hi);
    // Nine digits 0..8, drawbars 1 to 9.
    FactoryPatch& drawbars (const char* digits);
    FactoryPatch& slots (int section, int slot1, int slot2, int slot3);
    FactoryPatch& filter (int section, int fmode, int ftype, float cutoff, float res, float fenv,
                          float fa, float fd, float fs, float fr);
    FactoryPatch& ampEnvelope (float a, float d, float s, float r);
    FactoryPatch& sends (int section, float echo, float reverb);

    juce::String name;
    std::vector<FactoryValue> values;
};

// Level trims in dB, one per row in row order; each row ends with its trim as "mst_patch".
extern const std::array<float, 32> factoryPatchTrims;

// The 32 rows in bank order, built once on first use and never changed.
const std::vector<FactoryPatch>& factoryPatches();
std::vector<FactoryPatch> buildFactoryPatches();
