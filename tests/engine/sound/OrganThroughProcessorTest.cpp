/*
 * Plays MIDI notes through the whole processor and checks the rendered samples: when a note is
 * first heard, how loud the output gets, and how a mono layout relates to a stereo one. Each check
 * compares two processors built alike by makeProcessor and driven through run for the same number
 * of blocks, so a difference in output can only come from the notes or the channel count.
 * Processors carry state from block to block, so every case builds fresh ones.
 */
#include "common/ProcessorFixture.h"
#include "engine/dsp/ExactCompare.h"

#include "processor/TeskProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
enum class Patch { constructed, allDefaults };

// The defaults are set before prepareToPlay, so preparation already sees the patch that will
// sound; `constructed` leaves the parameters as the constructor set them.
std::unique_ptr<TeskProcessor> makeProcessor (Patch patch, double rate, int blockSize)
{
    auto processor = std::make_unique<TeskProcessor>();
    if (patch == Patch::allDefaults)
        ProcessorFixture::setAllToDefaults (*processor);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

// Renders blocks of `channels` channels; `events` go into the first block at their positions.
// Returns the channels one after the other, each as long as every block together.
std::vector<std::vector<float>> run (TeskProcessor& processor, int channels, int blockSize, int blocks,
                                     const std::vector<std::pair<int, juce::MidiMessage>>& events)
{
    std::vector<std::vector<float>> out ((size_t) channels);
    for (int b = 0; b < blocks; ++b)
    {
        // A new AudioBuffer holds undefined samples until cleared. Buffer and MIDI are rebuilt for
        // each block, so only the processor carries anything over.
        juce::AudioBuffer<float> buffer (channels, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        // Positions count from the start of the whole render: 700 with blocks of 256 falls in
        // block 2 at offset 188. An event beyond the last block is never sent.
        for (const auto& [position, message] : events)
            if (position / blockSize == b)
                midi.addEvent (message, position % blockSize);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
    }
    return out;
}
} // namespace

TEST (OrganThroughProcessor, NoteSoundsExactlyOneLimiterWindowAfterItsEventAndStaysInRange)
{
    // The organ's own path adds no delay; a rotary in its slots adds its rotors' doppler delay.
    struct Case { Patch patch; bool rotary; double rate; int blockSize; int notePosition; };
    const Case cases[] = {
        { Patch::allDefaults, false, 48000.0, 480, 31 },
        { Patch::allDefaults, false, 44100.0, 256, 700 },      // the event lies in a later block
        { Patch::allDefaults, false, 96000.0, 1024, 1000 },
        { Patch::constructed, false, 48000.0, 512, 100 },
        { Patch::allDefaults, true, 48000.0, 512, 100 },
        { Patch::constructed, true, 44100.0, 256, 700 },
    };
    for (const auto& c : cases)
    {
        const std::string name = (c.patch == Patch::allDefaults ? "defaults at " : "first patch at ")
                               + std::to_string ((int) c.rate) + (c.rotary ? " with rotary" : " with drive only");
        auto processor = makeProcessor (c.patch, c.rate, c.blockSize);
        auto twin = makeProcessor (c.patch, c.rate, c.blockSize);   // hears no notes
        for (auto* p : { processor.get(), twin.get() })
        {
            // Both processors get the same slots, or the twin would differ before any note. Only
            // slot 2 changes between the cases, 1 for those with the rotary.
            ProcessorFixture::setParameter (*p, "org_slot1", 7);
            ProcessorFixture::setParameter (*p, "org_slot2", c.rotary ? 1 : 0);
            ProcessorFixture::setParameter (*p, "org_slot3", 0);
        }
        // The limiter window is 1.5 ms in whole samples: 72 at 48 kHz, 66 at 44.1 kHz, 144 at 96
        // kHz. The floor of 8 is not reached at these rates.
        const int window = processor->getLatencySamples();
        EXPECT_EQ (window, std::max (8, (int) std::lround (0.0015 * c.rate))) << name;

        // About 1.5 s, rounded down to whole blocks: 66150 / 256 gives 258.
        const int blocks = (int) (1.5 * c.rate) / c.blockSize;
        // This single note alone sets the measured onset. The chord starts 4000 samples later, far
        // beyond the latest onset accepted below.
        std::vector<std::pair<int, juce::MidiMessage>> events { { c.notePosition, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 127) } };
        // A loud chord on top, so the limiter has something to hold.
        for (const int note : { 36, 40, 43, 47, 50, 52, 55, 57, 59, 64, 67, 72, 76, 79, 84, 96 })
            events.push_back ({ c.notePosition + 4000, juce::MidiMessage::noteOn (1, note, (juce::uint8) 127) });
        const auto out = run (*processor, 2, c.blockSize, blocks, events);
        // Both patches put the organ through a drive, whose curve leaves silence a DC of about
        // -100 dB: the note is told apart from a twin that hears nothing.
        const auto quiet = run (*twin, 2, c.blockSize, blocks, {});

        for (size_t channel = 0; channel < 2; ++channel)
        {
            // Stays -1 if the note never changes the output, which fails the onset checks below.
            int first = -1;
            float peak = 0.0f;
            for (int i = 0; i < (int) out[channel].size(); ++i)
            {
                const float x = out[channel][(size_t) i];
                // Must come before the peak: std::max (peak, NaN) returns peak, so a NaN would
                // otherwise go unnoticed.
                ASSERT_TRUE (std::isfinite (x)) << name << " sample " << i;
                peak = std::max (peak, std::abs (x));
                if (first < 0 && ! exactlyEqual (x, quiet[channel][(size_t) i]))
                    first = i;
            }
            if (c.rotary)
            {
                // For the 48 kHz case the onset may lie from 100 + 72 = 172 up to 10 ms later, at
                // 652.
                EXPECT_GE (first, c.notePosition + window) << name << " channel " << channel;
                EXPECT_LE (first, c.notePosition + window + (int) (0.01 * c.rate)) << name << " channel " << channel;
            }
            else
            {
                EXPECT_EQ (first, c.notePosition + window) << name << " channel " << channel;
            }
            EXPECT_LE (peak, 1.0f) << name;
            // Keeps silence from passing the upper bound.
            EXPECT_GT (peak, 0.05f) << name;
        }
    }
}

TEST (OrganThroughProcessor, MonoOutputIsHalfTheSumOfAStereoTwin)
{
    for (const auto patch : { Patch::constructed, Patch::allDefaults })
    {
        auto mono = makeProcessor (patch, 48000.0, 512);
        auto stereo = makeProcessor (patch, 48000.0, 512);
        // The 60 blocks last 30720 samples, so the last note-off at 21000 still leaves a release
        // tail to compare.
        const std::vector<std::pair<int, juce::MidiMessage>> events {
            { 10, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100) },
            { 300, juce::MidiMessage::noteOn (1, 55, (juce::uint8) 90) },
            { 400, juce::MidiMessage::noteOn (1, 67, (juce::uint8) 90) },
            { 1500, juce::MidiMessage::controllerEvent (1, 1, 127) },
            { 9000, juce::MidiMessage::noteOff (1, 48) },
            { 20000, juce::MidiMessage::noteOff (1, 67) },
            { 21000, juce::MidiMessage::noteOff (1, 55) },
        };
        const auto m = run (*mono, 1, 512, 60, events);
        const auto s = run (*stereo, 2, 512, 60, events);

        bool sides = false;
        for (size_t i = 0; i < m[0].size(); ++i)
        {
            // Compared exactly, with no tolerance: halving adds no rounding of its own at normal
            // levels, so the mono path has to form the same sum.
            ASSERT_EQ (m[0][i], 0.5f * (s[0][i] + s[1][i])) << i;
            // With equal channels, a mono output that merely copied one side would pass too. One
            // differing sample in the run is enough.
            sides = sides || ! exactlyEqual (s[0][i], s[1][i]);
        }
        EXPECT_TRUE (sides) << "the twin's channels should differ for the test to mean something";
    }
}
