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

// The framework's LV2 wrapper hands over its play head once, as it finishes setting up the
// instance: its parameter listener exists by then and the host has not yet run a block, so the
// values announced here are the first thing the host hears.
void TeskProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    juce::AudioProcessor::setPlayHead (newPlayHead);
    if (! announcedToLv2Host.exchange (true))
        announceValuesToLv2Host();
}

void TeskProcessor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;

    // Tells the processor's listeners (the wrapper) each current value without setting any.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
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
