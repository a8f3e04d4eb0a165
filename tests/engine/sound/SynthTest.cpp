#include "engine/Engine.h"
#include "engine/sound/Oscillators.h"
#include "engine/sound/WavetableBank.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace TestSignals;

// The synth generator alone: one clean sine voice unless a test asks for more.
struct SynthRig
{
    double rate;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    EngineSettings& settings = engine->settings;

    explicit SynthRig (double sampleRate = 48000.0) : rate (sampleRate)
    {
        engine->prepare (rate, 512);
        settings.sections[EngineSection::organ].on = false;
        settings.sections[EngineSection::strings].on = false;
        auto& synth = settings.sections[EngineSection::synth];
        synth.lo = 0;
        synth.hi = 127;
        settings.syn_w1 = 0;   // sine table
        settings.syn_w2 = osc2Sine;
        settings.syn_width = 0.0f;
        settings.syn_move = 0.0f;
        settings.syn_fine = 0.0f;
        settings.syn_m1 = 1.0f;
        settings.syn_m2 = 0.0f;
        settings.syn_sub = 0.0f;
        settings.syn_a = 0.001f;
        settings.syn_s = 1.0f;
        settings.syn_vel = 0.0f;
        settings.syn_spread = 0.0f;
    }

    SynthVoice& voice (int index = 0) { return engine->synthVoices[(size_t) index]; }

    // Renders in 32-sample sub-blocks; check runs after each one.
    template <typename Check>
    Stereo render (double seconds, Check&& check)
    {
        Stereo out;
        const auto total = (size_t) (seconds * rate);
        while (out.left.size() < total)
        {
            const int n = (int) std::min<size_t> (32, total - out.left.size());
            engine->renderSynth (n);
            const auto& chain = engine->chains[EngineSection::synth];
            out.left.insert (out.left.end(), chain.left.begin(), chain.left.begin() + n);
            out.right.insert (out.right.end(), chain.right.begin(), chain.right.begin() + n);
            check();
        }
        return out;
    }

    Stereo render (double seconds) { return render (seconds, [] {}); }

    Stereo play (int key, double settle, double seconds, float velocity = 1.0f)
    {
        engine->noteOn (key, velocity);
        render (settle);
        return render (seconds);
    }
};

// Frequency from upward zero crossings, placed between samples by linear interpolation.
double zeroCrossingHz (const std::vector<float>& x, double rate, size_t from = 0, size_t to = 0)
{
    to = to == 0 ? x.size() : to;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double at = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Share of the signal's energy that lies off the harmonic series of f0 (4-term Blackman-Harris
// window, 10 bins either side of a harmonic count as the harmonic).
double offHarmonicShare (const std::vector<float>& x, double f0, double rate)
{
    constexpr int order = 16;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size && i < (int) x.size(); ++i)
    {
        const double p = 2.0 * M_PI * i / (size - 1);
        const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
        data[(size_t) i] = (float) (x[(size_t) i] * w);
    }
    fft.performFrequencyOnlyForwardTransform (data.data());

    const double binHz = rate / size;
    double total = 0.0, off = 0.0;
    for (int k = 3; k < size / 2; ++k)
    {
        const double e = (double) data[(size_t) k] * data[(size_t) k];
        total += e;
        const double harmonic = std::round (k * binHz / f0);
        if (harmonic < 1.0 || std::abs (k - harmonic * f0 / binHz) > 10.0)
            off += e;
    }
    return off / total;
}
} // namespace

TEST (SynthPitch, OscillatorsOctavesCoarseSubAndBendSoundTheirPitch)
{
    struct Case
    {
        const char* what;
        int key, oct1, oct2, coarse;
        float bend, m1, m2, sub;
        double hz;
    };
    const Case cases[] = {
        { "osc 1", 69, 0, 0, 0, 0.0f, 1, 0, 0, 440.0 },
        { "osc 1 at key 36", 36, 0, 0, 0, 0.0f, 1, 0, 0, noteHz (36) },
        { "osc 1 octave up", 69, 1, 0, 0, 0.0f, 1, 0, 0, 880.0 },
        { "osc 1 two octaves down", 69, -2, 0, 0, 0.0f, 1, 0, 0, 110.0 },
        { "osc 2 coarse +7", 69, 0, 0, 7, 0.0f, 0, 1, 0, noteHz (76) },
        { "osc 2 octave down", 69, 0, -1, 0, 0.0f, 0, 1, 0, 220.0 },
        { "osc 2 octave up, coarse -12", 69, 0, 1, -12, 0.0f, 0, 1, 0, 440.0 },
        { "osc 2 ignores osc 1 octave", 69, 2, 0, 0, 0.0f, 0, 1, 0, 440.0 },
        { "sub an octave below osc 1", 69, 0, 0, 0, 0.0f, 0, 0, 1, 220.0 },
        { "sub follows osc 1 octave", 69, 1, 0, 0, 0.0f, 0, 0, 1, 440.0 },
        { "bend up on osc 1", 69, 0, 0, 0, 2.0f, 1, 0, 0, noteHz (71) },
        { "bend down on osc 2", 69, 0, 0, 0, -2.0f, 0, 1, 0, noteHz (67) },
    };
    for (const auto& c : cases)
    {
        SynthRig rig;
        rig.settings.syn_oct1 = c.oct1;
        rig.settings.syn_oct2 = c.oct2;
        rig.settings.syn_coarse = c.coarse;
        rig.settings.pitchBend = c.bend;
        rig.settings.syn_m1 = c.m1;
        rig.settings.syn_m2 = c.m2;
        rig.settings.syn_sub = c.sub;
        const auto out = rig.play (c.key, 0.05, 1.0);
        EXPECT_NEAR (zeroCrossingHz (out.left, rig.rate), c.hz, c.hz * 1.0e-4) << c.what;
    }
}

TEST (SynthOsc1, SawIsBandLimitedAcrossTheKeyboard)
{
    for (int key = 36; key <= 108; key += 12)
    {
        SynthRig rig;
        rig.settings.syn_w1 = 1;   // sawtooth
        const auto out = rig.play (key, 0.05, 1.5);
        const double share = offHarmonicShare (out.left, noteHz (key), rig.rate);
        EXPECT_LT (10.0 * std::log10 (share), -60.0) << "key " << key;
    }
}

TEST (SynthOsc1, EqualCopiesWithoutWidthDoNotBeat)
{
    struct Case { float width, move; bool beats; };
    for (const auto& c : { Case { 0.0f, 0.0f, false }, Case { 0.5f, 0.0f, true }, Case { 0.5f, 1.0f, true } })
    {
        SynthRig rig;
        rig.settings.syn_width = c.width;
        rig.settings.syn_move = c.move;
        const auto out = rig.play (69, 0.05, 2.0);
        double lo = 1.0e9, hi = 0.0;
        for (size_t start = 0; start + 2400 <= out.left.size(); start += 2400)   // 50 ms windows
        {
            const double r = rms (out.left, start, start + 2400);
            lo = std::min (lo, r);
            hi = std::max (hi, r);
        }
        if (c.beats)
            EXPECT_GT (hi / lo, 1.1) << c.width << " " << c.move;
        else
            EXPECT_LT (hi / lo, 1.001);
    }
}

// At full width and no movement the eight copies stand at f1 times 1 + 0, +2, +3, +4, -4, -3, -2
// and -1 %: eight spectral lines of one level, none between them.
TEST (SynthOsc1, FullWidthSpreadsTheCopiesToTheirDetunes)
{
    SynthRig rig;
    rig.settings.syn_width = 1.0f;
    const auto out = rig.play (69, 0.05, 2.0);
    const double copyLevel = 0.3 * 0.3;   // one copy of oscillator 1 through the voice's gain
    for (const double percent : { 0.0, 2.0, 3.0, 4.0, -4.0, -3.0, -2.0, -1.0 })
    {
        const double hz = 440.0 * (1.0 + percent / 100.0);
        EXPECT_NEAR (goertzelAmplitude (out.left, hz, rig.rate), copyLevel, copyLevel * 0.05) << percent << " %";
    }
    for (const double percent : { 1.0, 5.0, -5.0, 0.5, -0.5, 2.5, -2.5, 3.5, -3.5, 1.5 })
    {
        const double hz = 440.0 * (1.0 + percent / 100.0);
        EXPECT_LT (goertzelAmplitude (out.left, hz, rig.rate), copyLevel * 0.05) << percent << " %";
    }
}

TEST (SynthOsc1, AllSixWidthModulatorsRunAtTheirOwnRates)
{
    SynthRig rig;
    rig.render (2.0);
    const float rates[6] = { 0.13f, 0.21f, 0.29f, 0.37f, 0.47f, 0.61f };
    for (int m = 0; m < 6; ++m)
    {
        const double expected = 2.0 * rates[m] - std::floor (2.0 * rates[m]);
        EXPECT_NEAR (rig.engine->modulatorPhase[(size_t) m], expected, 2.0e-3) << "modulator " << m;
    }
}

TEST (SynthExtremes, HighestPitchesStayBoundedWithPhasesInACycle)
{
    auto inCycle = [] (float p) { return p >= 0.0f && p < 1.0f; };
    // At 16 kHz even the sub (half of osc 1) steps more than a cycle per sample.
    for (int shape = 0; shape < osc2ShapeCount; ++shape)
    {
        for (bool sync : { false, true })
        for (double rate : { 44100.0, 16000.0 })
        {
            SynthRig rig (rate);
            auto& s = rig.settings;
            s.syn_w1 = 63;
            s.syn_w2 = shape;
            s.syn_oct1 = 2;
            s.syn_oct2 = 2;
            s.syn_coarse = 24;
            s.syn_fine = 50.0f;
            s.syn_sweep = 48.0f;
            s.syn_swd = 5.0f;
            s.syn_lfopitch = 1.0f;
            s.syn_lforate = 20.0f;
            s.syn_width = 1.0f;
            s.syn_move = 1.0f;
            s.syn_pd = 1.0f;
            s.syn_sync = sync;
            s.syn_m2 = s.syn_sub = s.syn_ring = s.syn_noise = 1.0f;
            s.pitchBend = 1.9998f;
            rig.engine->noteOn (127, 1.0f);
            auto& v = rig.voice();
            for (auto& p : v.osc1Phase)
                p = Engine::largestBelowOne;   // the largest start phase a draw can give

            bool phasesOk = true;
            size_t allocations = 0;
            const auto out = rig.render (0.5, [&]
            {
                for (float p : v.osc1Phase)
                    phasesOk = phasesOk && inCycle (p);
                phasesOk = phasesOk && inCycle (v.osc2Phase) && inCycle (v.subPhase);
            });
            {
                AllocationCounter::Scope scope;
                rig.engine->renderSynth (32);
                allocations = scope.count();
            }
            EXPECT_TRUE (phasesOk) << "shape " << shape << " sync " << sync << " rate " << rate;
            EXPECT_EQ (allocations, 0u);
            for (const auto* channel : { &out.left, &out.right })
                for (float x : *channel)
                    ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 8.0f) << "shape " << shape << " sync " << sync;
            EXPECT_GT (rms (out.left), 0.01);
        }
    }
}

TEST (SynthExtremes, TopKeyOnTheLastTableReadsOnlyInsideIt)
{
    struct Case { double rate; float bend; };
    for (const auto& c : { Case { 44100.0, 1.9998f }, Case { 48000.0, 0.0f }, Case { 96000.0, -2.0f } })
    {
        SynthRig rig (c.rate);
        rig.settings.syn_w1 = 63;
        rig.settings.syn_oct1 = 2;
        rig.settings.syn_width = 1.0f;
        rig.settings.syn_move = 1.0f;
        rig.settings.syn_ring = 1.0f;
        rig.settings.pitchBend = c.bend;
        rig.engine->noteOn (127, 1.0f);
        for (auto& p : rig.voice().osc1Phase)
            p = Engine::largestBelowOne;
        const auto out = rig.render (0.25);
        for (float x : out.left)
            ASSERT_TRUE (std::isfinite (x) && std::abs (x) < 8.0f) << c.rate;
        for (float p : rig.voice().osc1Phase)
            EXPECT_TRUE (p >= 0.0f && p < 1.0f);
    }
}

// Osc 2 alone in these tests: it starts at phase 0, so every voice has the same level.
void useOsc2Alone (SynthRig& rig)
{
    rig.settings.syn_m1 = 0.0f;
    rig.settings.syn_m2 = 1.0f;
}

TEST (SynthVoiceOutput, PanSpreadsSuccessiveVoicesWithConstantPower)
{
    SynthRig centre;
    useOsc2Alone (centre);
    const auto mid = centre.play (69, 0.05, 0.5);
    EXPECT_EQ (mid.left, mid.right);

    SynthRig spread;
    useOsc2Alone (spread);
    spread.settings.syn_spread = 1.0f;
    const auto first = spread.play (69, 0.05, 0.5);   // the first voice goes left
    for (float x : first.right)
        ASSERT_EQ (x, 0.0f);
    EXPECT_NEAR (rms (first.left) / rms (mid.left), 1.414, 0.01);

    spread.engine->noteOff (69);
    spread.render (2.0);
    const auto second = spread.play (69, 0.05, 0.5);   // the next one right
    EXPECT_LT (rms (second.left), rms (second.right) * 1.0e-6);
    EXPECT_NEAR (rms (second.right) / rms (mid.right), 1.414, 0.01);
}

TEST (SynthVoiceOutput, VelocityScalesByItsSensitivity)
{
    struct Case { float sensitivity, velocity, level; };
    const Case cases[] = { { 1.0f, 0.5f, 0.5f }, { 1.0f, 0.25f, 0.25f }, { 0.0f, 0.2f, 1.0f }, { 0.6f, 0.0f, 0.4f } };
    SynthRig reference;
    useOsc2Alone (reference);
    const double full = rms (reference.play (69, 0.05, 0.5, 1.0f).left);
    for (const auto& c : cases)
    {
        SynthRig rig;
        useOsc2Alone (rig);
        rig.settings.syn_vel = c.sensitivity;
        EXPECT_NEAR (rms (rig.play (69, 0.05, 0.5, c.velocity).left) / full, c.level, 0.005)
            << c.sensitivity << " " << c.velocity;
    }
}

TEST (SynthVoiceOutput, GlideMovesFromTheLastNoteAndZeroGlideJumps)
{
    struct Case { float glide; double earlyLo, earlyHi; };
    for (const auto& c : { Case { 0.2f, 255.0, 350.0 }, Case { 0.0f, noteHz (72) * 0.995, noteHz (72) * 1.005 } })
    {
        SynthRig rig;
        rig.settings.syn_glide = c.glide;
        rig.engine->noteOn (72, 1.0f);   // the first note glides from note 60
        const auto out = rig.render (1.5);
        const double early = zeroCrossingHz (out.left, rig.rate, 0, 960);   // the first 20 ms
        EXPECT_GT (early, c.earlyLo) << c.glide;
        EXPECT_LT (early, c.earlyHi) << c.glide;
        EXPECT_NEAR (zeroCrossingHz (out.left, rig.rate, 48000, 72000), noteHz (72), 0.5) << c.glide;
    }
}

// The pitch closes on the new note exponentially, with a time constant of 0.3 times the glide
// setting: a glide from note 60 to 72 is 12 / e semitones short after it, 12 / e^2 after twice it.
TEST (SynthVoiceOutput, GlideClosesOnTheNoteWithItsTimeConstant)
{
    for (const float glide : { 0.1f, 0.4f })
    {
        SynthRig rig;
        rig.settings.syn_glide = glide;
        rig.engine->noteOn (72, 1.0f);   // the first note glides from note 60
        const auto out = rig.render (1.5 * glide + 0.05);

        // The pitch of each period at its middle, in semitones short of the target.
        std::vector<double> times, shortfall;
        double last = -1.0;
        for (size_t i = 1; i < out.left.size(); ++i)
            if (out.left[i - 1] < 0.0f && out.left[i] >= 0.0f)
            {
                const double at = (double) (i - 1) + (double) out.left[i - 1] / (double) (out.left[i - 1] - out.left[i]);
                if (last >= 0.0)
                {
                    times.push_back (0.5 * (at + last) / rig.rate);
                    shortfall.push_back (72.0 - (69.0 + 12.0 * std::log2 (rig.rate / (at - last) / 440.0)));
                }
                last = at;
            }
        auto timeToFallTo = [&] (double semitones)
        {
            for (size_t k = 1; k < shortfall.size(); ++k)
                if (shortfall[k] <= semitones)
                    return times[k - 1] + (times[k] - times[k - 1]) * (shortfall[k - 1] - semitones) / (shortfall[k - 1] - shortfall[k]);
            return -1.0;
        };
        const double tau = 0.3 * glide;
        EXPECT_NEAR (timeToFallTo (12.0 / std::exp (1.0)), tau, 0.05 * tau) << glide;
        EXPECT_NEAR (timeToFallTo (12.0 / std::exp (2.0)), 2.0 * tau, 0.05 * tau) << glide;
    }
}

TEST (SynthVoiceOutput, HardSyncRestartsOsc2OncePerOsc1Cycle)
{
    auto play = [] (bool sync, int oct2, int coarse)
    {
        SynthRig rig;
        rig.settings.syn_m1 = 0.0f;
        rig.settings.syn_m2 = 1.0f;
        rig.settings.syn_w2 = osc2Saw;
        rig.settings.syn_sync = sync;
        rig.settings.syn_oct2 = oct2;
        rig.settings.syn_coarse = coarse;
        rig.engine->noteOn (50, 1.0f);
        rig.voice().osc1Phase[0] = 0.0f;   // osc 1 and osc 2 start together
        rig.render (0.02);
        return rig.render (1.5).left;
    };

    // A fifth above: synced, osc 2 repeats at osc 1's pitch; free, it has nothing there.
    const double f1 = noteHz (50);
    const auto synced = play (true, 0, 7);
    const auto free = play (false, 0, 7);
    EXPECT_GT (goertzelAmplitude (synced, f1, 48000.0), rms (synced) * 0.3);
    EXPECT_LT (goertzelAmplitude (free, f1, 48000.0), rms (free) * 0.01);

    // An octave above, the restart falls where osc 2 already is, because the fraction of a sample
    // since osc 1's wrap is accounted for: the synced wave is the free one, one sample ahead (the
    // restart takes osc 1's phase after its step).
    const auto octaveSynced = play (true, 1, 0);
    const auto octaveFree = play (false, 1, 0);
    // Compared over 0.2 s, before the two free float phases drift apart by rounding.
    std::vector<float> difference (9600);
    for (size_t i = 0; i < difference.size(); ++i)
        difference[i] = octaveSynced[i] - octaveFree[i + 1];
    EXPECT_LT (rms (difference), rms (octaveFree) * 0.01);
}

TEST (SynthVoiceOutput, SweepBendsOsc2AndWaitsWhileItsDepthIsZero)
{
    SynthRig rig;
    rig.settings.syn_m1 = 0.0f;
    rig.settings.syn_m2 = 1.0f;
    rig.settings.syn_swa = 0.1f;
    rig.settings.syn_swd = 0.2f;
    rig.engine->noteOn (57, 1.0f);
    rig.render (0.05);
    EXPECT_EQ (rig.voice().sweepEnvelope.state, Envelope::attack);
    EXPECT_EQ (rig.voice().sweepEnvelope.value, 0.0f);

    rig.settings.syn_sweep = 12.0f;
    const auto out = rig.render (1.5);
    // Near the envelope's peak (0.1 s) osc 2 sounds about an octave up; later it is back.
    const double peak = zeroCrossingHz (out.left, rig.rate, 4320, 5280);
    EXPECT_GT (peak, 220.0 * 1.6);
    EXPECT_NEAR (zeroCrossingHz (out.left, rig.rate, 48000, 72000), 220.0, 0.2);
}

TEST (SynthVoiceOutput, PolyFilterRunsPerVoiceOnlyInPolyMode)
{
    auto play = [] (int mode, int type)
    {
        SynthRig rig;
        rig.settings.syn_w1 = 1;
        auto& s = rig.settings.sections[EngineSection::synth];
        s.fmode = mode;
        s.ftype = type;
        s.cutoff = 300.0f;
        s.fenv = 0.0f;
        s.key = 0.0f;
        s.fvel = 0.0f;
        return rig.play (57, 0.05, 1.0).left;
    };
    const auto open = play (0, 0);
    EXPECT_EQ (play (1, 0), open);   // PARA filters the section's sum, not the voice
    EXPECT_EQ (play (2, 5), open);   // nor does the vowel type
    // 1.1 kHz, the fifth harmonic, lies more than two octaves above the 300 Hz cutoff of LP24.
    const auto filtered = play (2, 0);
    EXPECT_LT (goertzelAmplitude (filtered, 1100.0, 48000.0), goertzelAmplitude (open, 1100.0, 48000.0) * 0.02);
    EXPECT_GT (goertzelAmplitude (filtered, 220.0, 48000.0), goertzelAmplitude (open, 220.0, 48000.0) * 0.5);
}

TEST (SynthVoiceOutput, ReleasedVoiceIsFreedAndSilent)
{
    SynthRig rig;
    rig.settings.syn_r = 0.3f;
    rig.settings.syn_sub = 0.5f;
    rig.settings.syn_noise = 0.5f;
    const auto held = rig.play (60, 0.05, 0.2);
    EXPECT_GT (rms (held.left), 0.05);
    rig.engine->noteOff (60);

    int subBlocks = 0;
    while (rig.voice().active && subBlocks < 48000 / 32)
    {
        rig.engine->renderSynth (32);
        ++subBlocks;
    }
    EXPECT_FALSE (rig.voice().active);
    EXPECT_LT (subBlocks * 32, 48000);   // a 0.3 s release ends within a second

    const auto after = rig.render (0.1);
    for (const auto* channel : { &after.left, &after.right })
        for (float x : *channel)
            ASSERT_EQ (x, 0.0f);
}

TEST (SynthOsc2, PhaseDistortionShapesKeepTheirCharacter)
{
    // "PD Saw" with no amount is a plain -cos; every shape stays within [-1, 1] and all but
    // "PD Reso Tri" (whose window opens from 0) start at -1.
    for (float b : { 0.0f, 0.1f, 0.3f, 0.5f, 0.77f, 0.99f })
        EXPECT_NEAR (pdShape (0, b, 0.0f), -std::cos (2.0 * M_PI * b), 1.0e-5) << b;
    for (int shape = 0; shape < 8; ++shape)
    {
        for (float c : { 0.0f, 0.5f, 1.0f })
        {
            EXPECT_NEAR (pdShape (shape, 0.0f, c), shape == 6 ? 0.0f : -1.0f, 1.0e-5) << shape;
            for (int i = 0; i < 1000; ++i)
                ASSERT_LE (std::abs (pdShape (shape, (float) i / 1000.0f, c)), 1.0f + 1.0e-5f) << shape;
        }
    }
    // Full amount moves the "PD Saw" knee to 0.01: at phase 0.01 it is already at its crest.
    EXPECT_NEAR (pdShape (0, 0.01f, 1.0f), 1.0f, 1.0e-4);
}

// The oscillators four and eight lanes at a time give the one-by-one path's samples and phases:
// oscillator 1's copies also where a phase lands on 1 exactly, where an increment above a cycle per
// sample needs a second wrap at the first sample or a later one, or a falling phase leaves the
// cycle, the hard sync restarts, and every oscillator 2 shape and the sub across wraps, odd lengths
// included.
TEST (SynthOscillatorLanes, AgreeWithTheOscillatorsOneByOne)
{
    const float* table = WavetableBank::get().level (1, 3);
    constexpr LaneKernel kernels[] = { LaneKernel::scalar, LaneKernel::sse2, LaneKernel::avx2 };
    constexpr int ways = 3;
    struct Case { float increment; int n; bool sync; };
    for (const Case c : { Case { 0.013f, 32, false }, Case { 0.013f, 32, true }, Case { 0.31f, 32, true },
                          Case { 0.013f, 29, true }, Case { 0.25f, 32, true }, Case { 1.7f, 32, true },
                          Case { 1.7f, 1, true }, Case { 1.02f, 32, true }, Case { -0.02f, 32, true },
                          Case { 0.02f, 5, true }, Case { 0.02f, 0, false } })
    {
        float increment[8];
        float phase[ways][8];
        for (int k = 0; k < 8; ++k)
        {
            increment[k] = c.increment * (1.0f + 0.01f * (float) k);
            for (auto& way : phase)
                way[k] = 0.11f * (float) k;
        }
        float osc2Phase[ways], subPhase[ways];
        std::uint32_t random[ways];
        std::uint32_t draws[ways][32] {};
        float out[ways][4][32];
        for (int way = 0; way < ways; ++way)
        {
            osc2Phase[way] = 0.3f;
            subPhase[way] = 0.9f;
            random[way] = 0x12345678u;
            for (auto& signal : out[way])
                std::fill (signal, signal + 32, 0.5f);
        }
        for (int pass = 0; pass < 3; ++pass)
        {
            for (int way = 0; way < ways; ++way)
            {
                SynthOscillatorRun run;
                run.table = table;
                run.increment = increment;
                run.osc2Increment = 2.3f * c.increment;
                run.subIncrement = 0.5f * c.increment;
                run.sync = c.sync;
                run.syncScale = 2.3f;
                run.osc1 = out[way][0];
                run.first = out[way][1];
                run.osc2Phases = out[way][2];
                run.subPhases = out[way][3];
                run.randomState = &random[way];
                run.draws = draws[way];
                runSynthOscillators (kernels[way], run, phase[way], osc2Phase[way], subPhase[way], c.n);
            }
        }
        for (int way = 1; way < ways; ++way)
        {
            if (! oscillatorKernelAvailable (kernels[way]))
                continue;   // it ran scalar
            const auto where = [&] { return "kernel " + std::to_string (way) + " increment " + std::to_string (c.increment) + " n " + std::to_string (c.n); };
            for (int signal = 0; signal < 4; ++signal)
                for (int i = 0; i < 32; ++i)
                    ASSERT_EQ (out[way][signal][i], out[0][signal][i]) << where() << " signal " << signal << " sample " << i;
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ (phase[way][k], phase[0][k]) << where() << " copy " << k;
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ (draws[way][i], draws[0][i]) << where();
            ASSERT_EQ (random[way], random[0]) << where();
            ASSERT_EQ (osc2Phase[way], osc2Phase[0]) << where();
            ASSERT_EQ (subPhase[way], subPhase[0]) << where();
        }
    }

    // Phases across a cycle with the wraps, both ends and a hair below 1 among them.
    std::vector<float> phases;
    for (int i = 0; i < 203; ++i)
        phases.push_back (std::fmod (0.0137f * (float) i * (float) i, 1.0f));
    for (float edge : { 0.0f, 0.001f, 0.5f, 0.4999f, 0.99f, 0.99999994f })
        phases.push_back (edge);
    const int n = (int) phases.size();
    std::vector<float> scalar ((size_t) n), lanes ((size_t) n);
    for (float dt : { 0.004f, 0.05f, 0.3f })
    {
        for (float pd : { 0.0f, 0.5f, 1.0f })
        {
            // Every shape, and last the sub, on the four- and the eight-lane kernel (a kernel the
            // processor lacks runs scalar).
            for (int way = 0; way < 2 * (osc2ShapeCount + 1); ++way)
            {
                const int shape = way / 2;
                const auto kernel = way % 2 == 0 ? LaneKernel::sse2 : LaneKernel::avx2;
                if (shape < osc2ShapeCount)
                {
                    renderOsc2 (LaneKernel::scalar, shape, phases.data(), scalar.data(), n, dt, pd);
                    renderOsc2 (kernel, shape, phases.data(), lanes.data(), n, dt, pd);
                }
                else
                {
                    renderSubSquare (LaneKernel::scalar, phases.data(), scalar.data(), n, dt);
                    renderSubSquare (kernel, phases.data(), lanes.data(), n, dt);
                }
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (lanes[(size_t) i], scalar[(size_t) i]) << "shape " << shape << " kernel " << way % 2 << " dt " << dt << " pd " << pd << " phase " << phases[(size_t) i];
            }
        }
    }
}
