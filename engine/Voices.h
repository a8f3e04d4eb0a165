#pragma once

#include "engine/dsp/Envelope.h"
#include "engine/dsp/SectionFilter.h"

#include <array>
#include <cstdint>
#include <limits>

// The inputs of a key's last POLY cutoff and the cutoff they gave: a held key's cutoff mostly
// stays as it was, and this spares working it out again every sub-block.
struct CutoffMemo
{
    bool valid = false;
    std::array<float, 8> inputs {};
    float hz = 0.0f;
};

// The organ and strings state of one MIDI key. Whether a section's voice sounds is told by its
// amplitude envelope (not idle); the Active flags mean that the key still holds the voice.
struct KeyVoice
{
    bool organActive = false;
    bool stringsActive = false;
    bool stringsSustained = false;   // lifted while the pedal holds its strings voice
    float velocity = 0.0f;
    Envelope organEnvelope;
    Envelope stringsEnvelope;
    Envelope organFilterEnvelope;    // POLY filter envelopes
    Envelope stringsFilterEnvelope;
    SectionFilter organFilter;       // POLY filters
    SectionFilter stringsFilter;
    CutoffMemo organCutoff;
    float percussionLevel = 0.0f;
    float clickLevel = 0.0f;
    std::array<double, 3> stringsPhase {};   // 16', 8', 4' in free mode
    std::array<float, 3> stringsDetune {};

    // Whether this key's start was counted by its section's paraphonic envelope. The release
    // gives back exactly what the start took, whatever the filter mode has become since.
    bool organParaCounted = false;
    bool stringsParaCounted = false;
};

// One of the sixteen synth voices.
struct SynthVoice
{
    bool active = false;      // in use until the amplitude envelope has ended
    bool gate = false;        // held by its key, or by the pedal after the key was lifted
    bool sustained = false;   // lifted while the pedal was down
    int note = -1;
    std::uint32_t startOrder = 0;
    float velocity = 0.0f;
    float pitch = 60.0f;      // current note number, gliding toward targetPitch
    float targetPitch = 60.0f;
    float pan = 0.0f;
    std::array<float, 8> osc1Phase {};
    float osc2Phase = 0.0f;
    float subPhase = 0.0f;
    Envelope ampEnvelope;
    Envelope filterEnvelope;
    Envelope sweepEnvelope;
    SectionFilter filter;

    // Whether this voice's start was counted by the synth's paraphonic envelope (see KeyVoice).
    bool paraCounted = false;

    // Values of the last sub-block that follow only what they were made from, so that a held note
    // skips their exponentials and trigonometry: each is made again when its source changes.
    struct Kept
    {
        static constexpr float none = std::numeric_limits<float>::quiet_NaN();
        float pitchArgument = none, base = 0.0f;          // the note's frequency
        float osc2Argument = none, osc2Factor = 0.0f;     // oscillator 2's octave and sweep
        float mipFrequency = none, mipRate = none;        // oscillator 1's mip level
        int mipLevel = 0;
        float pan = none, panLeft = 0.0f, panRight = 0.0f;
    } kept;
};
