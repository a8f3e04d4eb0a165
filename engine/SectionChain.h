#pragma once

#include "engine/effects/DriveAmp.h"
#include "engine/EngineSettings.h"
#include "engine/dsp/DcBlocker.h"
#include "engine/dsp/Envelope.h"
#include "engine/dsp/GainRamp.h"
#include "engine/effects/ModulationEffects.h"
#include "engine/dsp/SectionFilter.h"
#include "engine/effects/VoicingEq.h"
#include "engine/effects/VowelFilter.h"

#include <array>
#include <vector>

// Insert-effect types of the slots; any other number is no effect.
namespace EffectType
{
constexpr int none = 0;
constexpr int rotary = 1;
constexpr int ensemble = 2;
constexpr int choir = 3;
constexpr int phaser = 4;
constexpr int chorus = 5;
constexpr int tremolo = 6;
constexpr int drive = 7;
constexpr int amp = 8;
constexpr int count = 9;
}

// Everything a section's signal passes after its voices and before the mix: the two channel
// buffers its render fills, the paraphonic filter with its shared envelope, the strings' voicing EQ
// or vowel filter, and one instance of every insert effect. Also holds the section's filter-LFO
// state, which the engine advances.
struct SectionChain
{
    std::vector<float> left;
    std::vector<float> right;
    std::array<SectionFilter, 2> paraFilter {};   // left, right
    Envelope paraEnvelope;
    int paraHeldKeys = 0;   // keys or notes holding the paraphonic envelope

    RotaryEffect rotary;
    EnsembleEffect ensemble;
    ChoirEffect choir;
    PhaserEffect phaser;
    ChorusEffect chorus;
    TremoloEffect tremolo;
    DriveEffect drive;
    AmpEffect amp;

    VowelFilter vowelFilter;
    VoicingEq voicingEq;

    float lfoPhase = 0.0f;   // cycles, advanced by the engine
    float lfoHeld = 0.0f;    // sample-and-hold value

    // Which effect types ran in the last sub-block: one that enters a slot starts from silence
    // instead of replaying what it held when it last ran.
    bool effectRan[EffectType::count] {};

    // The section's output as the engine mixes it: DC removed after the inserts, then the level
    // and pan gains and the two sends, each ramped over a sub-block when it changes.
    std::array<DcBlocker, 2> dcBlocker {};   // left, right
    GainRamp gainLeft, gainRight, echoSend, reverbSend;

    // A chain whose input and output have been exactly silent long enough sleeps: its filters and
    // effects hold nothing, so while its input stays silent only their oscillators and line
    // positions move on. It starts asleep, since reset leaves nothing sounding.
    bool asleep = true;
    int silentSamples = 0;   // of silent input and silent output, while awake

    // Buffers of blockSize zero samples, every effect and filter set for the rate. Allocates.
    void prepare (double sampleRate, int blockSize);
    // Silences filters, envelope and effects; buffers and coefficients stay.
    void reset() noexcept;
    // Silences the filters and effects only; envelope, oscillators and rotor speeds stay.
    void silenceAudio() noexcept;
};

// Silences the chain's effect of one type; none and unknown types do nothing.
void resetEffect (SectionChain& chain, int type) noexcept;

// Moves the chain's effect of one type on over n samples of silence, as processing them would.
void skipEffect (SectionChain& chain, int type, int n, const EffectSettings& effects) noexcept;

// Runs the chain's effect of one type on n samples in place; none and unknown types do nothing.
void processEffect (SectionChain& chain, int type, float* left, float* right, int n,
                    const EffectSettings& effects) noexcept;
