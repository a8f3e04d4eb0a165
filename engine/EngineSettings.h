#pragma once

#include <array>

class TeskProcessor;

// Section indices of the snapshot and of the engine's chains: the processor's section numbers.
namespace EngineSection
{
constexpr int organ = 0;
constexpr int strings = 1;
constexpr int synth = 2;
constexpr int count = 3;
}

// A section's filter mode (`fmode`): no filter, one filter and envelope that every key of the
// section shares (PARA), or a filter in every voice (POLY).
namespace FilterMode
{
constexpr int off = 0;
constexpr int para = 1;
constexpr int poly = 2;
}

// The strings' voicing (`str_voicing`) that sings: breath noise and the vowel filter instead of the EQ.
namespace StringsVoicing
{
constexpr int choir = 4;
}

// The settings every insert effect of a section reads, from the section's own parameters.
struct EffectSettings
{
    bool rotaryFast = false;
    float rotbal = 0.5f;
    float rotdrv = 0.2f;
    float rotwid = 0.8f;
    int enstype = 0;
    float ensdep = 0.7f;
    float ensmix = 0.7f;
    float vxsing = 6.0f;   // the choir's voice count, held as a float
    float vxdrift = 0.5f;
    float vxmix = 0.6f;
    bool phbyp = false;
    float phrate = 0.3f;
    float phdep = 0.7f;
    float phfb = 0.3f;
    float chrate = 0.3f;
    float chdep = 0.5f;
    float chmix = 0.4f;
    float trrate = 0.5f;
    float trdep = 0.4f;
    float trpan = 0.0f;
    int drvtype = 0;
    float drive = 0.2f;
    float drvtone = 0.5f;
    int amptype = 0;
    int ampcab = 0;
    float ampgain = 0.35f;
    float ampbass = 0.5f;
    float ampmid = 0.5f;
    float amptreb = 0.5f;
    float amplevel = 0.5f;
};

// One section's settings: key range, mix, the filter block (fmode .. flfosync) and the effects.
struct SectionSettings
{
    bool on = true;
    int lo = 36;
    int hi = 96;
    float level = 0.75f;
    float pan = 0.0f;
    float echo = 0.0f;
    float reverb = 0.3f;

    int fmode = FilterMode::off;
    int ftype = 0;        // 0 LP24, 1 LP12, 2 BP, 3 HP, 4 Notch, 5 Vowel
    float cutoff = 2000.0f;
    float res = 0.2f;
    float fdrive = 0.0f;
    float key = 0.5f;
    float fenv = 2.0f;
    float fvel = 0.3f;
    float fa = 0.005f;
    float fd = 0.4f;
    float fs = 0.4f;
    float fr = 0.3f;
    float flforate = 0.5f;
    float flfodep = 0.0f;
    float divisionBeats = 4.0f;   // synced LFO period
    int flfoshape = 0;            // 0 sine, 1 triangle, 2 square, 3 saw, 4 sample and hold
    bool flfosync = false;

    float lfoValue = 0.0f;        // written by the engine every sub-block, never by the snapshot

    int slot1 = 0;
    int slot2 = 0;
    int slot3 = 0;
    EffectSettings effects;
};

// The per-block snapshot of every parameter: plain values, copied whole.
struct EngineSettings
{
    std::array<SectionSettings, EngineSection::count> sections {};

    int org_bar1 = 8;
    int org_bar2 = 8;
    int org_bar3 = 8;
    int org_bar4 = 0;
    int org_bar5 = 0;
    int org_bar6 = 0;
    int org_bar7 = 0;
    int org_bar8 = 0;
    int org_bar9 = 0;
    bool org_perc = true;
    bool org_perc3 = true;
    bool org_percsoft = false;
    bool org_percfast = true;
    float org_click = 0.4f;
    float org_leak = 0.15f;
    int org_scanner = 6;

    float str_f16 = 0.0f;
    float str_f8 = 1.0f;
    float str_f4 = 0.75f;
    float str_pw = 0.3f;
    float str_brill = 0.0f;
    float str_cresc = 0.18f;
    float str_release = 1.1f;
    float str_detune = 8.0f;
    float str_vowel = 0.35f;
    float str_breath = 0.15f;
    int str_wave = 0;
    int str_voicing = 0;
    float str_formant = 0.33f;
    bool str_free = false;

    int syn_w1 = 1;
    int syn_w2 = 0;
    int syn_coarse = 0;
    int syn_oct1 = 0;
    int syn_oct2 = 0;
    float syn_sweep = 0.0f;
    float syn_swa = 0.001f;
    float syn_swd = 0.3f;
    float syn_width = 0.3f;
    float syn_move = 0.4f;
    float syn_pd = 0.5f;
    float syn_fine = -7.0f;
    bool syn_sync = false;
    float syn_m1 = 0.8f;
    float syn_m2 = 0.6f;
    float syn_sub = 0.2f;
    float syn_noise = 0.0f;
    float syn_ring = 0.0f;
    float syn_a = 0.005f;
    float syn_d = 0.4f;
    float syn_s = 0.8f;
    float syn_r = 0.3f;
    float syn_vel = 0.6f;
    float syn_glide = 0.0f;
    float syn_lforate = 5.0f;
    float syn_lfopitch = 0.0f;
    float syn_spread = 0.4f;

    float mst_echo = 0.25f;
    float echoBeats = 0.75f;
    float mst_echofb = 0.35f;
    float mst_reverb = 0.35f;
    float mst_revsize = 0.5f;
    float mst_volume = 0.75f;
    float patchGain = 1.0f;

    double tempo = 120.0;
    double ppqPosition = 0.0;
    bool isPlaying = false;
    float pitchBend = 0.0f;
};

// Echo time in beats for an "mst_echotime" choice; indices outside the list clamp to its ends.
float echoBeats (int echoTimeIndex) noexcept;

// Linear gain of the patch level in dB; -100 dB and below is silence.
float patchGain (float decibels) noexcept;

// The rotary speed every section's effects use: the "mst_rotfast" switch or the modulation wheel.
bool rotaryFast (float rotaryFastValue, bool modWheelSwitch) noexcept;

// Fills the filter block (fmode .. flfosync) of one section from the live parameters. A section whose
// link switch is on reads the synth's filter, envelope and LFO settings but keeps its own mode.
void readSectionFilter (const TeskProcessor& processor, int section, SectionSettings& settings) noexcept;
