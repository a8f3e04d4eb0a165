#include "processor/TeskProcessor.h"

#include "editor/TeskEditor.h"

TeskProcessor::TeskProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Tesk", createParameterLayout())
{
    const auto& definitions = parameterDefinitions();
    for (size_t i = 0; i < definitions.size(); ++i)
    {
        rawValues[i] = parameters.getRawParameterValue (definitions[i].id);
        jassert (rawValues[i] != nullptr);
    }

    loadFactoryBank();
}

TeskProcessor::~TeskProcessor() = default;

const juce::String TeskProcessor::getName() const { return "Tesk"; }

void TeskProcessor::releaseResources() {}

double TeskProcessor::getTailLengthSeconds() const { return 8.0; }

bool TeskProcessor::acceptsMidi() const { return true; }

bool TeskProcessor::producesMidi() const { return false; }

bool TeskProcessor::hasEditor() const { return true; }

int TeskProcessor::getNumPrograms() { return 1; }

int TeskProcessor::getCurrentProgram() { return 0; }

void TeskProcessor::setCurrentProgram (int) {}

const juce::String TeskProcessor::getProgramName (int) { return "Init"; }

void TeskProcessor::changeProgramName (int, const juce::String&) {}

float TeskProcessor::parameterValue (const juce::String& parameterId) const
{
    if (auto* raw = parameters.getRawParameterValue (parameterId))
        return raw->load (std::memory_order_relaxed);
    return 0.0f;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TeskProcessor();
}

// INTERIM: the framework's generic editor until the instrument's own editor exists.
juce::AudioProcessorEditor* TeskProcessor::createEditor()
{
    return new TeskEditor (*this);
}
