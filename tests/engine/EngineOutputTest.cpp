#include "engine/Engine.h"

#include "common/TestSignals.h"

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
