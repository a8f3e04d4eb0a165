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
    addListener (&parameterChangeCounter);

    loadFactoryBank();
}

TeskProcessor::~TeskProcessor()
{
    removeListener (&parameterChangeCounter);
}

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
    if (wrapperType == wrapperType_LV2 && ! announcedToLv2Host.exchange (true))
        announceValuesToLv2Host();
}

void TeskProcessor::announceValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;

    sendValuesToLv2Host();
    lv2Reannouncement.arm();
}

void TeskProcessor::sendValuesToLv2Host()
{
    // Tells the processor's listeners (the wrapper) each current value without setting any.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void TeskProcessor::Lv2Reannouncement::arm()
{
    const juce::ScopedLock lock (timerLock);
    blocksSinceSent.store (0, std::memory_order_relaxed);
    repeatsLeft.store (repeats, std::memory_order_relaxed);
    if (! isTimerRunning())
        startTimer (50);
}

bool TeskProcessor::Lv2Reannouncement::waiting() const
{
    const juce::ScopedLock lock (timerLock);
    return isTimerRunning();
}

void TeskProcessor::Lv2Reannouncement::timerCallback()
{
    {
        const juce::ScopedLock lock (timerLock);
        if (repeatsLeft.load (std::memory_order_relaxed) <= 0)
        {
            stopTimer();
            return;
        }
    }

    // Sent again only once a block has run since they last went out: that block may have been
    // a trial whose output the host threw away, and the next one carries them.
    if (blocksSinceSent.exchange (0, std::memory_order_relaxed) == 0)
        return;

    repeatsLeft.fetch_sub (1, std::memory_order_relaxed);
    processor.sendValuesToLv2Host();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TeskProcessor();
}

juce::AudioProcessorEditor* TeskProcessor::createEditor()
{
    return new TeskEditor (*this);
}
