#include <gtest/gtest.h>

#include "processor/TeskProcessor.h"

#include <atomic>
#include <memory>
#include <thread>

TEST (ProcessorShell, AnswersAHostExpects)
{
    TeskProcessor processor;
    EXPECT_EQ (processor.getName(), "Tesk");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 8.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    auto* output = processor.getBus (false, 0);
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (output->isEnabled());
}

TEST (ProcessorShell, OneHostProgramNamedInit)
{
    TeskProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    for (int index : { 0, 5, -1 })
        EXPECT_EQ (processor.getProgramName (index), "Init") << index;

    const auto before = processor.parameters.copyState().toXmlString();
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Other");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Init");
    EXPECT_EQ (processor.parameters.copyState().toXmlString(), before);
}

TEST (ProcessorShell, FreshInstanceHasAFullBankAndAPendingPanic)
{
    TeskProcessor processor;
    EXPECT_EQ (processor.bank.size(), 32u);
    EXPECT_EQ (processor.currentPatch, 0);
    EXPECT_TRUE (processor.panicRequested.load());

    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.panicRequested.load());
}

TEST (ProcessorShell, ParameterValueReadsRawValuesAndZeroForUnknownIds)
{
    TeskProcessor processor;
    auto* cutoff = processor.parameters.getParameter ("str_cutoff");
    cutoff->setValueNotifyingHost (cutoff->convertTo0to1 (440.0f));
    EXPECT_NEAR (processor.parameterValue ("str_cutoff"), 440.0f, 0.01f);

    auto* slot = processor.parameters.getParameter ("syn_slot3");
    slot->setValueNotifyingHost (slot->convertTo0to1 (6.0f));
    EXPECT_FLOAT_EQ (processor.parameterValue ("syn_slot3"), 6.0f);

    EXPECT_FLOAT_EQ (processor.parameterValue ("no_such_parameter"), 0.0f);

    // The indexed read at host-order position i reads the parameter the checked-in ID list puts
    // there: moving that one parameter to the other end of its range moves exactly that read.
    juce::StringArray ids;
    ids.addLines (juce::File (TESK_SOURCE_DIR "/tests/processor/data/parameter_ids.txt").loadFileAsString());
    ids.removeEmptyStrings();
    ASSERT_EQ (ids.size(), numParameters);

    for (int i = 0; i < numParameters; ++i)
    {
        SCOPED_TRACE (ids[i]);
        auto* parameter = processor.parameters.getParameter (ids[i]);
        ASSERT_NE (parameter, nullptr);
        const float target = parameter->getValue() > 0.5f ? 0.0f : 1.0f;
        const float before = processor.parameterValue (i);
        parameter->setValueNotifyingHost (target);

        const float expected = parameter->convertFrom0to1 (target);
        EXPECT_NE (processor.parameterValue (i), before);
        EXPECT_FLOAT_EQ (processor.parameterValue (i), expected);
        EXPECT_FLOAT_EQ (processor.parameterValue (ids[i]), expected);
    }
}

TEST (ProcessorShell, FactoryHookMakesAProcessor)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->getName(), "Tesk");
    EXPECT_EQ (processor->getParameters().size(), numParameters);
}

namespace
{
struct ChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    int changes = 0;
};
} // namespace

// Only an LV2 wrapper is told every value, once it is set up and after each restore; hosts of
// other formats read values themselves and get no edits they did not make.
TEST (ProcessorShell, OnlyAnLv2WrapperIsToldEveryValueAtSetUpAndAfterARestore)
{
    struct Case { juce::AudioProcessor::WrapperType wrapper; int perAnnouncement; };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_LV2, numParameters },
        { juce::AudioProcessor::wrapperType_VST3, 0 },
        { juce::AudioProcessor::wrapperType_Standalone, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.wrapper);
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        TeskProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        ChangeCounter counter;
        processor.addListener (&counter);
        juce::MemoryBlock same;
        processor.getStateInformation (same);

        processor.setPlayHead (nullptr); // the wrapper is set up
        EXPECT_EQ (counter.changes, c.perAnnouncement);
        processor.setPlayHead (nullptr);
        EXPECT_EQ (counter.changes, c.perAnnouncement) << "told once";

        processor.setStateInformation (same.getData(), (int) same.getSize()); // nothing changes
        EXPECT_EQ (counter.changes, 2 * c.perAnnouncement);

        processor.setStateInformation ("junk", 4); // refused: nothing to tell
        EXPECT_EQ (counter.changes, 2 * c.perAnnouncement);
        processor.removeListener (&counter);
    }
}

// A host may run a block before it listens (a trial run for the latency) and throw away what the
// wrapper sent in it: once blocks have run, an LV2 wrapper is told every value again, three times
// at most after each announcement; never without a block run, never in another format.
TEST (ProcessorShell, AnLv2WrapperIsToldAgainOnceBlocksHaveRun)
{
    struct Case { juce::AudioProcessor::WrapperType wrapper; int perAnnouncement; };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_LV2, numParameters },
        { juce::AudioProcessor::wrapperType_VST3, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.wrapper);
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        TeskProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        ChangeCounter counter;
        processor.addListener (&counter);
        // A fifth of a second of the message thread, which nothing else runs in this test: the
        // timers due meanwhile are called.
        const auto messageThreadTurn = []
        {
            for (int i = 0; i < 8; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (25);
        };
        const auto blockThenTurn = [&]
        {
            processor.processBlock (buffer, midi);
            messageThreadTurn();
        };

        processor.setPlayHead (nullptr); // the wrapper is set up
        EXPECT_EQ (counter.changes, c.perAnnouncement);
        messageThreadTurn();
        EXPECT_EQ (counter.changes, c.perAnnouncement) << "no block has run";

        for (int repeat = 1; repeat <= 3; ++repeat)
        {
            blockThenTurn();
            EXPECT_EQ (counter.changes, (1 + repeat) * c.perAnnouncement) << "repeat " << repeat;
        }
        blockThenTurn();
        EXPECT_EQ (counter.changes, 4 * c.perAnnouncement) << "three repeats at most";
        // With the repeats spent nothing of the processor's wakes the message thread any more.
        EXPECT_FALSE (processor.lv2ReannouncementWaiting());

        // A restore announces and arms the repeats again.
        juce::MemoryBlock same;
        processor.getStateInformation (same);
        processor.setStateInformation (same.getData(), (int) same.getSize());
        EXPECT_EQ (counter.changes, 5 * c.perAnnouncement);
        EXPECT_EQ (processor.lv2ReannouncementWaiting(), c.perAnnouncement > 0);
        blockThenTurn();
        EXPECT_EQ (counter.changes, 6 * c.perAnnouncement) << "after a restore";
        processor.removeListener (&counter);
    }
}

namespace
{
std::unique_ptr<TeskProcessor> makeAnnouncedLv2Instance()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<TeskProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->prepareToPlay (48000.0, 256);
    processor->setPlayHead (nullptr); // the wrapper is set up: the values go out on this thread
    return processor;
}
} // namespace

// An LV2 host deletes an instance on its own thread, which may come while the wrapper's message
// thread is sending the values again: the delete waits for that send, and nothing of the
// instance is touched once it is gone.
TEST (ProcessorShell, AnLv2InstanceDeletedOnTheHostsThreadDuringASendWaitsForIt)
{
    auto processor = makeAnnouncedLv2Instance();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi); // the values are due again on the message thread

    // Slow on the first value, long enough for a delete that does not wait to finish meanwhile.
    struct SlowListener final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            if (calls++ == 0)
            {
                entered.signal();
                juce::Thread::sleep (300);
            }
            if (deleted.load())
                ++callsAfterDelete;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        int calls = 0, callsAfterDelete = 0;
        juce::WaitableEvent entered;
        std::atomic<bool> deleted { false };
    };
    SlowListener listener;
    processor->addListener (&listener);

    std::thread host ([&]
    {
        if (listener.entered.wait (10000))
        {
            processor.reset();
            listener.deleted = true;
        }
    });
    const auto until = juce::Time::getMillisecondCounter() + 10000;
    while (! listener.deleted && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    host.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // lets the timer go

    ASSERT_TRUE (listener.deleted) << "the values never went out again";
    EXPECT_EQ (listener.calls, numParameters) << "the send under way ran whole";
    EXPECT_EQ (listener.callsAfterDelete, 0);
}

// An instance set up and never run (a host that leaves it deactivated) stops waking the message
// thread once it has waited a while for a block.
TEST (ProcessorShell, AnLv2InstanceThatRunsNoBlockStopsWaiting)
{
    auto processor = makeAnnouncedLv2Instance();
    const auto turn = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };

    turn (1000);
    EXPECT_TRUE (processor->lv2ReannouncementWaiting()) << "a trial run may still come";

    // It gives up after ten seconds of ticks; a loaded machine's ticks come late.
    const auto limit = juce::Time::getMillisecondCounter() + 60000;
    while (processor->lv2ReannouncementWaiting() && juce::Time::getMillisecondCounter() < limit)
        turn (100);
    EXPECT_FALSE (processor->lv2ReannouncementWaiting());
}
