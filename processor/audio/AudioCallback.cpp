#include "processor/TeskProcessor.h"
#include "processor/audio/CodePages.h"

#include "engine/EngineSettings.h"
#include "engine/dsp/ExactCompare.h"

#include <cmath>

namespace
{
// What the host says about time for the current block, already made safe to use.
struct BlockPosition
{
    double tempo = 120.0;
    double ppqPosition = 0.0;
    bool hasBeatPosition = false;   // the host gave a usable position in beats
    bool isPlaying = false;
};

BlockPosition readHostPosition (juce::AudioPlayHead* playHead)
{
    BlockPosition block;
    if (playHead != nullptr)
    {
        if (const auto position = playHead->getPosition())
        {
            if (const auto bpm = position->getBpm())
                block.tempo = *bpm;
            if (const auto ppq = position->getPpqPosition())
            {
                block.ppqPosition = *ppq;
                block.hasBeatPosition = true;
            }
            block.isPlaying = position->getIsPlaying();
        }
    }

    // A host may hand over anything: a tempo must be a finite positive number, a position finite.
    if (! (std::isfinite (block.tempo) && block.tempo > 0.0))
        block.tempo = 120.0;
    if (! std::isfinite (block.ppqPosition))
    {
        block.ppqPosition = 0.0;
        block.hasBeatPosition = false;
    }
    return block;
}

// A fresh snapshot into the engine; the host's position and transport stay this block's.
void refreshSettings (TeskProcessor& processor, const BlockPosition& block)
{
    auto& source = processor.snapshotSource;
    // Read before the values: a change that lands while they are read moves the count again.
    source.changes = processor.parameterChanges.load (std::memory_order_acquire);
    source.tempo = block.tempo;
    source.built = true;

    ++processor.engine.events.settingsBuilt;
    auto& settings = processor.engine.settings;
    settings = processor.buildSettings (block.tempo, processor.pitchBend);
    settings.ppqPosition = block.ppqPosition;
    settings.isPlaying = block.isPlaying;
}

// At rest nothing the snapshot is built from moves, and reading every parameter again each block
// would be most of what an idle block costs; only the host's position is this block's.
void refreshSettingsIfStale (TeskProcessor& processor, const BlockPosition& block)
{
    const auto& source = processor.snapshotSource;
    if (! source.built
        || source.changes != processor.parameterChanges.load (std::memory_order_acquire)
        || ! exactlyEqual (source.tempo, block.tempo))
    {
        refreshSettings (processor, block);
        return;
    }

    processor.engine.settings.ppqPosition = block.ppqPosition;
    processor.engine.settings.isPlaying = block.isPlaying;
}

// Re-locks the tempo-synced filter LFOs to the host's beat.
void alignSyncedLfos (Engine& engine, const BlockPosition& block)
{
    for (int s = 0; s < EngineSection::count; ++s)
    {
        const auto& section = engine.settings.sections[(size_t) s];
        if (! section.flfosync)
            continue;
        const double beats = block.ppqPosition / (double) section.divisionBeats;
        const float phase = (float) (beats - std::floor (beats));
        engine.chains[(size_t) s].lfoPhase = phase < 1.0f ? phase : 0.0f;
    }
}

// The one check every MIDI message passes: channel voice messages that carry two data bytes are
// taken only when both are present, and their data bytes are read as seven bits.
void applyMidiEvent (TeskProcessor& processor, const juce::uint8* data, int size, const BlockPosition& block)
{
    if (data == nullptr || size < 3)
        return;

    const int status = data[0];
    const int type = status & 0xf0;
    const int first = data[1] & 0x7f;
    const int second = data[2] & 0x7f;
    auto& engine = processor.engine;

    switch (type)
    {
        case 0x90:
            if (second > 0)
                engine.noteOn (first, (float) second / 127.0f);
            else
                engine.noteOff (first);
            break;

        case 0x80:
            engine.noteOff (first);
            break;

        case 0xb0:
            if (first == 64)
            {
                engine.setSustain (second >= 64);
            }
            else if (first == 123 || first == 120)
            {
                engine.allNotesOff();
            }
            else if (first == 1)
            {
                const bool on = second > 63;
                if (on != processor.modWheelSwitch)
                {
                    processor.modWheelSwitch = on;
                    refreshSettings (processor, block);
                }
            }
            break;

        case 0xe0:
            processor.pitchBend = (float) ((second * 128 + first) - 8192) / 8192.0f * 2.0f;
            refreshSettings (processor, block);
            break;

        default:
            break;   // other channel messages, and everything below 0x80 or from 0xf0 on
    }
}
} // namespace

void TeskProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const int size = juce::jmax (64, maximumBlockSize);
    // The engine refuses a rate it cannot run and stays at the previous one; rendered at that
    // rate the output would play at the wrong pitch and the latency would be wrong, so the
    // instrument stays silent and reports none until the host asks for a rate it can run.
    sampleRateUsable = SampleRates::isUsable (sampleRate);
    if (! sampleRateUsable)
    {
        setLatencySamples (0);
        return;
    }
    engine.prepare (sampleRate, size);
    mapOwnCodePages();
    snapshotSource.built = false;
    // An absurd announced size is not taken at its word; a block that large still grows the scratch.
    const int scratchSize = juce::jmin (size, Engine::maximumBlockSize);
    if (monoScratch.getNumChannels() != 2 || monoScratch.getNumSamples() != scratchSize)
        monoScratch.setSize (2, scratchSize);
    setLatencySamples (engine.limiter.window);
}

void TeskProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    engine.events = {};

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // The framework spreads the queued keyboard notes over at least one sample.
    keyboardState.processNextMidiBuffer (midi, 0, juce::jmax (1, n), true);

    if (panicRequested.exchange (false))
        engine.allNotesOff();

    if (! sampleRateUsable)
    {
        buffer.clear();
        return;
    }

    const auto block = readHostPosition (getPlayHead());
    refreshSettingsIfStale (*this, block);

    // Without a usable beat position the synced LFOs run free at their synced rate.
    if (block.isPlaying && block.hasBeatPosition)
        alignSyncedLfos (engine, block);

    if (monoScratch.getNumChannels() < 2 || monoScratch.getNumSamples() < n)
        monoScratch.setSize (2, n, false, false, true);

    // Without a second channel (or any channel) the engine still renders, into the scratch.
    float* left = channels > 0 ? buffer.getWritePointer (0) : monoScratch.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : monoScratch.getWritePointer (1);

    int rendered = 0;
    for (const auto event : midi)
    {
        const int position = juce::jlimit (0, n, event.samplePosition);
        if (position > rendered)
        {
            engine.render (left + rendered, right + rendered, position - rendered);
            rendered = position;
        }
        applyMidiEvent (*this, event.data, event.numBytes, block);
    }
    if (n > rendered)
        engine.render (left + rendered, right + rendered, n - rendered);

    for (int channel = 2; channel < channels; ++channel)
        buffer.clear (channel, 0, n);

    if (channels == 1)
    {
        buffer.addFrom (0, 0, monoScratch, 1, 0, n);
        buffer.applyGain (0.5f);
    }

    lv2Reannouncement.blockRan();
}

bool TeskProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}
