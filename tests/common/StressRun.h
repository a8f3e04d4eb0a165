#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "common/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// A hostile host, shared by the processor's own real-time test and the hosted formats: it
// re-prepares at every common rate, hands over blocks of every size from 1 to 4096 samples (most
// of them larger than it prepared for), moves its transport, optionally sets every parameter to a
// random value before each block, and keeps notes, pedal, bend and the wheel going throughout.
// Every sample is checked to be finite and within -1..1, and the heap allocations made while
// the processor runs are counted block by block.
namespace StressRun
{
struct Options
{
    std::vector<double> sampleRates { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    int preparedBlockSize = 512;
    double secondsPerRate = 12.0; // five rates: a minute of audio
    bool randomiseParameters = true;
    int fixedBlockSize = 0; // 0: every size from 1 to 4096; else always this size
    juce::int64 seed = 20240601;
    // Counts the malloc family on this thread where the binary can (nullptr: operator new only).
    std::size_t (*mallocsOnThisThread)() = nullptr;
};

struct Outcome
{
    int blocks = 0;
    juce::int64 samples = 0;
    int badBlocks = 0; // blocks with a sample that is not finite or beyond -1..1
    juce::String firstProblem;
    float peak = 0;
    double sumOfSquares = 0;

    // Allocations inside processBlock. "Growth" blocks are larger than any block since the last
    // prepare, where a processor may grow a scratch buffer once.
    std::size_t allocations = 0, allocationsInGrowthBlocks = 0;
    std::size_t mallocs = 0, mallocsInGrowthBlocks = 0;
    int blocksThatAllocated = 0, steadyBlocksThatAllocated = 0;
    juce::String firstSteadyAllocation;

    double rms() const { return samples > 0 ? std::sqrt (sumOfSquares / (2.0 * (double) samples)) : 0.0; }
};

// A transport that plays and stops, changes tempo now and then and moves with the audio.
class MovingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeInSamples (samples);
        info.setIsPlaying (playing);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
        return info;
    }

    void advance (int numSamples, double sampleRate)
    {
        samples += numSamples;
        if (playing)
            ppq += numSamples / sampleRate * bpm / 60.0;
    }

    double bpm = 120.0, ppq = 0.0;
    juce::int64 samples = 0;
    bool playing = false;
};

namespace detail
{
inline void addMusic (juce::Random& random, juce::MidiBuffer& midi, int numSamples, std::vector<int>& held)
{
    const auto at = [&] { return random.nextInt (juce::jmax (1, numSamples)); };
    if (held.size() < 12 && random.nextFloat() < 0.6f)
    {
        const int note = random.nextInt (128);
        midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), note, (juce::uint8) (1 + random.nextInt (127))), at());
        held.push_back (note);
    }
    if (! held.empty() && random.nextFloat() < 0.45f)
    {
        const auto which = (size_t) random.nextInt ((int) held.size());
        midi.addEvent (juce::MidiMessage::noteOff (1, held[which]), at());
        held.erase (held.begin() + (long) which);
    }
    const float roll = random.nextFloat();
    if (roll < 0.05f)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, random.nextBool() ? 127 : 0), at());
    else if (roll < 0.10f)
        midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), at());
    else if (roll < 0.14f)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), at());
    else if (roll < 0.15f)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, random.nextBool() ? 123 : 120, 0), at());
        held.clear();
    }
}

// Sizes right after each prepare: the extremes first, then random ones.
inline int blockSizeFor (juce::Random& random, int blockInSegment)
{
    static constexpr int opening[] = { 4096, 1, 4095, 2, 63, 64, 65, 3, 1000, 4096 };
    if (blockInSegment < (int) std::size (opening))
        return opening[blockInSegment];
    return 1 + random.nextInt (4096);
}
} // namespace detail

// `parameters` are the ones to randomise: the instrument's own, in whatever order the host
// lists them (a wrapper's bypass switch is left out by the caller).
inline Outcome run (juce::AudioProcessor& processor, const std::vector<juce::AudioProcessorParameter*>& parameters,
                    const Options& options)
{
    Outcome outcome;
    juce::Random random (options.seed);
    MovingPlayHead playHead;
    processor.setPlayHead (&playHead);

    const int channels = juce::jmax (2, processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 4096);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    std::vector<int> held;
    held.reserve (16);

    for (const double rate : options.sampleRates)
    {
        // A hosted plug-in's own prepare tells its wrapper; the bare processor needs telling as a
        // wrapper would (a hosted VST3 instance also skips a prepare it thinks it has had).
        if (dynamic_cast<juce::AudioPluginInstance*> (&processor) == nullptr)
            processor.setRateAndBufferSizeDetails (rate, options.preparedBlockSize);
        processor.prepareToPlay (rate, options.preparedBlockSize);
        held.clear();
        int largestSincePrepare = juce::jmax (64, options.preparedBlockSize);
        const auto segmentSamples = (juce::int64) (options.secondsPerRate * rate);

        for (juce::int64 done = 0, block = 0; done < segmentSamples; ++block)
        {
            const int n = options.fixedBlockSize > 0 ? options.fixedBlockSize : detail::blockSizeFor (random, (int) block);
            buffer.setSize (channels, n, false, false, true);
            buffer.clear();
            midi.clear();
            detail::addMusic (random, midi, n, held);

            if (options.randomiseParameters)
                for (auto* parameter : parameters)
                    parameter->setValueNotifyingHost (random.nextFloat());
            if (random.nextFloat() < 0.02f)
            {
                playHead.playing = ! playHead.playing;
                playHead.bpm = 40.0 + 200.0 * random.nextDouble();
            }

            const bool growth = n > largestSincePrepare;
            largestSincePrepare = juce::jmax (largestSincePrepare, n);
            const auto mallocsBefore = options.mallocsOnThisThread != nullptr ? options.mallocsOnThisThread() : 0;
            std::size_t allocations = 0;
            {
                AllocationCounter::Scope scope;
                processor.processBlock (buffer, midi);
                allocations = scope.count();
            }
            const auto mallocs = options.mallocsOnThisThread != nullptr ? options.mallocsOnThisThread() - mallocsBefore : 0;

            outcome.allocations += allocations;
            outcome.mallocs += mallocs;
            if (growth)
            {
                outcome.allocationsInGrowthBlocks += allocations;
                outcome.mallocsInGrowthBlocks += mallocs;
            }
            if (allocations + mallocs > 0)
            {
                ++outcome.blocksThatAllocated;
                if (! growth && ++outcome.steadyBlocksThatAllocated == 1)
                    outcome.firstSteadyAllocation = juce::String (allocations) + " new, " + juce::String (mallocs)
                                                    + " malloc in a block of " + juce::String (n) + " at "
                                                    + juce::String (rate) + " Hz";
            }

            bool bad = false;
            for (int c = 0; c < 2 && c < buffer.getNumChannels(); ++c)
            {
                const auto* data = buffer.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                {
                    const float x = data[i];
                    if (! std::isfinite (x) || std::abs (x) > 1.0f)
                    {
                        if (! bad && outcome.firstProblem.isEmpty())
                            outcome.firstProblem = "sample " + juce::String (x) + " in a block of " + juce::String (n)
                                                   + " at " + juce::String (rate) + " Hz";
                        bad = true;
                        continue;
                    }
                    outcome.peak = std::max (outcome.peak, std::abs (x));
                    outcome.sumOfSquares += (double) x * x;
                }
            }
            outcome.badBlocks += bad ? 1 : 0;
            ++outcome.blocks;
            outcome.samples += n;
            done += n;
            playHead.advance (n, rate);
        }
    }
    processor.setPlayHead (nullptr);
    return outcome;
}
} // namespace StressRun
