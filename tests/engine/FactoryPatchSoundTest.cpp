#include "common/ProcessorFixture.h"
#include "common/TestSignals.h"
#include "engine/PatchChord.h"
#include "processor/FactoryPatches.h"
#include "processor/TeskProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Runs whole blocks through the processor for the given time; midi goes into the first block.
TestSignals::Bounds play (TeskProcessor& processor, double seconds, juce::MidiBuffer midi = {})
{
    TestSignals::Bounds result;
    juce::AudioBuffer<float> buffer (2, blockSize);
    const int blocks = (int) std::ceil (seconds * rate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        midi.clear();
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                result.include (buffer.getSample (channel, i));
    }
    return result;
}

} // namespace

TEST (FactoryPatchSound, EveryPatchSoundsWithinFullScaleAndFallsSilentAfterItsTail)
{
    ASSERT_EQ (factoryPatches().size(), 32u);
    for (int index = 0; index < 32; ++index)
    {
        const auto name = factoryPatches()[(size_t) index].name;
        auto processor = std::make_unique<TeskProcessor>();
        processor->prepareToPlay (rate, blockSize);
        processor->selectPatch (index);
        play (*processor, 0.05);   // the patch change's panic is honoured

        const auto notes = chordFor (*processor);
        ASSERT_FALSE (notes.empty()) << name;
        juce::MidiBuffer on, off;
        for (int note : notes)
        {
            on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        }

        const auto held = play (*processor, 1.5, on);
        const auto release = play (*processor, 1.0, off);
        play (*processor, 8.0);   // the longest release and the effects' tails
        const auto after = play (*processor, 0.5);

        EXPECT_TRUE (held.finite && release.finite && after.finite) << name;
        EXPECT_LE (std::max (held.peak, release.peak), 1.0f) << name;
        EXPECT_GT (held.peak, 0.01f) << name;
        // Silence: 60 dB below the chord.
        EXPECT_LT (after.peak, std::min (1.0e-3f, held.peak * 1.0e-3f)) << name;

        // Then at rest, once the longest reverb has died away: exact zeros, every chain and the
        // echo and reverb asleep, nothing left running.
        auto atRest = [&processor]
        {
            const auto& e = processor->engine;
            return e.chains[0].asleep && e.chains[1].asleep && e.chains[2].asleep && e.echo.asleep && e.reverb.asleep;
        };
        for (int second = 0; second < 30 && ! atRest(); ++second)
            play (*processor, 1.0);
        EXPECT_TRUE (atRest()) << name;
        EXPECT_EQ (play (*processor, 0.5).peak, 0.0f) << name;
    }
}

// A fresh instance left alone on its default patch does no work but the modulators' phases.
TEST (FactoryPatchSound, TheDefaultPatchRestsAtIdle)
{
    auto processor = std::make_unique<TeskProcessor>();
    processor->prepareToPlay (rate, blockSize);
    const auto idle = play (*processor, 3.0);
    EXPECT_EQ (idle.peak, 0.0f);
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE (processor->engine.chains[(size_t) s].asleep) << "chain " << s;
    EXPECT_TRUE (processor->engine.echo.asleep);
    EXPECT_TRUE (processor->engine.reverb.asleep);
}

// No factory patch carries DC while it plays: not the hard-sync patches, not the organ patches
// through the asymmetric valve drive. Played at half volume, below where the limiter acts (a
// limiter that pulls down the larger peaks of an asymmetric wave shifts its mean itself), and
// measured over eight seconds, so that the slow rotor's 0.65 Hz stays out of the measurement.
TEST (FactoryPatchSound, NoPatchCarriesDc)
{
    for (int index = 0; index < 32; ++index)
    {
        const auto name = factoryPatches()[(size_t) index].name;
        auto processor = std::make_unique<TeskProcessor>();
        processor->prepareToPlay (rate, blockSize);
        processor->selectPatch (index);
        ProcessorFixture::setParameter (*processor, "mst_volume", 0.5f);
        play (*processor, 0.05);

        juce::MidiBuffer on;
        for (int note : chordFor (*processor))
            on.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        play (*processor, 1.0, on);

        std::vector<float> left, right;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer none;
        for (int b = 0; b < (int) (8.0 * rate) / blockSize; ++b)
        {
            processor->processBlock (buffer, none);
            left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
        }
        for (const auto* channel : { &left, &right })
        {
            const double dc = TestSignals::dcOf (*channel, 0, channel->size());
            EXPECT_LT (TestSignals::decibels (dc), -80.0) << name << ": " << TestSignals::decibels (dc) << " dBFS";
        }
    }
}
