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
    lv2Reannouncement.close();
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

class TeskProcessor::Lv2Reannouncement::Ticker final : public juce::Timer
{
public:
    explicit Ticker (TeskProcessor& owner) : processor (&owner) {}
    ~Ticker() override { stopTimer(); }

    void timerCallback() override
    {
        // Held through the send, so that close() waits for it.
        const juce::ScopedLock hold (lock);
        if (processor == nullptr || repeatsLeft <= 0 || ++ticksWithoutBlock > idleTicks)
        {
            stopTimer();
            return;
        }

        // Sent again only once a block has run since they last went out: that block may have
        // been a trial whose output the host threw away, and the next one carries them.
        if (blocksSinceSent.exchange (0, std::memory_order_relaxed) == 0)
            return;

        ticksWithoutBlock = 0;
        --repeatsLeft;
        processor->sendValuesToLv2Host();
    }

    // Guards everything below but the block count, and the timer's start and stop.
    juce::CriticalSection lock;
    TeskProcessor* processor;
    int repeatsLeft = 0;
    int ticksWithoutBlock = 0;
    std::atomic<unsigned> blocksSinceSent { 0 };
};

TeskProcessor::Lv2Reannouncement::Lv2Reannouncement (TeskProcessor& owner)
    : ticker (std::make_shared<Ticker> (owner))
{
}

TeskProcessor::Lv2Reannouncement::~Lv2Reannouncement()
{
    close();
}

void TeskProcessor::Lv2Reannouncement::arm()
{
    const juce::ScopedLock hold (ticker->lock);
    if (ticker->processor == nullptr)
        return;
    ticker->blocksSinceSent.store (0, std::memory_order_relaxed);
    ticker->repeatsLeft = repeats;
    ticker->ticksWithoutBlock = 0;
    if (! ticker->isTimerRunning())
        ticker->startTimer (50);
}

void TeskProcessor::Lv2Reannouncement::blockRan() noexcept
{
    ticker->blocksSinceSent.fetch_add (1, std::memory_order_relaxed);
}

bool TeskProcessor::Lv2Reannouncement::waiting() const
{
    const juce::ScopedLock hold (ticker->lock);
    return ticker->isTimerRunning();
}

void TeskProcessor::Lv2Reannouncement::close()
{
    if (ticker == nullptr)
        return;

    {
        const juce::ScopedLock hold (ticker->lock);
        ticker->processor = nullptr;
        ticker->stopTimer();
    }

    // A callback the framework picked just before the stop may still enter the ticker: it finds
    // no processor, and the ticker goes on the message thread, after any such callback.
    if (juce::MessageManager::existsAndIsCurrentThread())
        ticker.reset();
    else
        juce::MessageManager::callAsync ([last = std::move (ticker)] {});
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TeskProcessor();
}

juce::AudioProcessorEditor* TeskProcessor::createEditor()
{
    return new TeskEditor (*this);
}
