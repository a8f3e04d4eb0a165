/*
 * Exercises the drive and amp effects for gain, tone response, bounds, coefficient updates,
 * silence, allocation, and equal output across block lengths and kernels. The usual path is to
 * prepare an effect, build a stereo signal, send it through run() in place, block by block, and
 * measure what then stands in the same buffers. steadyGain() packs that path into one number,
 * output RMS over input RMS, which the tone tests compare between settings. An effect carries its
 * filter memory from one call to the next, so where one object serves several compared runs,
 * reset() comes between them.
 */
#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/effects/DriveAmp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace TestSignals;

constexpr double sampleRate = 48000.0;

// Both channels hold the same samples, which is why the gain measurements need to read only the
// left one.
Stereo sine (float hz, float amplitude, double rate, double seconds)
{
    Stereo s;
    s.left = sineWave (hz, amplitude, rate, (size_t) (rate * seconds));
    s.right = s.left;
    return s;
}

// Runs the effect over the signal in the engine's 32-sample sub-blocks, or in the given pattern.
template <typename Effect, typename Settings>
void run (Effect& effect, Stereo& s, const Settings& settings, const std::vector<int>& pattern = { 32 })
{
    size_t start = 0;
    // The pattern repeats until the signal is used up. It must not be empty, because of the
    // modulo, and needs at least one positive length: a zero gives a call with no samples and
    // leaves start where it was, so a pattern of zeros alone would never end.
    for (size_t b = 0; start < s.size(); ++b)
    {
        // The last block is cut to what is left. For 4800 samples in the pattern 32, 7, 64, which
        // adds up to 103, 46 rounds take 4738 samples, then come 32, 7 and a final 23 in place of
        // 64.
        const int n = (int) std::min<size_t> ((size_t) pattern[b % pattern.size()], s.size() - start);
        effect.process (s.left.data() + start, s.right.data() + start, n, settings);
        start += (size_t) n;
    }
}

// RMS over the second half, once filters and states have settled.
double settledRms (const std::vector<float>& x)
{
    // For the half second at 48 kHz that steadyGain() uses, this measures samples 12000 to 24000,
    // a quarter second. A 100 Hz sine fits 25 whole cycles into it, so the RMS does not depend on
    // where in a cycle the window starts.
    return rms (x, x.size() / 2, x.size());
}

// Gain of a new effect for a steady sine, as a plain ratio and not in decibels. Each call builds
// its own effect, so no state passes from one measurement to the next.
template <typename Effect, typename Settings>
double steadyGain (const Settings& settings, float hz, float amplitude)
{
    Effect effect;
    effect.prepare (sampleRate);
    Stereo s = sine (hz, amplitude, sampleRate, 0.5);
    // Has to be taken before run(), which overwrites the input with the output.
    const double in = settledRms (s.left);
    run (effect, s, settings);
    return settledRms (s.left) / in;
}

DriveSettings driveSettings (int type, float drive, float tone)
{
    return { type, drive, tone };
}

// The values are positional and must keep the order of the fields in AmpSettings. The three tone
// controls and the level default to 0.5, so a test names only what it moves, together with the
// arguments before it.
AmpSettings ampSettings (int model, int cabinet, float gain = 0.35f, float bass = 0.5f, float mid = 0.5f,
                         float treble = 0.5f, float level = 0.5f)
{
    return { model, cabinet, gain, bass, mid, treble, level };
}

// Model 1 has no name here; the tests that reach it use the plain number.
constexpr int combo = 0, stack = 2, bassAmp = 3;
constexpr int openCabinet = 0, closedCabinet = 1, direct = 2;
} // namespace

//==============================================================================
TEST (DriveCurve, ShapesEachTypeAndFallsBackToValve)
{
    struct Case
    {
        int type;
        float x, expected, tolerance;
    };
    // The expected values can be worked out by hand. Type 1 fits x / (1 + |x|): -3 gives -3/4, and
    // 1000 gives 0.999001, just inside its tolerance of 0.001. Type 2 fits 1 - exp (-3|x|) with
    // the sign of x: 1 - 0.049787 = 0.950213. Type 0 fits tanh (x + 0.15) - tanh (0.15): at 1 that
    // is 0.817754 - 0.148885 = 0.668869, and far out it levels off at 1 - 0.148885 and -1 -
    // 0.148885.
    const Case cases[] = {
        { 1, 0.0f, 0.0f, 0.0f },          // "Transistor": silence stays exactly silent
        { 1, 1.0f, 0.5f, 1.0e-6f },
        { 1, -3.0f, -0.75f, 1.0e-6f },
        { 1, 1000.0f, 1.0f, 1.0e-3f },
        { 2, 0.0f, 0.0f, 0.0f },          // "Fuzz": exactly silent and odd-symmetric
        { 2, 1.0f, 0.950213f, 1.0e-5f },
        { 2, -1.0f, -0.950213f, 1.0e-5f },
        { 2, 20.0f, 1.0f, 1.0e-6f },
        { 0, 0.0f, 0.0f, 0.0f },          // "Valve": leaning, yet exactly silent at silence
        { 0, 1.0f, 0.668869f, 1.0e-5f },
        { 0, -1.0f, -0.839954f, 1.0e-5f }, // asymmetric: the negative side goes deeper
        { 0, 50.0f, 0.851115f, 1.0e-5f },
        { 0, -50.0f, -1.148885f, 1.0e-5f },
    };
    // A tolerance of zero makes EXPECT_NEAR demand equality, so the rows at x = 0 allow not even a
    // rounding remainder.
    for (const auto& c : cases)
        EXPECT_NEAR (driveCurve (c.type, c.x), c.expected, c.tolerance) << "type " << c.type << " at " << c.x;

    // Types on both sides of the valid range have to give exactly what type 0 gives, hence
    // EXPECT_EQ without a tolerance.
    for (const int other : { -1, 3, 7, 1000 })
        for (const float x : { -2.0f, -0.3f, 0.0f, 0.4f, 5.0f })
            EXPECT_EQ (driveCurve (other, x), driveCurve (0, x)) << "type " << other << " at " << x;
}

TEST (DriveEffect, SmallSignalGainFollowsTheDriveAmount)
{
    // Quiet enough that the curve is linear: gain 1.4 at drive 0, 1.4 * sqrt (13) at drive 1.
    struct Case
    {
        float drive;
        double gain;
    };
    for (const auto& c : { Case { 0.0f, 1.4 }, Case { 1.0f, 1.4 * std::sqrt (13.0) } })
    {
        // With 1.4 / sqrt (13) after the curve, a total of 1.4 * sqrt (13) means a factor of 13
        // before it. The peak of 0.0005 then meets the curve at 0.0065, where x / (1 + |x|) loses
        // about 0.65 %, still inside the 1 % allowed. A much louder sine would fail at full drive
        // because of the curve alone.
        const double measured = steadyGain<DriveEffect> (driveSettings (1, c.drive, 0.5f), 100.0f, 0.0005f);
        EXPECT_NEAR (measured / c.gain, 1.0, 0.01) << "drive " << c.drive;
    }
}

TEST (DriveEffect, ToneOpensTheLowPass)
{
    const double dark = steadyGain<DriveEffect> (driveSettings (1, 0.0f, 0.0f), 6000.0f, 0.001f);
    const double bright = steadyGain<DriveEffect> (driveSettings (1, 0.0f, 1.0f), 6000.0f, 0.001f);
    // The same dark setting at 100 Hz shows that the loss at 6 kHz comes from the low-pass and not
    // from a lower level overall.
    const double low = steadyGain<DriveEffect> (driveSettings (1, 0.0f, 0.0f), 100.0f, 0.001f);
    EXPECT_GT (bright, 2.5 * dark);
    EXPECT_LT (dark, 0.5 * low);
}

TEST (DriveEffect, HardDriveStaysBounded)
{
    for (const int type : { 0, 1, 2 })
    {
        DriveEffect drive;
        drive.prepare (sampleRate);
        Stereo s = sine (220.0f, 1.0f, sampleRate, 0.2);
        run (drive, s, driveSettings (type, 1.0f, 1.0f));
        const Bounds b = boundsOf (s);
        EXPECT_TRUE (b.finite);
        // In numbers, 1.4 / sqrt (13) is 0.388, and times 1.15 it is 0.447, so the limit leaves
        // less than one percent of room.
        EXPECT_LT (b.peak, 0.45f) << "type " << type; // 1.4 / sqrt (13) of a curve within -1.15 .. 1
        // The lower limit keeps a muted output, which is finite and bounded too, from passing.
        EXPECT_GT (b.peak, 0.25f) << "type " << type;
    }
}

//==============================================================================
TEST (AmpEffect, ToneControlsMoveTheirBands)
{
    struct Case
    {
        const char* name;
        AmpSettings settings;
        float hz;
        // Plain amplitude ratios: 3.0 to 4.5 is a boost of about 9.5 to 13 dB, and 0.2 to 0.35 a
        // cut of about 14 to 9 dB.
        double minRatio, maxRatio; // against the same sine with every control at 0.5
    };
    const Case cases[] = {
        { "bass up", ampSettings (combo, direct, 0.0f, 1.0f), 120.0f, 3.0, 4.5 },
        { "bass down", ampSettings (combo, direct, 0.0f, 0.0f), 120.0f, 0.2, 0.35 },
        { "mid up", ampSettings (combo, direct, 0.0f, 0.5f, 1.0f), 700.0f, 2.5, 3.5 },
        { "mid down", ampSettings (combo, direct, 0.0f, 0.5f, 0.0f), 700.0f, 0.28, 0.4 },
        { "treble up", ampSettings (combo, direct, 0.0f, 0.5f, 0.5f, 1.0f), 8000.0f, 2.5, 4.5 },
        { "treble down", ampSettings (combo, direct, 0.0f, 0.5f, 0.5f, 0.0f), 8000.0f, 0.2, 0.4 },
        { "bass leaves treble", ampSettings (combo, direct, 0.0f, 1.0f), 8000.0f, 0.95, 1.05 },
        { "bass model, lower bass", ampSettings (bassAmp, direct, 0.0f, 1.0f), 80.0f, 3.0, 4.5 },
    };
    for (const auto& c : cases)
    {
        // The reference keeps the model, cabinet, gain and level of the case and levels only the
        // tone controls, so whatever else shapes the sound at this frequency cancels out in the
        // ratio.
        AmpSettings flat = c.settings;
        flat.ampbass = flat.ampmid = flat.amptreb = 0.5f;
        const double reference = steadyGain<AmpEffect> (flat, c.hz, 0.01f);
        const double ratio = steadyGain<AmpEffect> (c.settings, c.hz, 0.01f) / reference;
        EXPECT_GT (ratio, c.minRatio) << c.name;
        EXPECT_LT (ratio, c.maxRatio) << c.name;
    }
}

TEST (AmpEffect, ClosedCabinetIsDarkerThanOpenAndDirect)
{
    // Gain at 5 kHz over gain at 500 Hz. Dividing the two removes the overall loudness of a
    // cabinet, so only the tilt of its response is compared.
    auto brightness = [] (int cabinet)
    {
        return steadyGain<AmpEffect> (ampSettings (combo, cabinet, 0.0f), 5000.0f, 0.01f)
               / steadyGain<AmpEffect> (ampSettings (combo, cabinet, 0.0f), 500.0f, 0.01f);
    };
    const double closed = brightness (closedCabinet);
    const double open = brightness (openCabinet);
    const double plain = brightness (direct);
    EXPECT_LT (closed, 0.85 * open);
    EXPECT_LT (open, 0.9 * plain);
    // Exact equality of doubles works here because both sides run the same arithmetic on the same
    // input.
    EXPECT_EQ (brightness (7), plain);  // any other cabinet is "Direct"
    EXPECT_EQ (brightness (-1), plain);
}

TEST (AmpEffect, RecomputesOnlyWhenAQuantisedToneSettingOrTheRateChanges)
{
    const AmpSettings start = ampSettings (combo, openCabinet, 0.35f, 0.5f, 0.5f, 0.5f, 0.5f);
    struct Case
    {
        const char* name;
        AmpSettings next;
        double nextRate; // 0: no prepare
        bool recomputes;
    };
    // Builds each case from the start settings with a change to one field, so a recomputation can
    // be put down to that field.
    auto with = [&] (auto change)
    {
        AmpSettings s = start;
        change (s);
        return s;
    };
    // The cases place the edge of a step above 0.509 and no higher than 0.51, which fits cutting
    // to hundredths: 0.509 counts as 0.50, where rounding would have made it 0.51. Gain and level
    // must leave the coefficients alone, while prepare() must bring new ones even for an unchanged
    // rate.
    const Case cases[] = {
        { "nothing changed", start, 0.0, false },
        { "bass 0.504", with ([] (AmpSettings& s) { s.ampbass = 0.504f; }), 0.0, false },
        { "mid 0.509", with ([] (AmpSettings& s) { s.ampmid = 0.509f; }), 0.0, false },
        { "gain", with ([] (AmpSettings& s) { s.ampgain = 1.0f; }), 0.0, false },
        { "level", with ([] (AmpSettings& s) { s.amplevel = 0.0f; }), 0.0, false },
        { "bass 0.55", with ([] (AmpSettings& s) { s.ampbass = 0.55f; }), 0.0, true },
        { "mid 0.51", with ([] (AmpSettings& s) { s.ampmid = 0.51f; }), 0.0, true },
        { "treble 0.45", with ([] (AmpSettings& s) { s.amptreb = 0.45f; }), 0.0, true },
        { "model", with ([] (AmpSettings& s) { s.amptype = stack; }), 0.0, true },
        { "cabinet", with ([] (AmpSettings& s) { s.ampcab = closedCabinet; }), 0.0, true },
        { "new sample rate", start, 96000.0, true },
        { "same sample rate again", start, sampleRate, true },
    };
    for (const auto& c : cases)
    {
        AmpEffect amp;
        amp.prepare (sampleRate);
        Stereo s = sine (440.0f, 0.3f, sampleRate, 0.01);
        // This run has to come first: it makes the effect compute its coefficients for the start
        // settings, so that the later call has something to compare with.
        run (amp, s, start);

        // Mark the coefficients; a recomputation overwrites the mark.
        constexpr float mark = -12345.0f;
        // One mark sits in a tone filter and one in a cabinet filter, on each channel, so an
        // update that reaches only some of them shows up.
        for (auto& channel : amp.channels)
            channel.trebleFilter.b2 = channel.cabinetFilters[3].b1 = mark;
        if (c.nextRate > 0.0)
            amp.prepare (c.nextRate);
        // A block of no samples still has to take up new settings, and it lets the check run
        // without sending sound through the marked filters.
        amp.process (s.left.data(), s.right.data(), 0, c.next);

        for (const auto& channel : amp.channels)
        {
            // Both marks must share one fate, even when only the cabinet or only one tone control
            // changed: the coefficients are replaced together or not at all.
            EXPECT_EQ (! exactlyEqual (channel.trebleFilter.b2, mark), c.recomputes) << c.name;
            EXPECT_EQ (! exactlyEqual (channel.cabinetFilters[3].b1, mark), c.recomputes) << c.name;
        }
    }
}

TEST (AmpEffect, OutOfRangeModelPlaysTheNearestModel)
{
    auto play = [] (int model)
    {
        AmpEffect amp;
        amp.prepare (sampleRate);
        Stereo s = noise (4800, 21);
        run (amp, s, ampSettings (model, openCabinet, 0.8f));
        return s.left;
    };
    EXPECT_EQ (play (4), play (bassAmp));
    EXPECT_EQ (play (1000), play (bassAmp));
    EXPECT_EQ (play (-1), play (combo));
    // Shows that the models do differ for this input; without it, an effect that ignored the model
    // would pass the three checks above.
    EXPECT_NE (play (stack), play (combo));
}

TEST (AmpEffect, EveryModelAndCabinetStaysFiniteAtFullSettings)
{
    for (int model = 0; model < 4; ++model)
        for (const int cabinet : { 0, 1, 2 })
            for (const float tone : { 0.0f, 1.0f })
            {
                AmpEffect amp;
                amp.prepare (sampleRate);
                Stereo s = noise (24000, 5);
                run (amp, s, ampSettings (model, cabinet, 1.0f, tone, tone, tone, 1.0f));
                const Bounds b = boundsOf (s);
                EXPECT_TRUE (b.finite) << model << "/" << cabinet << "/" << tone;
                EXPECT_LT (b.peak, 8.0f) << model << "/" << cabinet << "/" << tone;
                // An output that died away to nothing would pass the two checks above, so a
                // minimum peak is asked for as well.
                EXPECT_GT (b.peak, 0.01f) << model << "/" << cabinet << "/" << tone;
            }
}

//==============================================================================
namespace
{
struct SignalCase
{
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The noise needs such
    // a wrapper because its seed is a second argument.
    Stereo (*make) (size_t);
};

const SignalCase signalCases[] = {
    { "full-scale noise", [] (size_t n) { return noise (n, 77); } },
    { "impulses", impulses },
    { "DC", oppositeDc },
};
} // namespace

TEST (DriveAndAmp, StayFiniteAndBoundedAtEveryRateAndSettingExtreme)
{
    // The drive and amp lists are read with the same index k and must both have three entries: low
    // extreme, high extreme and the default settings.
    const DriveSettings drives[] = { driveSettings (0, 0.0f, 0.0f), driveSettings (2, 1.0f, 1.0f), DriveSettings {} };
    const AmpSettings amps[] = { ampSettings (0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f),
                                 ampSettings (1, 1, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f), AmpSettings {} };
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (size_t k = 0; k < 3; ++k)
            for (const auto& signal : signalCases)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, settings " << k << ", " << signal.name);
                const Stereo input = signal.make ((size_t) (rate / 2));

                DriveEffect drive;
                drive.prepare (rate);
                Stereo driven = input;
                run (drive, driven, drives[k]);
                EXPECT_TRUE (boundsOf (driven).finite);
                // At drive 0 the factor after the curve is 1.4, so a curve within 1.15 gives at
                // most 1.61. Higher drive lowers that factor, down to 0.388 at drive 1, which
                // makes this the loosest case.
                EXPECT_LE (boundsOf (driven).peak, 1.4f * 1.15f);

                AmpEffect amp;
                amp.prepare (rate);
                // Starts from the untouched input again, not from the driven signal, so each
                // effect meets the full-scale signal by itself.
                Stereo amped = input;
                run (amp, amped, amps[k]);
                EXPECT_TRUE (boundsOf (amped).finite);
                EXPECT_LT (boundsOf (amped).peak, 8.0f);
            }
}

TEST (DriveAndAmp, BlockLengthDoesNotChangeTheOutput)
{
    const Stereo input = noise (24000, 9);
    // The first pattern is the reference for the others. The second mixes in an empty block, odd
    // lengths and blocks longer than 32; it adds up to 250, so 96 rounds make the 24000 samples.
    // The third passes everything in a single call.
    const std::vector<std::vector<int>> patterns = { { 32 }, { 1, 5, 31, 17, 0, 64, 3, 29, 100 }, { 24000 } };
    auto outputs = [&] (auto& effect, const auto& settings)
    {
        std::vector<Stereo> results;
        for (const auto& pattern : patterns)
        {
            effect.prepare (sampleRate);
            // The same object plays all the patterns, so its memory has to be cleared; otherwise a
            // later run would start from the tail of the one before and differ for that reason
            // alone.
            effect.reset();
            Stereo s = input;
            run (effect, s, settings, pattern);
            results.push_back (s);
        }
        return results;
    };
    DriveEffect drive;
    AmpEffect amp;
    const auto driven = outputs (drive, driveSettings (0, 0.7f, 0.3f));
    const auto amped = outputs (amp, ampSettings (stack, closedCabinet, 0.6f, 0.7f, 0.2f, 0.9f, 0.5f));
    for (size_t p = 1; p < patterns.size(); ++p)
    {
        EXPECT_EQ (driven[p].left, driven[0].left) << "drive, pattern " << p;
        EXPECT_EQ (driven[p].right, driven[0].right) << "drive, pattern " << p;
        EXPECT_EQ (amped[p].left, amped[0].left) << "amp, pattern " << p;
        EXPECT_EQ (amped[p].right, amped[0].right) << "amp, pattern " << p;
    }
}

// The lanes that run both channels' tone stacks and cabinets side by side give what the filters
// one by one give, bit for bit, for every model and cabinet, different channels, silence after sound
// and a tone turned between blocks.
TEST (AmpEffect, LanesGiveWhatTheOneByOneFiltersGive)
{
    Stereo input = noise (20000, 13, 0.7f);
    // The right channel is silent for the first 3000 samples while the left one sounds, and from
    // 12000 on both are silent, so the lanes meet uneven channels as well as a fading tail.
    std::fill (input.right.begin(), input.right.begin() + 3000, 0.0f);
    std::fill (input.left.begin() + 12000, input.left.end(), 0.0f);
    std::fill (input.right.begin() + 12000, input.right.end(), 0.0f);
    for (int model = 0; model < 4; ++model)
        for (const int cabinet : { openCabinet, closedCabinet, direct })
        {
            SCOPED_TRACE (testing::Message() << "model " << model << ", cabinet " << cabinet);
            Stereo outputs[2] = { input, input };
            for (int lanes = 0; lanes < 2; ++lanes)
            {
                AmpEffect amp;
                amp.prepare (sampleRate);
                // Set after prepare(), so nothing done there can replace the choice. Pass 0 is the
                // scalar reference and pass 1 the lanes.
                amp.kernel = lanes == 1 ? LaneKernel::sse2 : LaneKernel::scalar;
                Stereo& s = outputs[lanes];
                const size_t half = s.size() / 2;
                for (size_t start = 0; start < s.size(); start += 32)
                {
                    const int n = (int) std::min<size_t> (32, s.size() - start);
                    // The bass turns from 0.2 to 0.9 at the first block starting at or after
                    // sample 10000, which is 313 * 32 = 10016. The sound lasts until 12000, so the
                    // change falls on filters in motion. Settings that vary by block are also why
                    // run() is not used here.
                    const auto settings = ampSettings (model, cabinet, 0.8f, start < half ? 0.2f : 0.9f, 0.6f, 0.3f, 0.5f);
                    amp.process (s.left.data() + start, s.right.data() + start, n, settings);
                }
            }
            EXPECT_EQ (outputs[1].left, outputs[0].left);
            EXPECT_EQ (outputs[1].right, outputs[0].right);
            // Two silent outputs would be equal too, so the signal has to be there.
            EXPECT_GT (rms (outputs[1].left), 1.0e-3);
        }
}

// The drive's lanes (the curve four samples at a time, the low-pass of both channels side by side)
// give what it gives sample by sample, bit for bit, for every type, a silent stretch of one channel
// and blocks of every length.
TEST (DriveEffect, LanesGiveWhatSampleBySampleGives)
{
    Stereo input = noise (6000, 21, 0.8f);
    std::fill (input.right.begin() + 1000, input.right.begin() + 2500, 0.0f);
    const std::vector<std::vector<int>> patterns = { { 32 }, { 1, 5, 31, 17, 0, 64, 3, 29, 100 } };
    // Type 5 is not a type of its own and falls back to type 0, so the fallback is compared in the
    // lanes as well.
    for (const int type : { 0, 1, 2, 5 })
        for (size_t p = 0; p < patterns.size(); ++p)
        {
            SCOPED_TRACE (testing::Message() << "type " << type << ", pattern " << p);
            Stereo outputs[2] = { input, input };
            for (int lanes = 0; lanes < 2; ++lanes)
            {
                DriveEffect drive;
                drive.prepare (sampleRate);
                drive.kernel = lanes == 1 ? LaneKernel::sse2 : LaneKernel::scalar;
                run (drive, outputs[lanes], driveSettings (type, 0.7f, 0.4f), patterns[p]);
            }
            EXPECT_EQ (outputs[1].left, outputs[0].left);
            EXPECT_EQ (outputs[1].right, outputs[0].right);
            EXPECT_GT (rms (outputs[1].left), 1.0e-2);
        }
}

TEST (DriveAndAmp, ResetSilencesTheirMemory)
{
    DriveEffect drive;
    AmpEffect amp;
    drive.prepare (sampleRate);
    amp.prepare (sampleRate);
    Stereo loud = noise (4800, 3);
    Stereo loudToo = loud;
    // Full drive with the tone closed leaves the low-pass holding a strong signal, which makes a
    // missed reset() audible in the silence that follows.
    run (drive, loud, driveSettings (1, 1.0f, 0.0f));
    run (amp, loudToo, ampSettings (combo, closedCabinet, 1.0f));
    drive.reset();
    amp.reset();

    Stereo silence (64);
    run (drive, silence, driveSettings (1, 1.0f, 0.0f));
    EXPECT_EQ (boundsOf (silence).peak, 0.0f);
    // The buffer now holds the output of the drive, which the check above requires to be exact
    // zeros, so the amp is again given silence.
    run (amp, silence, ampSettings (combo, closedCabinet, 1.0f));
    EXPECT_EQ (boundsOf (silence).peak, 0.0f);
}

// The leaning curves take off exactly what the lean gives at zero: silence comes out as exact
// zeros, not as a tiny offset that would keep a chain from ever resting, one by one and in lanes.
TEST (DriveAndAmp, SilenceInIsExactlySilenceOut)
{
    for (int lanes = 0; lanes < 2; ++lanes)
    {
        // Type 3 takes the fallback to type 0, whose lean is the case where an offset could
        // remain.
        for (int type = 0; type < 4; ++type)
            for (const float amount : { 0.0f, 0.5f, 1.0f })
            {
                DriveEffect drive;
                drive.prepare (sampleRate);
                drive.kernel = lanes == 1 ? LaneKernel::sse2 : LaneKernel::scalar;
                Stereo silence (4800);
                run (drive, silence, driveSettings (type, amount, 0.5f), { 32, 7, 64 });
                EXPECT_EQ (boundsOf (silence).peak, 0.0f) << "drive type " << type << " amount " << amount
                                                           << " lanes " << lanes;
            }
        for (int model = 0; model < 4; ++model)
            for (const int cabinet : { openCabinet, closedCabinet, direct })
                for (const float gain : { 0.0f, 0.35f, 1.0f })
                {
                    AmpEffect amp;
                    amp.prepare (sampleRate);
                    amp.kernel = lanes == 1 ? LaneKernel::sse2 : LaneKernel::scalar;
                    Stereo silence (4800);
                    run (amp, silence, ampSettings (model, cabinet, gain), { 32, 7, 64 });
                    EXPECT_EQ (boundsOf (silence).peak, 0.0f) << "amp model " << model << " cabinet " << cabinet
                                                               << " gain " << gain << " lanes " << lanes;
                }
    }
}

TEST (DriveAndAmp, ProcessingAllocatesNothing)
{
    DriveEffect drive;
    AmpEffect amp;
    drive.prepare (sampleRate);
    amp.prepare (sampleRate);
    Stereo s = noise (4800, 1);
    AmpSettings moving;
    // Built before the count begins: the default pattern of run() would construct a vector, and so
    // allocate, on each call inside the counted scope.
    const std::vector<int> subBlocks { 32 };

    AllocationCounter::Scope scope;
    for (int pass = 0; pass < 4; ++pass)
    {
        // Bass values of 0, 0.2, 0.4 and 0.6 lie steps apart, so each pass forces new
        // coefficients.
        moving.ampbass = 0.2f * (float) pass; // recomputing the coefficients allocates nothing either
        run (drive, s, DriveSettings {}, subBlocks);
        run (amp, s, moving, subBlocks);
        drive.reset();
        amp.reset();
    }
    EXPECT_EQ (scope.count(), 0u);
}
