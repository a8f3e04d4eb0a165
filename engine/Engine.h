#pragma once

#include "engine/BlockEvents.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/GainRamp.h"
#include "engine/dsp/SampleRates.h"
#include "engine/dsp/Xorshift.h"
#include "engine/EngineSettings.h"
#include "engine/effects/MasterEffects.h"
#include "engine/SectionChain.h"
#include "engine/Voices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The sound engine: per-key organ and strings voices, sixteen synth voices, the three section
// chains, the send buses and the master stage. Everything runs on the audio thread except the
// editor's loads of the published atomics; nothing here locks, and only prepare() allocates.
class Engine
{
public:
    static constexpr int numKeys = 128;
    static constexpr int numSynthVoices = 16;
    static constexpr int subBlockSize = 32;
    static constexpr int numTonewheels = 91;
    static constexpr int numNoteClasses = 12;
    static constexpr int minimumBlockSize = 64;
    // Rendering touches at most one sub-block of every buffer, so larger sizes only cost memory.
    static constexpr int maximumBlockSize = 32768;
    // Rates outside this range (the one every effect runs in) are refused by prepare(), which then
    // leaves the engine as it was.
    static constexpr double minimumSampleRate = SampleRates::minimum;
    static constexpr double maximumSampleRate = SampleRates::maximum;

    Engine();

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    // Sizes everything for a rate (the only allocation) and resets. A rate that is not a finite
    // number from minimumSampleRate to maximumSampleRate changes nothing.
    void prepare (double newSampleRate, int blockSize);
    // Every voice and all audio state back to silence; the held-key mask emptied.
    void reset() noexcept;
    // n samples of final output into both channels; silence until the first prepare().
    void render (float* left, float* right, int n) noexcept;

    // Note handling; note numbers outside 0 .. 127 are ignored.
    void noteOn (int note, float velocity) noexcept;
    void noteOff (int note) noexcept;
    void setSustain (bool on) noexcept;
    void allNotesOff() noexcept;
    // The strings release of one key.
    void releaseKey (int note) noexcept;
    // Starts (or restarts, or steals) a synth voice for the note; returns its index.
    int allocateSynthVoice (int note, float velocity) noexcept;

    // The engine's copy of one section's settings (its filter block from fmode on, among others).
    const SectionSettings& sectionSettings (int section) const noexcept
    {
        return settings.sections[(size_t) (section < 0 ? 0 : (section > 2 ? 2 : section))];
    }

    bool isPrepared() const noexcept { return ! echoSendLeft.empty(); }

    // The generators and the section chain, run once per sub-block of n <= 32 samples.
    void renderOrgan (int n) noexcept;
    void renderStrings (int n) noexcept;
    void renderSynth (int n) noexcept;
    void processSectionChain (int section, int n) noexcept;
    // The DC blockers after the inserts. True when the chain's output is known to be all zeros.
    bool finishSectionChain (int section, int n) noexcept;

    // The engine's one xorshift32 generator: every random draw of the engine and its generators.
    std::uint32_t nextRandom() noexcept
    {
        randomState = xorshiftStep (randomState);
        return randomState;
    }

    // A fresh draw mapped to [0, 1). The largest draws round to 1.0 in single precision; they are
    // held just below it, since a phase of exactly 1 would read past the end of a table.
    float randomUnit() noexcept
    {
        const float u = (float) nextRandom() * (1.0f / 4294967296.0f);
        return u < 1.0f ? u : largestBelowOne;
    }

    static constexpr float largestBelowOne = 0.99999994f;   // 1 - 2^-24

    // Counts of what the current block did, emptied by the processor as each block begins.
    BlockEvents events;

    // Published for the editor (loads only).
    std::array<std::atomic<float>, 3> filterLfoValue {};
    std::atomic<float> peakLeft { 0.0f };
    std::atomic<float> peakRight { 0.0f };
    std::array<std::atomic<std::uint32_t>, 4> heldKeys {};   // bit n % 32 of word n / 32: note n is down

    std::array<KeyVoice, numKeys> keyVoices {};
    int organHeldKeys = 0;
    // False only once a sub-block found no organ key sounding and no key has started since: the
    // next sub-block need not look through every key to find none.
    bool organKeysMaySound = true;
    int stringsHeldKeys = 0;
    int percussionWindow = 0;   // samples during which a further organ key still gets percussion

    std::array<SynthVoice, numSynthVoices> synthVoices {};
    std::uint32_t voiceCounter = 0;
    int panSpreadSign = 1;
    float lastNote = 60.0f;   // glide source

    std::array<SectionChain, EngineSection::count> chains {};

    // Send buses; after the master effects run they hold the echo and reverb returns.
    std::vector<float> echoSendLeft, echoSendRight, reverbSendLeft, reverbSendRight;

    std::array<double, numTonewheels> tonewheelPhase {};
    std::array<double, numTonewheels> tonewheelIncrement {};
    std::array<double, numNoteClasses> stringsMasterPhase {};
    std::array<double, numNoteClasses> stringsMasterIncrement {};
    // Keys whose strings may sound, bit k % 64 of word k / 64: set when a key starts, cleared once
    // a sub-block finds its envelope idle, so that a sub-block looks at the sounding keys alone.
    std::array<std::uint64_t, 2> stringsKeysMaySoundBits { ~std::uint64_t {}, ~std::uint64_t {} };
    DelayLine scannerDelay;
    float scannerPhase = 0.0f;
    int scannerSilentSamples = 0;   // zeros the scanner has taken in, up to its line's length
    std::array<float, 6> modulatorPhase {};
    float vibratoPhase = 0.0f;

    EngineSettings settings;
    double sampleRate = 48000.0;
    std::uint32_t randomState = 0x12345678u;
    bool sustainHeld = false;

    EchoEffect echo;
    ReverbFdn reverb;
    OutputLimiter limiter;

    // The master gains, ramped over a sub-block when they change.
    GainRamp echoReturn, reverbReturn, masterVolume, masterPatchGain;

    // Note-handling steps shared by note-off, pedal up and all-notes-off.
    void releaseOrganKey (KeyVoice& key) noexcept;
    void releaseSynthVoice (SynthVoice& voice) noexcept;
    void startParaphonic (int section) noexcept;
    void endParaphonic (int section) noexcept;
    void advanceFilterLfos (int n) noexcept;
    // The organ's scanner vibrato or chorus over the n samples in the organ chain, in place.
    void runScanner (int n) noexcept;
};
