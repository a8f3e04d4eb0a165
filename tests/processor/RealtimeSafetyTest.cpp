#include <gtest/gtest.h>

#include "processor/TeskProcessor.h"

// This binary counts operator new through the shared allocation counter; the malloc family
// (where the framework's buffers and arrays allocate) is counted here as well.
#define TESK_MALLOC_COUNTER_IMPLEMENTATION
#include "common/MallocCounter.h"
#include "common/StressRun.h"

#include <iostream>

namespace
{
std::vector<juce::AudioProcessorParameter*> everyParameter (TeskProcessor& processor)
{
    const auto& list = processor.getParameters();
    return { list.begin(), list.end() };
}

StressRun::Options counted (StressRun::Options options)
{
    if (MallocCounter::available())
        options.mallocsOnThisThread = &MallocCounter::mallocsOnThisThread;
    return options;
}

void print (const char* run, const StressRun::Outcome& o)
{
    std::cout << run << ": " << o.samples << " samples in " << o.blocks << " blocks, peak " << o.peak
              << ", RMS " << o.rms() << ", " << o.badBlocks << " bad blocks; " << o.allocations
              << " allocations inside processBlock (" << o.allocationsInGrowthBlocks
              << " in blocks larger than any since prepare), " << o.mallocs << " malloc calls ("
              << o.mallocsInGrowthBlocks << " in those blocks)" << std::endl;
}
} // namespace

// The host test drives the built plug-ins the same way; here the processor is driven directly,
// so every allocation counted is the instrument's own.
TEST (RealtimeSafety, AMinuteOfHostileBlocksRatesAndAutomationAllocatesNothingAndStaysWithinFullScale)
{
    TeskProcessor processor;
    // Five rates, 12 s each, blocks of 1..4096 prepared for 512.
    const auto outcome = StressRun::run (processor, everyParameter (processor), counted ({}));
    print ("random automation", outcome);

    EXPECT_GE (outcome.samples, (juce::int64) (60 * 44100));
    EXPECT_EQ (outcome.badBlocks, 0) << outcome.firstProblem;
    // Audible while its notes sound: a muted instrument would pass the rest.
    EXPECT_GT (outcome.peak, 0.05f);
    EXPECT_GT (outcome.rms(), 1.0e-3);
    // A block larger than any before may grow the mono scratch buffer once; nothing else may
    // allocate on the audio thread.
    EXPECT_EQ (outcome.steadyBlocksThatAllocated, 0) << outcome.firstSteadyAllocation;
}

TEST (RealtimeSafety, NotesWithoutAutomationAtEveryBlockSizeAllocateNothing)
{
    TeskProcessor processor;
    StressRun::Options options;
    options.randomiseParameters = false;
    options.secondsPerRate = 4.0;
    const auto outcome = StressRun::run (processor, everyParameter (processor), counted (options));
    print ("notes only", outcome);

    EXPECT_EQ (outcome.badBlocks, 0) << outcome.firstProblem;
    EXPECT_GT (outcome.peak, 0.05f);
    EXPECT_GT (outcome.rms(), 1.0e-3);
    EXPECT_EQ (outcome.steadyBlocksThatAllocated, 0) << outcome.firstSteadyAllocation;
}
