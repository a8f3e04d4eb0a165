#include "engine/Engine.h"

#include "common/TestSignals.h"
#include "engine/dsp/ExactCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace TestSignals;

namespace
{
constexpr double rate = 48000.0;

// A prepared engine with only the organ playing: 8' drawbar alone, no percussion, click, scanner
// or sends, level 0.4, so that a key gives a plain sine at its pitch.
std::unique_ptr<Engine> organOnly()
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (rate, 2048);
    auto& s = engine->settings;
    s.sections[1].on = false;
    s.sections[2].on = false;
    for (auto& section : s.sections)
    {
        section.echo = 0.0f;
        section.reverb = 0.0f;
        section.level = 0.4f;
        section.slot1 = section.slot2 = section.slot3 = EffectType::none;
    }
    s.org_bar1 = 0;
    s.org_bar2 = 0;
    s.org_bar3 = 8;
    s.org_perc = false;
    s.org_click = 0.0f;
    s.org_scanner = 0;
    return engine;
}

// Renders `samples` in host blocks of `block`, calling `beforeBlock` with each block's index first.
Stereo render (Engine& engine, int samples, int block = 512, const std::function<void (int)>& beforeBlock = {})
{
    Stereo out ((size_t) samples);
    for (int done = 0, b = 0; done < samples; done += block, ++b)
    {
        if (beforeBlock)
            beforeBlock (b);
        engine.render (out.left.data() + done, out.right.data() + done, std::min (block, samples - done));
    }
    return out;
}

double rmsOf (const Stereo& s, int from, int to)
{
    return std::sqrt (0.5 * (std::pow (rms (s.left, (size_t) from, (size_t) to), 2.0)
                             + std::pow (rms (s.right, (size_t) from, (size_t) to), 2.0)));
}
} // namespace

//==============================================================================
// A value that is not a number for one block, in any of a section's mix settings, costs at most
// that block: the dry sound is back at once and the returns after their tail, instead of the
// echo and reverb keeping the NaN in their lines and the mix silencing everything for ever.
TEST (EngineOutput, OneNonFiniteMixValueDoesNotSilenceTheInstrument)
{
    struct Case { const char* name; std::function<void (SectionSettings&, float)> set; float normal; };
    const Case cases[] = {
        { "level", [] (SectionSettings& s, float v) { s.level = v; }, 0.4f },
        { "pan", [] (SectionSettings& s, float v) { s.pan = v; }, 0.0f },
        { "echo", [] (SectionSettings& s, float v) { s.echo = v; }, 0.5f },
        { "reverb", [] (SectionSettings& s, float v) { s.reverb = v; }, 0.5f },
    };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };

    auto play = [] (const Case* c, float value)
    {
        auto engine = organOnly();
        auto& organ = engine->settings.sections[0];
        organ.echo = organ.reverb = 0.5f;
        engine->settings.mst_echo = engine->settings.mst_reverb = 0.5f;
        engine->noteOn (69, 1.0f);
        return render (*engine, (int) (5.0 * rate), 512, [&] (int block)
        {
            if (c != nullptr)
                c->set (organ, block == 40 ? value : c->normal);
        });
    };

    const auto reference = play (nullptr, 0.0f);
    const double steady = rmsOf (reference, (int) (4.0 * rate), (int) (5.0 * rate));
    ASSERT_GT (steady, 0.005);
    for (const auto& c : cases)
    {
        for (const float value : bad)
        {
            const auto out = play (&c, value);
            EXPECT_TRUE (allFinite (out)) << c.name;
            // The block after the bad one sounds like the reference (the dry path at once).
            const int after = 41 * 512;
            EXPECT_GT (rmsOf (out, after, after + 512), 0.5 * rmsOf (reference, after, after + 512)) << c.name << " " << value;
            // Four seconds later, returns included, as if nothing had happened.
            EXPECT_NEAR (rmsOf (out, (int) (4.0 * rate), (int) (5.0 * rate)) / steady, 1.0, 0.1) << c.name << " " << value;
        }
    }
}

//==============================================================================
// An effect that was out of its slot holds whatever it last played; put back (a slot edit, a
// patch change) it must start from silence, not replay it.
TEST (EngineOutput, AnEffectEnteringASlotStartsFromSilence)
{
    const int types[] = { EffectType::rotary, EffectType::ensemble, EffectType::choir, EffectType::phaser,
                          EffectType::chorus, EffectType::tremolo, EffectType::drive, EffectType::amp };
    for (const int type : types)
    {
        auto engine = organOnly();
        auto& organ = engine->settings.sections[0];
        organ.slot1 = type;
        organ.effects.phfb = 0.9f;
        engine->noteOn (57, 1.0f);
        render (*engine, (int) (0.5 * rate));

        // Out of the slot while the note ends (the effect stops mid-sound) and the section falls silent.
        organ.slot1 = EffectType::none;
        render (*engine, 32);
        engine->noteOff (57);
        render (*engine, (int) (1.0 * rate));
        const auto lastPart = render (*engine, 4800);
        ASSERT_EQ (peakOf (lastPart), 0.0f) << type;

        // What the effect gives back must be what a fresh one gives on silence (the drive's small
        // offset, for one), nothing of the note it played.
        organ.slot1 = type;
        const auto back = render (*engine, (int) (0.2 * rate));
        auto fresh = organOnly();
        fresh->settings.sections[0].slot1 = type;
        fresh->settings.sections[0].effects = organ.effects;
        const auto expected = render (*fresh, (int) (0.2 * rate));
        float difference = 0.0f;
        for (size_t i = 0; i < back.size(); ++i)
            difference = std::max ({ difference, std::abs (back.left[i] - expected.left[i]), std::abs (back.right[i] - expected.right[i]) });
        EXPECT_LT (decibels (difference), -120.0) << "type " << type << ": " << decibels (difference) << " dBFS";
    }
}

//==============================================================================
// Hard sync at a ratio that is not a whole number leaves a strong DC in the synth's waveform;
// the section's output carries none of it.
TEST (EngineOutput, NoDcReachesTheOutput)
{
    struct Case { const char* name; std::function<void (Engine&)> setUp; int note; };
    const Case cases[] = {
        { "hard sync at 1.41", [] (Engine& e)
          {
              e.settings.sections[0].on = false;
              e.settings.sections[2].on = true;
              e.settings.sections[2].fmode = FilterMode::off;
              e.settings.syn_sync = true;
              e.settings.syn_coarse = 6;
              e.settings.syn_fine = 0.0f;
              e.settings.syn_m1 = 0.0f;
              e.settings.syn_m2 = 1.0f;
              e.settings.syn_w2 = 1;
          }, 48 },
        { "valve drive on the organ", [] (Engine& e)
          {
              e.settings.sections[0].slot1 = EffectType::drive;
              e.settings.sections[0].effects.drvtype = 0;
              e.settings.sections[0].effects.drive = 0.8f;
          }, 60 },
    };
    for (const auto& c : cases)
    {
        auto engine = organOnly();
        c.setUp (*engine);
        engine->noteOn (c.note, 1.0f);
        const auto out = render (*engine, (int) (3.0 * rate));
        const auto from = (size_t) (1.0 * rate), to = out.size();
        const double level = rmsOf (out, (int) from, (int) to);
        ASSERT_GT (level, 0.003) << c.name;
        for (const auto* channel : { &out.left, &out.right })
            EXPECT_LT (decibels (dcOf (*channel, from, to)), -80.0) << c.name << ": DC " << decibels (dcOf (*channel, from, to))
                                                                   << " dBFS, RMS " << decibels (level) << " dBFS";
    }

    // Without a note the output is exactly silent, and it is again once a note has ended; even the
    // valve drive's small offset on silence ends in exact silence.
    auto engine = organOnly();
    EXPECT_EQ (peakOf (render (*engine, 4800)), 0.0f);
    engine->settings.sections[0].slot1 = EffectType::drive;
    render (*engine, (int) (3.0 * rate));
    EXPECT_EQ (peakOf (render (*engine, 4800)), 0.0f);
    engine->settings.sections[0].slot1 = EffectType::none;
    engine->noteOn (60, 1.0f);
    render (*engine, 4800);
    engine->noteOff (60);
    render (*engine, (int) (0.2 * rate));
    EXPECT_EQ (peakOf (render (*engine, 4800)), 0.0f);
}

//==============================================================================
// A gain moved between two host blocks of 2048 ramps over the next sub-block instead of stepping;
// a gain that stays gives the very samples it gave before.
TEST (EngineOutput, AGainMovedBetweenBlocksRampsOverASubBlock)
{
    struct Case { const char* name; std::function<void (Engine&, bool)> set; double gainStep; };
    const Case cases[] = {
        { "master volume", [] (Engine& e, bool moved) { e.settings.mst_volume = moved ? 0.35f : 0.7f; }, 0.5 },
        { "patch gain", [] (Engine& e, bool moved) { e.settings.patchGain = moved ? 0.5f : 1.0f; }, 0.5 },
        { "section level", [] (Engine& e, bool moved) { e.settings.sections[0].level = moved ? 0.2f : 0.4f; }, 0.5 },
        { "section pan", [] (Engine& e, bool moved) { e.settings.sections[0].pan = moved ? 0.5f : 0.0f; }, 0.5 },
    };
    constexpr int block = 2048;
    for (const auto& c : cases)
    {
        auto steady = organOnly();
        auto moved = organOnly();
        c.set (*steady, false);
        c.set (*moved, false);
        steady->noteOn (84, 0.8f);   // 1047 Hz
        moved->noteOn (84, 0.8f);
        const auto a = render (*steady, 6 * block, block);
        const auto b = render (*moved, 6 * block, block, [&] (int index) { c.set (*moved, index >= 3); });

        // The moved render's gain against the steady one, sample by sample, where the tone is loud.
        const float loud = 1.0e-3f * peakOf (a.left.data(), a.size());
        double largestStep = 0.0, previous = 1.0;
        for (size_t i = 2 * block; i < a.size(); ++i)
        {
            if (std::abs (a.left[i]) < loud)
                continue;
            const double gain = b.left[i] / a.left[i];
            largestStep = std::max (largestStep, std::abs (gain - previous));
            previous = gain;
        }
        // A 32-sample ramp moves the gain by 1/32 of the step each sample.
        EXPECT_LT (largestStep, c.gainStep / 32.0 * 1.5) << c.name << ": largest step " << largestStep;
        EXPECT_GT (largestStep, c.gainStep / 32.0 * 0.5) << c.name;
        for (size_t i = 0; i < 3 * block; ++i)
            ASSERT_EQ (a.left[i], b.left[i]) << c.name << " sample " << i;
    }
}

//==============================================================================
namespace
{
// Renders sub-block by sub-block and keeps what one section gave the mix (after its DC blocker,
// before its level), alongside the output.
struct WithSection
{
    Stereo out, section;
};

WithSection renderWithSection (Engine& engine, int samples, int s = 0)
{
    WithSection r { Stereo ((size_t) samples), Stereo ((size_t) samples) };
    for (int done = 0; done < samples; done += Engine::subBlockSize)
    {
        const int n = std::min (Engine::subBlockSize, samples - done);
        engine.render (r.out.left.data() + done, r.out.right.data() + done, n);
        const auto& chain = engine.chains[(size_t) s];
        std::copy_n (chain.left.begin(), n, r.section.left.begin() + done);
        std::copy_n (chain.right.begin(), n, r.section.right.begin() + done);
    }
    return r;
}

constexpr int limiterDelay = 72;   // the look-ahead window at 48 kHz
} // namespace

// The known path from a section to the output: its level and the master volume and patch gain,
// times the master stage's fixed 1.6, then the limiter's look-ahead delay (idle at this level).
TEST (EngineMasterStage, ASectionReachesTheOutputAtLevelTimesVolumeTimesPatchGainTimes1Point6)
{
    struct Case { float level; float volume; float patchGain; };
    for (const auto& c : { Case { 0.4f, 0.5f, 1.0f }, Case { 0.25f, 0.75f, 0.5f } })
    {
        auto engine = organOnly();
        engine->settings.sections[0].level = c.level;
        engine->settings.mst_volume = c.volume;
        engine->settings.patchGain = c.patchGain;
        engine->noteOn (69, 1.0f);
        const auto r = renderWithSection (*engine, 9600);
        const double in = rms (r.section.left, 2400, 9600 - limiterDelay);
        const double out = rms (r.out.left, 2400 + limiterDelay, 9600);
        ASSERT_GT (in, 1.0e-3);
        EXPECT_NEAR (out / in, (double) c.level * c.volume * c.patchGain * 1.6, 1.0e-4) << c.level << " " << c.volume;
    }
}

// The reverb return starts 15 ms (the fixed pre-delay) after what the network alone takes.
TEST (EngineMasterStage, TheReverbReturnArrivesAfterAFifteenMillisecondPreDelay)
{
    // The network's own travel time at the engine's size, from an impulse.
    ReverbFdn alone;
    alone.prepare (rate);
    MasterFxParams p;
    p.reverbSize = 0.5f;
    p.reverbPreDelay = 0.0f;
    std::vector<float> left (4800, 0.0f), right (4800, 0.0f);
    left[0] = right[0] = 1.0f;
    for (int done = 0; done < 4800; done += 32)
        alone.process (left.data() + done, right.data() + done, 32, p);
    const int travel = firstAbove (left, 1.0e-6f);   // above the dry weight's -4e-8 of a full mix

    auto play = [] (float reverbReturn)
    {
        auto engine = organOnly();
        engine->settings.sections[0].reverb = 1.0f;
        engine->settings.mst_revsize = 0.5f;
        engine->settings.mst_reverb = reverbReturn;
        engine->noteOn (69, 1.0f);
        return render (*engine, 4800, 32);
    };
    const auto with = play (1.0f), without = play (0.0f);
    int onset = -1;
    for (int i = 0; i < 4800 && onset < 0; ++i)
        if (std::abs (with.left[(size_t) i] - without.left[(size_t) i]) > 1.0e-7f)
            onset = i;
    // The organ's first sample is the impulse's; the pre-delay of 720 samples reads one sample
    // short of its length, as the network's own delays do.
    EXPECT_NEAR (onset, travel + 720 - 1 + limiterDelay, 3) << "travel " << travel;
}

// The returns are the echo and the reverb at their fixed damping (0.6 and 0.4) and pre-delay:
// fed what the section sent, standalone effects at those settings give the engine's output.
TEST (EngineMasterStage, ReturnsAreTheEchoAndReverbAtTheirFixedSettings)
{
    struct Case { float echoDamping; float reverbDamping; float preDelay; bool same; };
    const Case cases[] = { { 0.6f, 0.4f, 0.15f, true }, { 0.5f, 0.4f, 0.15f, false },
                           { 0.6f, 0.5f, 0.15f, false }, { 0.6f, 0.4f, 0.2f, false } };

    auto engine = organOnly();
    auto& organ = engine->settings.sections[0];
    organ.echo = 0.5f;
    organ.reverb = 0.5f;
    engine->settings.mst_echo = 1.0f;
    engine->settings.mst_reverb = 1.0f;
    engine->settings.mst_volume = 0.5f;
    engine->settings.mst_echofb = 0.5f;
    engine->settings.mst_revsize = 0.6f;
    engine->noteOn (93, 1.0f);   // 1.76 kHz, where damping shows
    const int samples = (int) (1.2 * rate);
    const auto r = renderWithSection (*engine, samples);

    for (const auto& c : cases)
    {
        EchoEffect echo;
        ReverbFdn reverb;
        echo.prepare (rate);
        reverb.prepare (rate);
        MasterFxParams p;
        p.echoBeats = engine->settings.echoBeats;
        p.echoFeedback = 0.5f;
        p.echoDamping = c.echoDamping;
        p.reverbSize = 0.6f;
        p.reverbDamping = c.reverbDamping;
        p.reverbPreDelay = c.preDelay;
        p.bpm = engine->settings.tempo;
        double largest = 0.0;
        for (int done = 0; done < samples; done += 32)
        {
            float el[32], er[32], rl[32], rr[32], dl[32];
            for (int k = 0; k < 32; ++k)
            {
                dl[k] = 0.4f * r.section.left[(size_t) (done + k)];
                const float dr = 0.4f * r.section.right[(size_t) (done + k)];
                el[k] = dl[k] * 0.5f;
                er[k] = dr * 0.5f;
                rl[k] = dl[k] * 0.5f;
                rr[k] = dr * 0.5f;
            }
            echo.process (el, er, 32, p);
            reverb.process (rl, rr, 32, p);
            for (int k = 0; k < 32 && done + k + limiterDelay < samples; ++k)
            {
                const double expected = ((double) el[k] + dl[k] + rl[k]) * 0.5 * 1.6;
                largest = std::max (largest, std::abs (expected - r.out.left[(size_t) (done + k + limiterDelay)]));
            }
        }
        if (c.same)
            EXPECT_LT (largest, 1.0e-6) << c.echoDamping << " " << c.reverbDamping << " " << c.preDelay;
        else
            EXPECT_GT (largest, 1.0e-4) << c.echoDamping << " " << c.reverbDamping << " " << c.preDelay;
    }
}

// The sample-and-hold LFO takes a fresh value at each cycle, 2u - 1 of the engine's next draw u:
// with nothing else drawing, exactly the engine's xorshift sequence, spread over -1 .. 1.
TEST (EngineMasterStage, SampleAndHoldValuesAreTheEnginesRandomSequenceOverMinusOneToOne)
{
    auto engine = organOnly();
    for (auto& section : engine->settings.sections)
    {
        section.flfoshape = 4;
        section.flfosync = false;
        section.flforate = 0.0f;
    }
    engine->settings.sections[0].flforate = 150.0f;   // a cycle every ten sub-blocks

    std::uint32_t state = 0x12345678u;
    std::vector<float> expected;
    for (int k = 0; k < 200; ++k)
    {
        const float u = (float) xorshift32 (state) * (1.0f / 4294967296.0f);
        expected.push_back (2.0f * std::min (u, Engine::largestBelowOne) - 1.0f);
    }

    std::vector<float> held;
    float buffer[32];
    float last = engine->settings.sections[0].lfoValue;
    for (int block = 0; block < 2100 && held.size() < expected.size(); ++block)
    {
        engine->render (buffer, buffer, 32);
        const float value = engine->settings.sections[0].lfoValue;
        if (! exactlyEqual (value, last))
            held.push_back (value);
        last = value;
    }
    ASSERT_EQ (held.size(), expected.size());
    for (size_t k = 0; k < held.size(); ++k)
        ASSERT_NEAR (held[k], expected[k], 1.0e-6f) << k;
    const auto [low, high] = std::minmax_element (held.begin(), held.end());
    EXPECT_LT (*low, -0.97f);
    EXPECT_GT (*high, 0.97f);
}

//==============================================================================
// A released strings key falls to 1 % (-40 dB) within its release time, and no faster than in
// 20 ms however short the setting.
TEST (EngineVoiceSound, StringsFallFortyDecibelsWithinTheirReleaseTime)
{
    for (const float release : { 0.5f, 0.2f, 0.0f })
    {
        auto engine = organOnly();
        auto& s = engine->settings;
        s.sections[0].on = false;
        s.sections[1].on = true;
        s.sections[1].fmode = FilterMode::off;
        s.str_voicing = 0;
        s.str_cresc = 0.0f;
        s.str_release = release;
        s.str_f8 = 1.0f;
        engine->noteOn (93, 1.0f);
        const auto held = renderWithSection (*engine, 24000, 1).section;
        engine->noteOff (93);
        const double seconds = std::max (release, 0.02f);
        const auto after = renderWithSection (*engine, (int) (1.1 * seconds * rate) + 480, 1).section;
        const double before = rms (held.left, 19200, 24000);
        const auto at = (size_t) (seconds * rate);
        // Over 8 % of the release time around it.
        const auto half = (size_t) (0.04 * seconds * rate);
        const double then = rms (after.left, at - half, at + half);
        EXPECT_NEAR (decibels (then / before), -40.0, 2.5) << release;
    }
}

// The key click: noise at six times the click setting, against a full drawbar's sine, that dies
// away in 1.5 ms (time constant), under the key's 4 ms attack. Measured over eight keys, by its
// energy and its time centroid.
TEST (EngineVoiceSound, OrganKeyClickLevelAndDecay)
{
    auto drawbar = organOnly();
    drawbar->noteOn (69, 1.0f);
    const auto sine = renderWithSection (*drawbar, 9600).section;
    const double fullDrawbar = std::sqrt (2.0) * rms (sine.left, 4800, 9600);

    for (const float click : { 1.0f, 0.5f })
    {
        auto engine = organOnly();
        auto& s = engine->settings;
        s.org_bar3 = 0;   // no drawbar: the click alone
        s.org_click = click;
        double energy = 0.0, moment = 0.0;
        for (int key = 0; key < 8; ++key)
        {
            engine->noteOn (60 + key, 1.0f);
            const auto r = renderWithSection (*engine, 960).section;
            engine->noteOff (60 + key);
            renderWithSection (*engine, 4800);
            for (size_t i = 0; i < r.size(); ++i)
            {
                const double e = (double) r.left[i] * r.left[i];
                energy += e;
                moment += e * (double) i;
            }
        }

        // The model: uniform noise (variance 1/3) * 6 * click * e^(-t / 1.5 ms) * min (t / 4 ms, 1).
        double modelEnergy = 0.0, modelMoment = 0.0;
        for (int i = 0; i < 960; ++i)
        {
            const double a = std::min ((i + 1) / (0.004 * rate), 1.0) * 6.0 * click * fullDrawbar
                             * std::exp (-(i + 1) / (0.0015 * rate));
            modelEnergy += a * a / 3.0;
            modelMoment += a * a / 3.0 * i;
        }
        EXPECT_NEAR (energy / 8.0 / modelEnergy, 1.0, 0.12) << click;
        EXPECT_NEAR (moment / energy, modelMoment / modelEnergy, 0.05 * modelMoment / modelEnergy) << click;
    }
}
