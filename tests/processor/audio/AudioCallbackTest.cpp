#include "common/ProcessorFixture.h"
#include "common/AllocationCounter.h"
#include "processor/audio/CodePages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

using ProcessorFixture::setAllToDefaults;
using ProcessorFixture::setParameter;

namespace
{
using Bytes = std::vector<juce::uint8>;

struct StubPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! available)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (ppq)
            info.setPpqPosition (*ppq);
        info.setIsPlaying (playing);
        return info;
    }

    bool available = true;
    std::optional<double> bpm = 120.0;
    std::optional<double> ppq = 0.0;
    bool playing = false;
};

// A fresh processor at defaults, every section over the whole keyboard, prepared at 48 kHz and
// past the panic its construction raises.
std::unique_ptr<TeskProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512)
{
    auto processor = std::make_unique<TeskProcessor>();
    setAllToDefaults (*processor);
    for (const char* id : { "org_lo", "str_lo", "syn_lo" })
        setParameter (*processor, id, 0);
    for (const char* id : { "org_hi", "str_hi", "syn_hi" })
        setParameter (*processor, id, 127);
    processor->prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    return processor;
}

bool keyHeld (const TeskProcessor& p, int note)
{
    return (p.engine.heldKeys[(size_t) (note / 32)].load() >> (note % 32)) & 1u;
}

bool anyKeyHeld (const TeskProcessor& p)
{
    for (const auto& word : p.engine.heldKeys)
        if (word.load() != 0)
            return true;
    return false;
}

const SynthVoice* voiceFor (const TeskProcessor& p, int note)
{
    for (const auto& voice : p.engine.synthVoices)
        if (voice.active && voice.note == note)
            return &voice;
    return nullptr;
}

juce::MidiBuffer midiOf (const std::vector<std::pair<Bytes, int>>& events)
{
    juce::MidiBuffer midi;
    for (const auto& [bytes, position] : events)
        midi.addEvent (bytes.data(), (int) bytes.size(), position);
    return midi;
}

void process (TeskProcessor& p, juce::AudioBuffer<float>& buffer, const std::vector<std::pair<Bytes, int>>& events = {})
{
    auto midi = midiOf (events);
    p.processBlock (buffer, midi);
}

bool allFiniteWithinFullScale (const juce::AudioBuffer<float>& buffer, int channels)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! (std::abs (buffer.getSample (c, i)) <= 1.0f))
                return false;
    return true;
}

// Syncs the strings filter LFO to one bar (four beats); returns how far it moves in a block of
// 512 samples at 120 beats per minute and 48 kHz.
float syncStringsLfoToTheBar (TeskProcessor& p)
{
    setParameter (p, "str_flfosync", 1);
    setParameter (p, "str_flfodiv", 2);
    return 512.0f * (120.0f / 60.0f / 4.0f) / 48000.0f;
}

// Whether the block is heard at all: a muted engine is finite and within full scale too.
bool audible (const juce::AudioBuffer<float>& buffer, int channels)
{
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
    return peak > 1.0e-3f;   // -60 dBFS
}

bool allReleasing (const TeskProcessor& p, std::initializer_list<int> notes)
{
    for (int note : notes)
    {
        const auto& key = p.engine.keyVoices[(size_t) note];
        if (key.organActive || key.stringsActive || key.organEnvelope.state != Envelope::releasing
            || key.stringsEnvelope.state != Envelope::releasing)
            return false;
    }
    for (const auto& voice : p.engine.synthVoices)
        if (voice.active && (voice.gate || voice.ampEnvelope.state != Envelope::releasing))
            return false;
    return true;
}
} // namespace

TEST (AudioCallback, ReportsTheLimiterWindowAsLatency)
{
    struct Case { double rate; int latency; };
    for (const auto& c : { Case { 44100.0, 66 }, { 48000.0, 72 }, { 96000.0, 144 } })
    {
        TeskProcessor processor;
        processor.prepareToPlay (c.rate, 16);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ (processor.monoScratch.getNumChannels(), 2);
        EXPECT_EQ (processor.monoScratch.getNumSamples(), 64);
    }
}

#if defined(__linux__)
// The first block after a prepare finds every page of the instrument's code mapped: none of it
// stops the audio thread on a fault for code that has not run yet (the system's page map tells,
// page by page, whether a page is in the process).
TEST (AudioCallback, PrepareMapsEveryPageOfCodeBeforeTheFirstBlock)
{
    CodeSegment segments[8];
    const int count = ownCodeSegments (segments, 8);
    ASSERT_GT (count, 0);

    TeskProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::FILE* pageMap = std::fopen ("/proc/self/pagemap", "rb");
    ASSERT_NE (pageMap, nullptr);
    const std::uintptr_t page = 4096;
    long pages = 0, absent = 0;
    for (int s = 0; s < count; ++s)
    {
        for (auto at = segments[s].start & ~(page - 1); at < segments[s].end; at += page)
        {
            std::uint64_t entry = 0;
            const bool read = std::fseek (pageMap, (long) (at / page * sizeof entry), SEEK_SET) == 0
                              && std::fread (&entry, sizeof entry, 1, pageMap) == 1;
            ++pages;
            absent += read && (entry >> 63) != 0 ? 0 : 1;
        }
    }
    std::fclose (pageMap);
    EXPECT_GT (pages, 100);
    EXPECT_EQ (absent, 0) << "of " << pages << " pages of code";
}
#endif

TEST (AudioCallback, UnusableRateOrBlockSizeIsNotTakenAtItsWord)
{
    // Played at the previous rate the output would be at the wrong pitch (at 800 kHz after
    // 48 kHz, more than four octaves low): the instrument is silent and reports no latency until
    // the host asks for a rate it can run.
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 256);
    for (double rate : { 0.0, -44100.0, std::nan (""), HUGE_VAL, 800000.0, 999.0 })
    {
        p->prepareToPlay (48000.0, 512);
        process (*p, buffer, { { { 0x90, 60, 100 }, 0 } });
        ASSERT_TRUE (audible (buffer, 2)) << rate;

        p->prepareToPlay (rate, 512);
        EXPECT_EQ (p->getLatencySamples(), 0) << rate;
        for (int block = 0; block < 3; ++block)
        {
            juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, buffer.getNumSamples());
            process (*p, buffer, { { { 0x90, 64, 100 }, 0 } });
            EXPECT_EQ (buffer.getMagnitude (0, buffer.getNumSamples()), 0.0f) << rate;
        }

        p->prepareToPlay (44100.0, 512);
        EXPECT_EQ (p->getLatencySamples(), 66) << rate;
        EXPECT_EQ (p->engine.sampleRate, 44100.0) << rate;
        process (*p, buffer, { { { 0x90, 67, 100 }, 0 } });
        EXPECT_TRUE (allFiniteWithinFullScale (buffer, 2)) << rate;
        EXPECT_TRUE (audible (buffer, 2)) << rate;
    }

    // Nor is an absurd block size taken at its word.
    p->prepareToPlay (48000.0, std::numeric_limits<int>::max());
    process (*p, buffer);
    EXPECT_TRUE (allFiniteWithinFullScale (buffer, 2));
}

TEST (AudioCallback, BlockBeforeAnyPrepareIsSilent)
{
    TeskProcessor processor;
    juce::AudioBuffer<float> buffer (2, 300);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, 300);
    process (processor, buffer, { { { 0x90, 60, 100 }, 0 } });
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f);
}

TEST (AudioCallback, EveryBlockShapeRunsClean)
{
    struct Case { int samples; int channels; };
    for (const auto& c : { Case { 0, 2 }, { 1, 2 }, { 17, 2 }, { 4096, 2 }, { 512, 1 }, { 1, 1 }, { 512, 0 }, { 300, 6 } })
    {
        auto p = makeProcessor (48000.0, 256);
        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        for (int block = 0; block < 12; ++block)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, c.samples);
            std::vector<std::pair<Bytes, int>> events;
            if (block == 0)
                for (int note : { 36, 48, 60, 64, 67, 72 })
                    events.push_back ({ { 0x90, (juce::uint8) note, 110 }, 0 });
            if (block == 8)
                events.push_back ({ { 0xb0, 123, 0 }, c.samples / 2 });
            process (*p, buffer, events);

            ASSERT_TRUE (allFiniteWithinFullScale (buffer, std::min (c.channels, 2))) << c.samples << "x" << c.channels;
            // The chord sounds once the look-ahead has passed, until all notes off.
            if (c.channels > 0 && (block + 1) * c.samples >= 512 && block < 8)
            {
                EXPECT_TRUE (audible (buffer, std::min (c.channels, 2))) << c.samples << "x" << c.channels << " block " << block;
            }
            for (int ch = 2; ch < c.channels; ++ch)
                for (int i = 0; i < c.samples; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "channel " << ch;
        }
        EXPECT_GE (p->monoScratch.getNumSamples(), c.samples);
    }
}

TEST (AudioCallback, MonoOutputCarriesHalfTheSumOfBothSides)
{
    auto stereo = makeProcessor();
    auto mono = makeProcessor();
    juce::AudioBuffer<float> two (2, 480), one (1, 480);
    double energy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        std::vector<std::pair<Bytes, int>> events;
        if (block == 0)
            events = { { { 0x90, 48, 120 }, 0 }, { { 0x90, 60, 120 }, 17 }, { { 0x90, 76, 100 }, 300 } };
        if (block == 12)
            events = { { { 0x80, 60, 0 }, 5 } };
        process (*stereo, two, events);
        process (*mono, one, events);
        for (int i = 0; i < 480; ++i)
        {
            const float expected = 0.5f * (two.getSample (0, i) + two.getSample (1, i));
            ASSERT_NEAR (one.getSample (0, i), expected, 1e-6f) << block << " " << i;
            energy += (double) expected * expected;
        }
    }
    EXPECT_GT (energy, 0.0);
}

TEST (AudioCallback, BufferWithoutChannelsStillAdvancesTheVoices)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> none (0, 4800);
    process (*p, none, { { { 0x90, 60, 100 }, 0 } });
    EXPECT_EQ (p->engine.keyVoices[60].organEnvelope.state, Envelope::sustaining);   // 0.1 s on
    process (*p, none, { { { 0x80, 60, 0 }, 0 } });
    EXPECT_EQ (p->engine.keyVoices[60].organEnvelope.state, Envelope::idle);
}

TEST (AudioCallback, MidiDispatch)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> messages;
        std::function<void (const TeskProcessor&)> check;
    };
    const Case cases[] = {
        { "NoteOnOnAnyChannel", { { 0x9f, 60, 100 } },
          [] (auto& p) { EXPECT_TRUE (keyHeld (p, 60)); ASSERT_NE (voiceFor (p, 60), nullptr);
                         EXPECT_FLOAT_EQ (voiceFor (p, 60)->velocity, 100.0f / 127.0f); } },
        { "VelocityZeroIsNoteOff", { { 0x90, 60, 100 }, { 0x90, 60, 0 } },
          [] (auto& p) { EXPECT_FALSE (keyHeld (p, 60)); EXPECT_FALSE (p.engine.keyVoices[60].organActive); } },
        { "NoteOffWithAnyVelocity", { { 0x90, 60, 100 }, { 0x85, 60, 127 } },
          [] (auto& p) { EXPECT_FALSE (keyHeld (p, 60)); EXPECT_FALSE (voiceFor (p, 60)->gate); } },
        { "ShortNoteOnIgnored", { { 0x90, 60 } }, [] (auto& p) { EXPECT_FALSE (anyKeyHeld (p)); } },
        { "ShortNoteOffIgnored", { { 0x90, 60, 100 }, { 0x80, 60 } }, [] (auto& p) { EXPECT_TRUE (keyHeld (p, 60)); } },
        { "DataBytesReadAsSevenBits", { { 0x90, 0xbc, 0xe4 } },
          [] (auto& p) { EXPECT_TRUE (keyHeld (p, 60)); EXPECT_FLOAT_EQ (voiceFor (p, 60)->velocity, 100.0f / 127.0f); } },
        { "DataBytesWithoutStatusIgnored", { { 0x3c, 0x64, 0x40 } }, [] (auto& p) { EXPECT_FALSE (anyKeyHeld (p)); } },
        { "PedalAt64Engages", { { 0xb0, 64, 64 } }, [] (auto& p) { EXPECT_TRUE (p.engine.sustainHeld); } },
        { "PedalAt63Releases", { { 0xb0, 64, 127 }, { 0xb0, 64, 63 } }, [] (auto& p) { EXPECT_FALSE (p.engine.sustainHeld); } },
        { "ShortControllerIgnored", { { 0xb0, 64, 127 }, { 0xb0, 64 } }, [] (auto& p) { EXPECT_TRUE (p.engine.sustainHeld); } },
        { "AllNotesOff", { { 0x90, 60, 100 }, { 0xb0, 64, 127 }, { 0xb3, 123, 0 } },
          [] (auto& p) { EXPECT_FALSE (anyKeyHeld (p)); EXPECT_FALSE (p.engine.sustainHeld); EXPECT_TRUE (allReleasing (p, { 60 })); } },
        { "AllSoundOff", { { 0x90, 60, 100 }, { 0xb0, 64, 127 }, { 0xb0, 120, 0 } },
          [] (auto& p) { EXPECT_FALSE (anyKeyHeld (p)); EXPECT_FALSE (p.engine.sustainHeld); EXPECT_TRUE (allReleasing (p, { 60 })); } },
        { "PitchWheelBottom", { { 0xe0, 0, 0 } },
          [] (auto& p) { EXPECT_EQ (p.pitchBend, -2.0f); EXPECT_EQ (p.engine.settings.pitchBend, -2.0f); } },
        { "PitchWheelCentre", { { 0xe0, 0, 0 }, { 0xe1, 0, 64 } },
          [] (auto& p) { EXPECT_EQ (p.pitchBend, 0.0f); EXPECT_EQ (p.engine.settings.pitchBend, 0.0f); } },
        { "PitchWheelTop", { { 0xe0, 127, 127 } },
          [] (auto& p) { EXPECT_NEAR (p.pitchBend, 1.99976f, 1e-5f); EXPECT_EQ (p.engine.settings.pitchBend, p.pitchBend); } },
        { "ShortPitchWheelIgnored", { { 0xe0, 127, 127 }, { 0xe0, 0 } }, [] (auto& p) { EXPECT_GT (p.pitchBend, 1.9f); } },
        { "ModWheelBelowTheMiddleChangesNothing", { { 0xb0, 1, 10 }, { 0xb0, 1, 50 } },
          [] (auto& p) { EXPECT_FALSE (p.modWheelSwitch); EXPECT_FALSE (p.engine.settings.sections[0].effects.rotaryFast); } },
        { "ModWheelAt64SwitchesEveryRotaryToFast", { { 0xb0, 1, 50 }, { 0xb0, 1, 64 }, { 0xb0, 1, 127 } },
          [] (auto& p) { EXPECT_TRUE (p.modWheelSwitch);
                         for (auto& s : p.engine.settings.sections) EXPECT_TRUE (s.effects.rotaryFast); } },
        { "OtherMessagesIgnored", { { 0xc0, 5 }, { 0xd0, 40 }, { 0xa0, 60, 40 }, { 0xf8 }, { 0xfe }, { 0xb0, 7, 100 } },
          [] (auto& p) { EXPECT_FALSE (anyKeyHeld (p)); EXPECT_FALSE (p.engine.sustainHeld); EXPECT_EQ (p.pitchBend, 0.0f);
                         EXPECT_EQ (p.engine.voiceCounter, 0u); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor();
        juce::AudioBuffer<float> buffer (2, 512);
        std::vector<std::pair<Bytes, int>> events;
        int position = 0;
        for (const auto& message : c.messages)
            events.push_back ({ message, position += 20 });
        process (*p, buffer, events);
        c.check (*p);
        EXPECT_TRUE (allFiniteWithinFullScale (buffer, 2));
    }
}

TEST (AudioCallback, RendersUpToEachEventPosition)
{
    // The organ's percussion window (30 ms) starts at the note and counts down by what is rendered
    // after it; a slow synth attack rises by one step per sample after its note.
    struct Case { int position; int window; int attackSamples; };
    for (const auto& c : { Case { 100, 1440 - 412, 412 }, { 0, 1440 - 512, 512 }, { 511, 1440 - 1, 1 },
                           { 512, 1440, 0 }, { 900, 1440, 0 } })
    {
        auto p = makeProcessor();
        setParameter (*p, "syn_a", 1.0f);
        juce::AudioBuffer<float> buffer (2, 512);
        process (*p, buffer, { { { 0x90, 60, 100 }, c.position } });
        EXPECT_EQ (p->engine.percussionWindow, c.window) << c.position;
        ASSERT_NE (voiceFor (*p, 60), nullptr);
        EXPECT_NEAR (voiceFor (*p, 60)->ampEnvelope.value, (float) c.attackSamples / 48000.0f, 1e-6f) << c.position;
    }
}

TEST (AudioCallback, SyncedLfosLockToTheHostBeatWhilePlaying)
{
    auto p = makeProcessor();
    StubPlayHead head;
    p->setPlayHead (&head);
    const float advance = syncStringsLfoToTheBar (*p);
    juce::AudioBuffer<float> buffer (2, 512);
    auto& phase = p->engine.chains[1].lfoPhase;

    head.playing = true;
    head.ppq = 6.5;
    process (*p, buffer);
    EXPECT_NEAR (phase, 0.625f + advance, 1e-5f);

    // Stopped: no re-lock, the LFO runs on from where it is.
    head.playing = false;
    head.ppq = 0.0;
    const float before = phase;
    process (*p, buffer);
    EXPECT_NEAR (phase, before + advance, 1e-5f);

    // A position before the start (pre-roll) locks like any other.
    head.playing = true;
    head.ppq = -1.5;
    process (*p, buffer);
    EXPECT_NEAR (phase, 0.625f + advance, 1e-5f);

    // A bend rebuilds the snapshot mid-block; the position and transport stay this block's.
    head.ppq = 6.5;
    process (*p, buffer, { { { 0xe0, 0, 80 }, 200 } });
    EXPECT_EQ (p->engine.settings.ppqPosition, 6.5);
    EXPECT_TRUE (p->engine.settings.isPlaying);
    EXPECT_NE (p->engine.settings.pitchBend, 0.0f);

    struct Case { std::optional<double> bpm; std::optional<double> ppq; bool available; double tempo; double position; };
    const double nan = std::nan ("");
    for (const auto& c : { Case { nan, 6.5, true, 120.0, 6.5 }, { -90.0, 6.5, true, 120.0, 6.5 }, { 0.0, 6.5, true, 120.0, 6.5 },
                           { HUGE_VAL, 6.5, true, 120.0, 6.5 }, { 140.0, nan, true, 140.0, 0.0 },
                           { 140.0, -HUGE_VAL, true, 140.0, 0.0 }, { std::nullopt, 2.0, true, 120.0, 2.0 },
                           { 90.0, std::nullopt, true, 90.0, 0.0 }, { 90.0, 2.0, false, 120.0, 0.0 } })
    {
        head.bpm = c.bpm;
        head.ppq = c.ppq;
        head.available = c.available;
        process (*p, buffer, { { { 0x90, 64, 100 }, 10 } });
        EXPECT_EQ (p->engine.settings.tempo, c.tempo);
        EXPECT_EQ (p->engine.settings.ppqPosition, c.position);
        EXPECT_TRUE (std::isfinite (phase));
        EXPECT_TRUE (allFiniteWithinFullScale (buffer, 2));
        EXPECT_TRUE (audible (buffer, 2));
    }
    p->setPlayHead (nullptr);
}

TEST (AudioCallback, PanicReleasesEveryVoiceAtTheNextBlock)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 512);
    process (*p, buffer, { { { 0x90, 48, 100 }, 0 }, { { 0x90, 60, 100 }, 0 }, { { 0xb0, 64, 127 }, 0 },
                           { { 0xe0, 0, 0 }, 0 }, { { 0xb0, 1, 127 }, 0 } });
    ASSERT_TRUE (keyHeld (*p, 48));

    p->panicRequested = true;
    process (*p, buffer);
    EXPECT_FALSE (p->panicRequested.load());
    EXPECT_TRUE (allReleasing (*p, { 48, 60 }));
    EXPECT_FALSE (anyKeyHeld (*p));
    EXPECT_FALSE (p->engine.sustainHeld);
    EXPECT_EQ (p->pitchBend, -2.0f);   // the wheels are the player's, not the panic's
    EXPECT_TRUE (p->modWheelSwitch);
}

TEST (AudioCallback, KeyboardNotesJoinTheBlock)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 256);
    p->keyboardState.noteOn (1, 64, 0.9f);
    process (*p, buffer);
    EXPECT_TRUE (keyHeld (*p, 64));
    EXPECT_NE (voiceFor (*p, 64), nullptr);
    EXPECT_TRUE (p->keyboardState.isNoteOn (1, 64));

    juce::AudioBuffer<float> empty (2, 0);
    p->keyboardState.noteOff (1, 64, 0.0f);
    process (*p, empty);
    EXPECT_FALSE (keyHeld (*p, 64));
}

TEST (AudioCallback, OnlyAStereoOutputIsSupported)
{
    TeskProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout));
    EXPECT_FALSE (processor.isBusesLayoutSupported ({}));
}

TEST (AudioCallback, SteadyStateProcessingAllocatesNothing)
{
    auto p = makeProcessor();
    StubPlayHead head;
    head.playing = true;
    p->setPlayHead (&head);
    setParameter (*p, "org_flfosync", 1);

    std::vector<juce::MidiBuffer> blocks;
    for (int b = 0; b < 48; ++b)
    {
        std::vector<std::pair<Bytes, int>> events;
        const auto note = (juce::uint8) (36 + (b * 7) % 48);
        events.push_back ({ { 0x90, note, 100 }, (b * 37) % 512 });
        events.push_back ({ { 0xe0, (juce::uint8) (b * 5 % 128), (juce::uint8) (b * 3 % 128) }, (b * 91) % 512 });
        events.push_back ({ { 0xb0, 64, (juce::uint8) (b % 4 < 2 ? 127 : 0) }, (b * 13) % 512 });
        events.push_back ({ { 0xb0, 1, (juce::uint8) (b % 6 < 3 ? 100 : 0) }, 300 });
        if (b % 3 == 2)
            events.push_back ({ { 0x80, (juce::uint8) (36 + ((b - 2) * 7) % 48), 0 }, 400 });
        if (b % 16 == 15)
            events.push_back ({ { 0xb0, 123, 0 }, 500 });
        blocks.push_back (midiOf (events));
    }
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 8; ++b)
        p->processBlock (buffer, blocks[(size_t) b]);

    AllocationCounter::Scope scope;
    for (size_t b = 8; b < blocks.size(); ++b)
    {
        head.ppq = (double) b * 0.5;
        p->processBlock (buffer, blocks[b]);
    }
    EXPECT_EQ (scope.count(), 0u);
    p->setPlayHead (nullptr);
}

// A host that plays without a usable beat position: the synced LFOs run free at their synced
// rate instead of freezing at phase 0.
TEST (AudioCallback, SyncedLfosRunFreeWhenThePlayingHostGivesNoPosition)
{
    const double nan = std::nan ("");
    for (const auto& ppq : { std::optional<double> {}, std::optional<double> { nan }, std::optional<double> { HUGE_VAL } })
    {
        auto p = makeProcessor();
        StubPlayHead head;
        head.playing = true;
        head.ppq = ppq;
        p->setPlayHead (&head);
        const float advance = syncStringsLfoToTheBar (*p);
        juce::AudioBuffer<float> buffer (2, 512);
        auto& phase = p->engine.chains[1].lfoPhase;

        process (*p, buffer);
        const float start = phase;
        for (int b = 1; b <= 8; ++b)
        {
            process (*p, buffer);
            EXPECT_NEAR (phase, start + (float) b * advance, 1e-4f) << b;
        }
        p->setPlayHead (nullptr);
    }
}

// The engine and every effect run at one rate: a rate the effects cannot run is refused by the
// engine as a whole, and the latency is always the limiter window of the rate the engine runs at.
TEST (AudioCallback, OneSampleRateRangeForEngineEffectsAndLatency)
{
    // A rate outside the range leaves the engine at the previous one, silent (see above).
    struct Case { double rate; double runsAt; int latency; };
    for (const auto& c : { Case { 768000.0, 768000.0, 1152 }, { 800000.0, 48000.0, 0 }, { 1.0e6, 48000.0, 0 },
                           { 1000.0, 1000.0, 8 }, { 999.0, 48000.0, 0 }, { 500.0, 48000.0, 0 } })
    {
        TeskProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.prepareToPlay (c.rate, 512);
        EXPECT_EQ (p.engine.sampleRate, c.runsAt) << c.rate;
        EXPECT_EQ (p.engine.echo.sampleRate, c.runsAt) << c.rate;
        EXPECT_EQ (p.engine.reverb.sampleRate, c.runsAt) << c.rate;
        EXPECT_EQ (p.engine.chains[0].rotary.sampleRate, (float) c.runsAt) << c.rate;
        EXPECT_EQ (p.getLatencySamples(), c.latency) << c.rate;
    }
}

// The engine plays from a snapshot of the parameters that is built again only when something it
// is built from has moved. A change set between two blocks, as a host's automation or the editor
// sets one, or a patch chosen there, is heard in the very next block: beside a twin that was left
// alone, that block differs, and by the measure the change makes.
TEST (AudioCallback, ParameterChangeIsHeardInTheNextBlock)
{
    struct Case
    {
        const char* name;
        std::function<void (TeskProcessor&)> change;
        double levelRatioAtMost;   // next block's level over the twin's; 0 = only "differs"
    };
    const Case cases[] = {
        { "MasterVolumeDown", [] (auto& p) { setParameter (p, "mst_volume", 0.1f); }, 0.5 },
        { "SectionLevelsDown", [] (auto& p) { for (const char* id : { "org_level", "str_level", "syn_level" })
                                                  setParameter (p, id, 0.0f); }, 0.5 },
        { "AmpChosen", [] (auto& p) { for (const char* id : { "org_slot3", "str_slot3", "syn_slot3" })
                                          setParameter (p, id, 8); }, 0.0 },
        { "FilterClosed", [] (auto& p) { setParameter (p, "syn_cutoff", 20.0f); }, 0.0 },
        { "DrawbarPulledOut", [] (auto& p) { setParameter (p, "org_bar5", 8); }, 0.0 },
        { "PatchChosen", [] (auto& p) { p.selectPatch (5); }, 0.0 },
    };

    const auto level = [] (const juce::AudioBuffer<float>& b) { return b.getRMSLevel (0, 0, b.getNumSamples()); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto changed = makeProcessor (48000.0, 64);
        auto twin = makeProcessor (48000.0, 64);
        juce::AudioBuffer<float> a (2, 64), b (2, 64);
        const std::vector<std::pair<Bytes, int>> chord { { { 0x90, 48, 100 }, 0 }, { { 0x90, 60, 100 }, 0 },
                                                        { { 0x90, 67, 100 }, 0 } };
        // Half a second in, past the look-ahead and the attacks, several blocks at rest.
        for (int block = 0; block < 375; ++block)
        {
            process (*changed, a, block == 0 ? chord : std::vector<std::pair<Bytes, int>> {});
            process (*twin, b, block == 0 ? chord : std::vector<std::pair<Bytes, int>> {});
        }
        ASSERT_TRUE (audible (a, 2));

        c.change (*changed);
        // The limiter delays the output by its window (72 samples here): the block after the
        // change shows it only at its end, so two blocks are compared.
        float difference = 0.0f;
        double changedLevel = 0.0, twinLevel = 0.0;
        for (int block = 0; block < 2; ++block)
        {
            process (*changed, a);
            process (*twin, b);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    difference = std::max (difference, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
            changedLevel = level (a);
            twinLevel = level (b);
        }
        EXPECT_GT (difference, 1.0e-4f);
        if (c.levelRatioAtMost > 0.0)
        {
            EXPECT_LT (changedLevel, c.levelRatioAtMost * twinLevel);
        }
    }
}

// The counts the block-times bench sets beside a long block tell what each block did, and only it:
// seventeen keys start an organ and a strings voice each and a synth voice each, the seventeenth
// taking the oldest of sixteen; a block after it did nothing; the tails die away into sleep, the
// master lines are then cleared, and a moved parameter rebuilds the settings in the next block.
TEST (AudioCallback, EveryBlockCountsWhatTheEngineDidInIt)
{
    auto processor = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 512);
    std::vector<std::pair<Bytes, int>> chord, release;
    for (int note = 40; note < 57; ++note)
    {
        chord.push_back ({ { 0x90, (juce::uint8) note, 100 }, 0 });
        release.push_back ({ { 0x80, (juce::uint8) note, 0 }, 0 });
    }

    process (*processor, buffer, chord);
    const auto struck = processor->engine.events;
    EXPECT_EQ (struck.keysStarted, 34);
    EXPECT_EQ (struck.synthStarted, 17);
    EXPECT_EQ (struck.synthStolen, 1);
    EXPECT_EQ (struck.chainsWoke, 3);
    EXPECT_EQ (struck.chainsSlept, 0);
    EXPECT_EQ (struck.settingsBuilt, 0);

    process (*processor, buffer);
    const auto held = processor->engine.events;
    EXPECT_EQ (held.keysStarted + held.synthStarted + held.chainsWoke + held.mastersWoke + held.settingsBuilt, 0);

    process (*processor, buffer, release);
    BlockEvents tails;
    for (int block = 0; block < 20 * 48000 / 512; ++block)
    {
        process (*processor, buffer);
        const auto& e = processor->engine.events;
        tails.chainsSlept += e.chainsSlept;
        tails.mastersSlept += e.mastersSlept;
        tails.lineSamplesCleared += e.lineSamplesCleared;
    }
    EXPECT_EQ (tails.chainsSlept, 3);
    EXPECT_EQ (tails.mastersSlept, 2);
    // Both echo lines and the reverb's pre-delay and eight lines, once each.
    const auto& master = processor->engine;
    int lineSamples = master.echo.leftLine.capacity() + master.echo.rightLine.capacity() + master.reverb.preDelay.capacity();
    for (const auto& line : master.reverb.lines)
        lineSamples += line.capacity();
    EXPECT_EQ (tails.lineSamplesCleared, lineSamples);

    setParameter (*processor, "mst_volume", 0.5f);
    process (*processor, buffer);
    EXPECT_EQ (processor->engine.events.settingsBuilt, 1);
}
