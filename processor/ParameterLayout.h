#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Section numbers and their parameter prefixes.
enum Section { organSection = 0, stringsSection = 1, synthSection = 2 };

constexpr int numParameters = 236;
constexpr int parametersPerSection = 57;

juce::String makeParamId (int section, const juce::String& suffix);
juce::String sectionName (int section);

juce::NormalisableRange<float> skewedRange (float min, float max, float mid);
juce::NormalisableRange<float> unitRange();
juce::NormalisableRange<float> envelopeTimeRange();

// One parameter as the layout creates it. The table of all 236, in host order, is what the
// layout, the value readouts, the snapshot and the randomiser share.
struct ParameterDefinition
{
    enum class Kind { boolean, integer, choice, floating };

    juce::String id;
    juce::String name;
    Kind kind;
    juce::NormalisableRange<float> range; // ints and choices: min..max with interval 1
    float defaultValue;                   // real units; choices as index, bools as 0 or 1
    juce::StringArray choices;
};

const std::vector<ParameterDefinition>& parameterDefinitions();
const ParameterDefinition* findParameterDefinition (const juce::String& id);

void addBoolParameter (juce::AudioProcessorValueTreeState::ParameterLayout&, const juce::String& id,
                       const juce::String& name, bool defaultValue);
void addIntParameter (juce::AudioProcessorValueTreeState::ParameterLayout&, const juce::String& id,
                      const juce::String& name, int minimum, int maximum, int defaultValue);
void addChoiceParameter (juce::AudioProcessorValueTreeState::ParameterLayout&, const juce::String& id,
                         const juce::String& name, const juce::StringArray& choices, int defaultIndex);
void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout&, const juce::String& id,
                        const juce::String& name, juce::NormalisableRange<float> range, float defaultValue);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
