#include "HostedPlugin.h"
#include "common/MallocCounter.h"
#include "common/StressRun.h"

using namespace HostTest;

namespace
{
class HostStress : public HostedFormatTest
{
protected:
    StressRun::Outcome runStress (StressRun::Options options)
    {
        auto plugin = loadPlugin();
        if (plugin == nullptr)
            return {};
        if (MallocCounter::available())
            options.mallocsOnThisThread = &MallocCounter::mallocsOnThisThread;
        // A VST3 host may not exceed the block size it prepared with, and the framework's VST3
        // wrapper has no room for a larger block (it overruns its scratch buffer), so the VST3
        // run prepares for the largest block it sends. The LV2 wrapper grows its buffer instead.
        if (options.fixedBlockSize == 0)
        {
            options.preparedBlockSize = format() == Format::vst3 ? 4096 : 512;
            say ("prepared block size", juce::String (options.preparedBlockSize)
                                            + (format() == Format::vst3 ? " (VST3 forbids larger blocks)" : " (most blocks are larger)"));
        }
        const auto outcome = StressRun::run (*plugin, findParameters (format(), *plugin).listed, options);
        juce::StringArray rates;
        for (auto rate : options.sampleRates)
            rates.add (juce::String (rate / 1000.0, 1));
        say ("audio", juce::String (outcome.samples) + " samples in " + juce::String (outcome.blocks) + " blocks of "
                          + (options.fixedBlockSize > 0 ? juce::String (options.fixedBlockSize) : juce::String ("1..4096"))
                          + " at " + rates.joinIntoString (", ") + " kHz; peak "
                          + juce::String (outcome.peak, 4) + "; " + juce::String (outcome.badBlocks)
                          + " blocks not finite or beyond -1..1" + (outcome.firstProblem.isEmpty() ? "" : " (first: " + outcome.firstProblem + ")"));
        return outcome;
    }

    void runAndCheck (const StressRun::Options& options)
    {
        const auto outcome = runStress (options);
        ASSERT_GT (outcome.blocks, 0);
        reportAllocations (outcome);
        EXPECT_EQ (outcome.badBlocks, 0) << outcome.firstProblem;
        // Audible while its notes sound: a muted plug-in would pass the rest.
        EXPECT_GT (outcome.peak, 0.05f);
        EXPECT_GT (outcome.rms(), 1.0e-3);
    }

    // What the host and the format's wrapper allocate around the plug-in's own callback, for the
    // record: the instrument's own callback is held to no allocation by the processor's test.
    void reportAllocations (const StressRun::Outcome& o)
    {
        say ("allocations on the audio thread",
             juce::String ((juce::int64) o.allocations) + " operator new (" + juce::String ((juce::int64) o.allocationsInGrowthBlocks)
                 + " in blocks larger than any before), "
                 + (MallocCounter::available() ? juce::String ((juce::int64) o.mallocs) + " malloc family ("
                                                     + juce::String ((juce::int64) o.mallocsInGrowthBlocks) + " in larger blocks)"
                                               : juce::String ("malloc not counted under the sanitizer"))
                 + "; " + juce::String (o.blocksThatAllocated) + " of " + juce::String (o.blocks) + " blocks allocated, "
                 + juce::String (o.steadyBlocksThatAllocated) + " of them not larger than an earlier block"
                 + (o.firstSteadyAllocation.isEmpty() ? "" : " (first: " + o.firstSteadyAllocation + ")"));
    }
};
} // namespace

TEST_P (HostStress, EveryBlockSizeAndRateGivesFiniteAudioWithinFullScale)
{
    StressRun::Options options;
    options.randomiseParameters = false;
    options.secondsPerRate = 4.0;
    runAndCheck (options);
}

TEST_P (HostStress, AMinuteOfRandomAutomationAndNotesGivesFiniteAudioWithinFullScale)
{
    StressRun::Options options; // five rates, 12 s each, every parameter random before every block
    runAndCheck (options);
}

// Regular blocks, as most hosts send them, with automation on every parameter: what the
// wrappers allocate in the common case.
TEST_P (HostStress, RegularBlocksWithAutomationGiveFiniteAudioWithinFullScale)
{
    StressRun::Options options;
    options.sampleRates = { 48000.0 };
    options.preparedBlockSize = 512;
    options.fixedBlockSize = 512;
    options.secondsPerRate = 10.0;
    runAndCheck (options);
}

TESK_HOSTED_FORMATS (HostStress);
