/*
 * Checks the sine table, envelope, section filter, cutoff law and biquad against formulas,
 * tabulated numbers or a slower one-value path. Filter responses come from toneGainDb, which runs
 * a sine through a process; envelope times come from samplesUntil, which ticks until a condition
 * holds. Block and lane versions must equal the single lookups or ticks exactly, while measured
 * responses get a tolerance. Filters and envelopes carry state between calls, so the order of
 * calls within a test matters.
 */
#include "common/TestSignals.h"
#include "engine/dsp/Biquad.h"
#include "engine/EngineSettings.h"
#include "engine/dsp/Envelope.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/SectionFilter.h"
#include "engine/dsp/SineTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Steady-state gain in dB of a per-sample process at one frequency: a sine is run through it, the
// first 0.1 s is dropped and the amplitude is read by a Hann-windowed projection onto the tone.
double toneGainDb (const std::function<float (float)>& process, double frequency, double sampleRate)
{
    // At 48 kHz this drops 4800 samples and measures 24000, so start-up ringing that lasts longer
    // than 0.1 s would still colour the result.
    const int settle = (int) (0.1 * sampleRate);
    const int window = (int) (0.5 * sampleRate);
    const double w = twoPi * frequency / sampleRate;
    std::complex<double> sum;
    double weight = 0.0;
    for (int n = 0; n < settle + window; ++n)
    {
        const double y = process ((float) std::sin (w * n));
        if (n < settle)
            continue;
        const double hann = 0.5 - 0.5 * std::cos (twoPi * (n - settle) / window);
        sum += hann * y * std::polar (1.0, -w * n);
        weight += hann;
    }
    // Projecting a sine of amplitude A leaves A/2 times the summed window, hence the factor 2 and
    // the division by weight. The floor of 1e-12 turns silence into -240 dB instead of the
    // logarithm of zero.
    return 20.0 * std::log10 (std::max (2.0 * std::abs (sum) / weight, 1.0e-12));
}

using TestSignals::Noise;

// Every noise run here starts from the same state, so runs are repeatable.
constexpr std::uint32_t noiseSeed = 0x2468aceu;

// Ticks first and asks afterwards, so the smallest answer is 1 even if the condition already
// holds. The envelope stays where the condition was met, which lets calls follow one another stage
// by stage. A return of -1 means the limit ran out.
int samplesUntil (Envelope& env, const std::function<bool (const Envelope&)>& done, int limit)
{
    for (int n = 1; n <= limit; ++n)
    {
        env.tick();
        if (done (env))
            return n;
    }
    return -1;
}
} // namespace

//==============================================================================
TEST (SineTable, SineAtMatchesSineOverADenseSweepOfAnyPhase)
{
    double worst = 0.0;
    // The sweep covers -3 to 3 cycles; the small offset keeps whole and quarter cycles from
    // landing exactly on table entries, where no interpolation error would show.
    for (int k = -300000; k <= 300000; ++k)
    {
        const float phase = (float) k * 1.0e-5f + 0.0000037f;
        const double expected = std::sin (twoPi * (double) phase);
        worst = std::max (worst, std::abs ((double) sineAt (phase) - expected));
    }
    // Interpolation error of 4096 intervals plus the float rounding of phases up to three cycles.
    EXPECT_LT (worst, 2.0e-6);

    for (int k = 0; k < 100000; ++k)
    {
        // Phases in double leave little but the interpolation error. Linear interpolation over
        // 1/4096 of a cycle misses a sine by at most (2 pi / 4096)^2 / 8, about 2.9e-7, just under
        // the bound.
        const double phase = (double) k / 100000.0;
        ASSERT_NEAR (sineAtUnit (phase), std::sin (twoPi * phase), 4.0e-7) << phase;
    }
}

TEST (SineTable, SineAtHitsExactValuesAndNeverReadsPastTheGuard)
{
    // Quarter cycles fall on table entries, 0.25 of 4096 intervals being entry 1024, so these
    // values can be compared for equality.
    EXPECT_EQ (sineAt (0.0f), 0.0f);
    EXPECT_EQ (sineAt (0.25f), 1.0f);
    EXPECT_EQ (sineAt (-0.25f), -1.0f);
    EXPECT_EQ (sineAt (1.0f), sineAt (0.0f));
    EXPECT_EQ (sineAt (-3.0f), 0.0f);

    // A phase a hair below a whole cycle wraps to a fraction that rounds to 1: it reads entry 0.
    EXPECT_EQ (sineAt (-1.0e-10f), 0.0f);
    EXPECT_NEAR (sineAt (std::nextafter (1.0f, 0.0f)), 0.0f, 1.0e-5f);
    EXPECT_EQ (sineAtUnit (std::nextafter (1.0, 0.0)), 0.0f);

    // Phases that are not numbers get a defined answer instead of an index out of the table.
    EXPECT_EQ (sineAt (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (sineAt (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (sineAtUnit (-0.5), 0.0f);
    EXPECT_EQ (sineAtUnit (7.0), 0.0f);

    EXPECT_EQ (&sineTable(), &sineTable());
    EXPECT_EQ (sineTable()[1024], 1.0f);
}

#if defined(__SSE2__) || defined(_M_X64)
TEST (SineTable, LanesGiveTheVeryValuesOfSineAt)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // From 4194304, which is 2^22, floats step by a half, and 3.0e9 no longer fits a signed 32-bit
    // integer: large phases are where lanes and scalar code could part.
    std::vector<float> phases { 0.0f, 0.25f, -0.25f, 1.0f, -3.0f, -1.0e-10f, std::nextafter (1.0f, 0.0f), nan, inf, -inf,
                                4194303.5f, 4194304.0f, -5.0e6f, 3.0e9f, 1.75f, -0.999f };
    for (int k = -30000; k <= 30000; ++k)
        phases.push_back ((float) k * 1.0e-4f + 0.0000037f);
    // The loop below loads four phases at a time. The 16 listed and 60001 swept phases make 60017,
    // so three more keep the last load inside the vector.
    while (phases.size() % 4 != 0)
        phases.push_back (0.5f);

    size_t differing = 0;
    for (size_t i = 0; i < phases.size(); i += 4)
    {
        alignas (16) float out[4];
        _mm_store_ps (out, sineAtLanes (sineTable(), _mm_loadu_ps (phases.data() + i)));
        for (size_t k = 0; k < 4; ++k)
            differing += ! exactlyEqual (out[k], sineAt (sineTable(), phases[i + k])) ? 1u : 0u;

        // Phases within one cycle, or up to it, read without wrapping as sineAtUnit does.
        alignas (16) float unit[4];
        // The fraction can round up to 1, as it does for -1e-10, so the unit lanes see both ends
        // of their range.
        for (size_t k = 0; k < 4; ++k)
            unit[k] = phases[i + k] - std::floor (phases[i + k]);
        _mm_store_ps (out, sineAtUnitLanes (sineTable(), _mm_load_ps (unit)));
        // An infinite phase minus its floor is not a number, so phases that are not finite are
        // left out of this comparison.
        for (size_t k = 0; k < 4; ++k)
            if (std::isfinite (phases[i + k]))
                differing += ! exactlyEqual (out[k], sineAtUnit ((double) unit[k])) ? 1u : 0u;
    }
    EXPECT_EQ (differing, 0u);
    alignas (16) const float ends[4] = { 1.0f, 0.0f, std::nextafter (1.0f, 0.0f), 0.25f };
    alignas (16) float out[4];
    _mm_store_ps (out, sineAtUnitLanes (sineTable(), _mm_load_ps (ends)));
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[3], 1.0f);
}
#endif

// Every kernel of the block lookups against the one-by-one lookups, bit for bit (a zero's sign
// included): awkward phases in every lane position, runs whose length leaves every remainder past
// the wide steps, and the lookup writing over its own phases as the organ has it.
TEST (SineTable, EveryBlockKernelGivesTheVeryValuesOfSineAt)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float belowOne = std::nextafter (1.0f, 0.0f);
    const std::vector<float> awkward { 0.0f, -0.0f, belowOne, 1.0f, -1.0e-10f, -belowOne, -0.25f, -3.0f, nan, -nan,
                                       inf, -inf, 4194303.5f, 4194304.0f, -4194304.0f, -5.0e6f, 3.0e9f, 1.0e-40f,
                                       -1.0e-40f, 0.999999f, 1.75f, 7.0f, 0.25f, 0.5f };
    std::vector<float> phases;
    for (size_t shift = 0; shift < 8; ++shift)   // each awkward phase once in every lane of a step
    {
        for (size_t k = 0; k < awkward.size(); ++k)
            phases.push_back (awkward[(k + shift) % awkward.size()]);
        phases.push_back (0.125f * (float) shift);
    }
    for (int k = -20000; k <= 20000; ++k)
        phases.push_back ((float) k * 1.37e-4f + 0.0000037f);

    // Comparing bits tells -0 from 0, which == calls equal, and lets two NaNs with the same bits
    // match, which == never does.
    auto bits = [] (float x) { std::uint32_t b; std::memcpy (&b, &x, sizeof b); return b; };
    const SineTableData& table = sineTable();
    struct Kernel { LaneKernel kernel; const char* name; };
    for (const Kernel& k : { Kernel { LaneKernel::scalar, "scalar" }, Kernel { LaneKernel::sse2, "SSE2" },
                             Kernel { LaneKernel::avx2, "AVX2" } })
    {
        if (! sineKernelAvailable (k.kernel))
            continue;
        SCOPED_TRACE (k.name);
        // Lengths around 4, 8, 16 and 32 mix wide steps with leftovers; 15, for one, is eight,
        // four and three. The last entry passes the whole list in one call.
        for (const int length : { 1, 3, 4, 7, 8, 12, 15, 16, 31, 32, 33, (int) phases.size() })
        {
            size_t wrapped = 0, unit = 0;
            // Only full runs are taken: of the 40201 phases, a length of 33 covers 40194 and
            // leaves the last seven to other lengths.
            for (size_t start = 0; start + (size_t) length <= phases.size(); start += (size_t) length)
            {
                const float* in = phases.data() + start;
                std::vector<float> out (in, in + length);
                sineAtBlock (k.kernel, table, out.data(), out.data(), length);
                for (int i = 0; i < length; ++i)
                    wrapped += bits (out[(size_t) i]) != bits (sineAt (table, in[i])) ? 1u : 0u;

                // The unit lookup takes any value too: what is outside [0, 1] reads entry 0.
                out.assign (in, in + length);
                sineAtUnitBlock (k.kernel, table, out.data(), out.data(), length);
                for (int i = 0; i < length; ++i)
                    unit += bits (out[(size_t) i]) != bits (SineTableDetail::lookup (table, in[i])) ? 1u : 0u;
            }
            EXPECT_EQ (wrapped, 0u) << "runs of " << length;
            EXPECT_EQ (unit, 0u) << "runs of " << length;
        }
    }

    // Without a kernel named, the fastest there is: the same values.
    std::vector<float> fastest (phases.size()), named (phases.size());
    sineAtBlock (table, phases.data(), fastest.data(), (int) phases.size());
    sineAtBlock (LaneKernel::scalar, table, phases.data(), named.data(), (int) phases.size());
    EXPECT_EQ (std::memcmp (fastest.data(), named.data(), fastest.size() * sizeof (float)), 0);
    sineAtUnitBlock (table, phases.data(), fastest.data(), (int) phases.size());
    sineAtUnitBlock (LaneKernel::scalar, table, phases.data(), named.data(), (int) phases.size());
    EXPECT_EQ (std::memcmp (fastest.data(), named.data(), fastest.size() * sizeof (float)), 0);

    // Skipping leaves the test body, so it has to come last, after the narrower kernels have been
    // compared.
    if (! sineKernelAvailable (LaneKernel::avx2))
        GTEST_SKIP() << "no AVX2 lanes here (the processor or TESK_LANES): their kernel went untested";
}

//==============================================================================
TEST (Envelope, StageTimesFollowTheirSettingsAt48k)
{
    constexpr float sr = 48000.0f;
    struct Case
    {
        float attack, decay, sustain, release;
        int attackSamples;     // until the attack reaches 1
        int decaySamples;      // until 99 % of the way to sustain
        int releaseSamples;    // from sustain to silence
        double tolerance;      // fraction, for decay and release
    };
    // The 4.6 is ln 100, rounded: a stage's time is how long it takes to cover 99 % of its way.
    // The 0.4e5 is the starting level divided by the level counted as silence, 1e-5.
    const Case cases[] = {
        { 0.0f,   0.4f,  0.4f, 0.3f,  1,     19200, 33170, 0.02 },  // release from 0.4: 0.3 s / 4.6 * ln (0.4e5)
        { 0.01f,  0.1f,  0.0f, 1.0f,  480,   4800,  -1,    0.02 },  // sustain 0 ends the note at the decay
        { 1.0f,   0.2f,  0.5f, 0.0f,  48000, 9600,  11,    0.1 },   // release 0: e^-1 per sample
        { 0.005f, 0.01f, 1.0f, 0.3f,  240,   1,     36000, 0.02 },  // sustain 1: decay ends at once
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "attack " << c.attack << " decay " << c.decay << " sustain " << c.sustain);
        Envelope env;
        env.setup (c.attack, c.decay, c.sustain, c.release, sr);
        env.trigger();

        // The ramp adds its increment in float, so a long attack may end a few samples off.
        EXPECT_NEAR (samplesUntil (env, [] (const Envelope& e) { return e.state != Envelope::attack; }, 200000),
                     c.attackSamples, 1 + c.attackSamples / 1000);
        // Adding float increments need not land on 1, so the end of the attack has to set the
        // value to exactly 1.
        EXPECT_EQ (env.value, 1.0f);

        // One percent of the drop is left here: 0.406 for a sustain of 0.4. With a sustain of 1
        // the target is 1 itself, met at the first tick, so that case expects a single sample.
        const float target = c.sustain + 0.01f * (1.0f - c.sustain);
        const int decay = samplesUntil (env, [&] (const Envelope& e) { return e.value <= target; }, 400000);
        EXPECT_NEAR (decay, c.decaySamples, c.decaySamples * c.tolerance + 1);

        env.advance (400000);
        EXPECT_EQ (env.state, Envelope::sustaining);
        EXPECT_EQ (env.value, c.sustain);

        env.release();
        // A negative count marks the case with sustain 0. Its envelope is still sustaining until
        // the release, then goes idle within one sample because there is no level left to fade.
        if (c.releaseSamples < 0)
        {
            env.advance (1);
            EXPECT_EQ (env.state, Envelope::idle);
            continue;
        }
        const int release = samplesUntil (env, [] (const Envelope& e) { return e.state == Envelope::idle; }, 400000);
        EXPECT_NEAR (release, c.releaseSamples, c.releaseSamples * c.tolerance + 1);
        EXPECT_EQ (env.value, 0.0f);
    }
}

TEST (Envelope, ReleaseFromFullLevelAt300msEndsAfterAboutThreeQuartersOfASecond)
{
    Envelope env;
    env.setup (0.001f, 0.1f, 1.0f, 0.3f, 48000.0f);
    // Level and state are set by hand to release from exactly 1. Falling to 1e-5 takes 14400 / 4.6
    // * ln (100000), about 36040 samples or 0.75 s; the 0.3 s setting only covers the fall to one
    // percent.
    env.value = 1.0f;
    env.state = Envelope::releasing;
    const int samples = samplesUntil (env, [] (const Envelope& e) { return e.state == Envelope::idle; }, 100000);
    EXPECT_NEAR (samples / 48000.0, 0.75, 0.01);
}

TEST (Envelope, ReleasingASilentEnvelopeKeepsItSilent)
{
    Envelope env;
    // Neither setup nor trigger has been called: releasing a default envelope must not start a
    // fade.
    env.release();
    EXPECT_EQ (env.state, Envelope::idle);
    EXPECT_EQ (env.advance (64), 0.0f);
    EXPECT_EQ (env.state, Envelope::idle);
}

TEST (Envelope, RetriggerRestartsTheAttackFromTheCurrentLevel)
{
    Envelope env;
    env.setup (0.01f, 0.1f, 0.5f, 0.2f, 48000.0f);
    env.trigger();
    // One second outlasts the attack of 480 and the decay of 4800 samples, so the release starts
    // from 0.5. After 480 of its 9600 samples the level is 0.5 * e^-0.23, about 0.4.
    env.advance (48000);
    env.release();
    env.advance (480);
    const float before = env.value;
    ASSERT_GT (before, 0.05f);

    env.trigger();
    EXPECT_EQ (env.value, before);           // no jump to 0
    EXPECT_GT (env.advance (1), before);     // and rising
    env.setup (0.5f, 0.5f, 0.2f, 0.5f, 48000.0f);   // setup touches neither state nor value
    EXPECT_EQ (env.state, Envelope::attack);
    EXPECT_EQ (env.advance (0), env.value);
    EXPECT_EQ (env.advance (-5), env.value);
}

TEST (Envelope, SustainFollowsALaterChangeAtOnce)
{
    Envelope env;
    env.setup (0.0f, 0.0f, 0.6f, 0.1f, 48000.0f);
    env.trigger();
    env.advance (100);
    ASSERT_EQ (env.state, Envelope::sustaining);
    // The field is written directly, without setup, and the held value must jump to it in one
    // sample, with no glide.
    env.sustain = 0.25f;
    EXPECT_EQ (env.advance (1), 0.25f);
}

// Applying the envelope a block at a time (one value for a held sustain) gives what a tick before
// every sample gives, through every stage, a sustain change and the release to idle.
TEST (Envelope, BlockApplicationGivesWhatTickGives)
{
    for (const bool adding : { false, true })
    {
        SCOPED_TRACE (adding ? "addTo" : "applyTo");
        Envelope byBlock, bySample;
        for (auto* env : { &byBlock, &bySample })
        {
            env->setup (0.002f, 0.02f, 0.6f, 0.05f, 48000.0f);
            env->trigger();
        }
        const auto signal = TestSignals::noise (12000, 11).left;
        // Both outputs start at 0.25 so that addTo shows it adds to what is there; the applyTo
        // pass overwrites this content.
        std::vector<float> blockOut (signal.size(), 0.25f), sampleOut (signal.size(), 0.25f);
        size_t differing = 0;
        for (size_t start = 0; start < signal.size(); start += 32)
        {
            // start only takes multiples of 32, so the positions of the changes must be multiples
            // too: 4800 is block 150 and 6400 is block 200. Any other number would never match,
            // and the change would silently not happen.
            if (start == 4800)
                byBlock.sustain = bySample.sustain = 0.3f;
            // Falling from 0.3 to 1e-5 takes 2400 / 4.6 * ln (30000), about 5380 samples, so the
            // release ends near 11780, just inside the 12000 samples. A longer release or later
            // start would break the final idle check.
            if (start == 6400)
            {
                byBlock.release();
                bySample.release();
            }
            const int n = (int) std::min<size_t> (32, signal.size() - start);
            std::vector<float> x (signal.begin() + (long) start, signal.begin() + (long) start + n);
            if (adding)
                byBlock.addTo (x.data(), blockOut.data() + start, n);
            else
            {
                byBlock.applyTo (x.data(), n);
                std::copy (x.begin(), x.end(), blockOut.begin() + (long) start);
            }
            for (int i = 0; i < n; ++i)
            {
                const float y = signal[start + (size_t) i] * bySample.tick();
                sampleOut[start + (size_t) i] = adding ? sampleOut[start + (size_t) i] + y : y;
            }
            // The conditional takes in both comparisons, so a block counts as differing when
            // either the value or the state does.
            differing += ! exactlyEqual (byBlock.value, bySample.value) || byBlock.state != bySample.state ? 1u : 0u;
        }
        EXPECT_EQ (differing, 0u);
        EXPECT_EQ (blockOut, sampleOut);
        EXPECT_EQ (byBlock.state, Envelope::idle);
    }
}

//==============================================================================
TEST (SectionFilter, EachTypeHasItsResponseAtAQuarterOfOneAndFourTimesTheCutoff)
{
    constexpr float sr = 96000.0f;
    constexpr float fc = 1000.0f;
    struct Case
    {
        int type;
        double quarterDb, atDb, fourDb;   // resonance 0 (Q 0.5)
    };
    // With Q 0.5 a low-pass stage has gain 1 / (1 + r^2) at r times the cutoff: 1/2 or -6.02 dB at
    // the cutoff, 1/17 or -24.6 dB at four times. The 24 dB type has two stages of Q 0.9 sqrt 0.5,
    // about 0.636, hence -7.85 dB. The band-pass peaks at Q, not at 1.
    const Case cases[] = {
        { filterLp24,      -0.28,  -7.85, -48.5 },
        { filterLp12,      -0.53,  -6.02, -24.6 },
        { filterBandPass, -12.57,  -6.02, -12.57 },
        { filterHighPass, -24.6,   -6.02,  -0.53 },
        { filterNotch,     -1.09, -200.0,  -1.09 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type);
        const double freqs[] = { fc / 4.0, fc, fc * 4.0 };
        const double expected[] = { c.quarterDb, c.atDb, c.fourDb };
        for (int i = 0; i < 3; ++i)
        {
            SectionFilter filter;
            setupSectionFilter (filter, c.type, fc, 0.0f, 0.0f, sr);
            const double gain = toneGainDb ([&] (float x) { return filter.process (x); }, freqs[i], sr);
            // The -200 is a marker for the notch centre, not a figure to match: anything under -60
            // dB passes.
            if (expected[i] < -100.0)
                EXPECT_LT (gain, -60.0) << freqs[i];
            else
                EXPECT_NEAR (gain, expected[i], 0.25) << freqs[i];
        }
    }
}

TEST (SectionFilter, ResonanceRaisesThePeakAtTheCutoffByTheQLaw)
{
    constexpr float sr = 48000.0f;
    struct Case
    {
        int type;
        float resonance;
        double peakDb;   // low-pass gain at the cutoff: 20 log Q for one stage, 40 log (0.9 sqrt Q) for two
    };
    // The Q values fit 0.5 + 24 r^2 for a resonance r: 6.5 at 0.5 and 24.5 at 1. With two stages,
    // 0.9 sqrt 24.5 is 4.45 each, and 40 log 4.45 is about 26 dB.
    const Case cases[] = {
        { filterLp12, 0.0f,  -6.02 },   // Q 0.5
        { filterLp12, 0.5f,  16.26 },   // Q 6.5
        { filterLp12, 1.0f,  27.78 },   // Q 24.5
        { filterLp24, 1.0f,  25.96 },   // Q' 4.45 per stage
        { filterLp24, 0.5f,  14.43 },   // Q' 2.29 per stage
    };
    for (const auto& c : cases)
    {
        SectionFilter filter;
        setupSectionFilter (filter, c.type, 2000.0f, c.resonance, 0.0f, sr);
        EXPECT_NEAR (toneGainDb ([&] (float x) { return filter.process (x); }, 2000.0, sr), c.peakDb, 0.1)
            << "type " << c.type << " resonance " << c.resonance;
    }
}

TEST (SectionFilter, CutoffIsHeldBetween10HzAnd45PercentOfTheSampleRate)
{
    struct Case
    {
        float sampleRate, requested, effective;
    };
    // The upper limit is 0.45 times the rate: 21600 Hz at 48 kHz, 86400 Hz at 192 kHz. A cutoff
    // that is not a number goes to the upper limit, not the lower.
    const Case cases[] = {
        { 48000.0f,  30000.0f, 21600.0f },
        { 48000.0f,  0.0f,     10.0f },
        { 44100.0f,  -500.0f,  10.0f },
        { 192000.0f, 1.0e9f,   86400.0f },
        { 48000.0f,  std::numeric_limits<float>::quiet_NaN(), 21600.0f },
    };
    for (const auto& c : cases)
    {
        SectionFilter asked, limit;
        setupSectionFilter (asked, filterLp12, c.requested, 0.7f, 0.0f, c.sampleRate);
        setupSectionFilter (limit, filterLp12, c.effective, 0.7f, 0.0f, c.sampleRate);
        Noise noise { noiseSeed };
        for (int n = 0; n < 2000; ++n)
        {
            const float x = noise.next();
            ASSERT_EQ (asked.process (x), limit.process (x)) << c.requested << " at " << c.sampleRate;
        }
    }
}

TEST (SectionFilter, DriveSaturatesLoudInputAndPassesQuietInputAtReducedGain)
{
    SectionFilter clean, driven;
    // The cutoff is 200 times the 100 Hz test tone, so the filter hardly touches the tone and the
    // difference in gain is the drive's alone.
    setupSectionFilter (clean, filterLp12, 20000.0f, 0.0f, 0.0f, 48000.0f);
    setupSectionFilter (driven, filterLp12, 20000.0f, 0.0f, 1.0f, 48000.0f);
    // Drive 1: tanh (7 x) / sqrt 7, so a small signal gains sqrt 7 and a large one tops out at 1/sqrt 7.
    EXPECT_NEAR (toneGainDb ([&] (float x) { return driven.process (0.001f * x); }, 100.0, 48000.0)
                     - toneGainDb ([&] (float x) { return clean.process (0.001f * x); }, 100.0, 48000.0),
                 20.0 * std::log10 (std::sqrt (7.0)), 0.05);
    // An input of 20 drives tanh to its limit, 1 / sqrt 7 or about 0.378 after scaling; the bound
    // of 0.45 leaves some room above that.
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n)
        peak = std::max (peak, std::abs (driven.process (20.0f * std::sin ((float) n * 0.01f))));
    EXPECT_LT (peak, 0.45f);
}

TEST (SectionFilter, EveryTypeStaysFiniteAndBoundedAtExtremeSettingsAndRates)
{
    const float rates[] = { 44100.0f, 48000.0f, 96000.0f, 192000.0f };
    const float cutoffs[] = { 0.0f, 20.0f, 1000.0f, 20000.0f, 1.0e7f };
    const float extremes[] = { 0.0f, 1.0f };
    // The type loop needs the constants to stay consecutive, with filterLp24 and filterNotch at
    // the ends, or a type would drop out unnoticed.
    for (float sr : rates)
        for (int type = filterLp24; type <= filterNotch; ++type)
            for (float cutoff : cutoffs)
                for (float resonance : extremes)
                    for (float drive : extremes)
                    {
                        SectionFilter filter;
                        Noise noise { noiseSeed };
                        float peak = 0.0f;
                        bool finite = true;
                        for (int n = 0; n < 9600; ++n)
                        {
                            // Noise, then an impulse, then DC, with the cutoff swept every 32 samples
                            // between the requested value and the far end of the range.
                            if (n % 32 == 0)
                                setupSectionFilter (filter, type, (n / 32) % 2 == 0 ? cutoff : 20000.0f - cutoff,
                                                    resonance, drive, sr);
                            // Noise fills the first 4800 samples, sample 4800 is the lone impulse,
                            // silence lets it ring up to 7200, and a constant 1 follows.
                            const float x = n < 4800 ? noise.next() : (n == 4800 ? 1.0f : (n > 7200 ? 1.0f : 0.0f));
                            const float y = filter.process (x);
                            // std::max keeps the old peak when the new value is NaN, since the
                            // comparison is false, so finiteness needs its own flag.
                            finite = finite && std::isfinite (y);
                            peak = std::max (peak, std::abs (y));
                        }
                        ASSERT_TRUE (finite) << type << " " << cutoff << " " << resonance << " " << drive << " " << sr;
                        ASSERT_LT (peak, 60.0f) << type << " " << cutoff << " " << resonance << " " << drive << " " << sr;
                    }
}

//==============================================================================
namespace
{
// The fields of a section's settings that the cutoff law reads.
struct Law
{
    float cutoff, key, fenv, fvel, flfodep, lfoValue;
};

SectionSettings sectionWith (const Law& law)
{
    SectionSettings s;
    s.cutoff = law.cutoff;
    s.key = law.key;
    s.fenv = law.fenv;
    s.fvel = law.fvel;
    s.flfodep = law.flfodep;
    s.lfoValue = law.lfoValue;
    return s;
}
} // namespace

TEST (FilterCutoff, KeyEnvelopeVelocityAndLfoAddOctaves)
{
    struct Case
    {
        Law law;
        float note, envelope, velocity;
        float expectedHz;
    };
    // The rows fit a sum of octaves: key * (note - 60) / 12, fenv * envelope, fvel * (2 * velocity
    // - 1) and 2 * flfodep * lfoValue. Key 0.5 at note 36 gives 0.5 * -24 / 12 = -1, so 1000 Hz
    // becomes 500. Velocity 0.5 adds nothing, which keeps the other rows free of it.
    const Case cases[] = {
        { { 1000.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 72.0f, 0.0f, 0.5f, 2000.0f },  // full key tracking
        { { 1000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 96.0f, 0.0f, 0.5f, 1000.0f },  // none
        { { 1000.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f }, 36.0f, 0.0f, 0.5f, 500.0f },
        { { 1000.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f }, 60.0f, 1.0f, 0.5f, 4000.0f },  // envelope octaves
        { { 1000.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f }, 60.0f, 0.0f, 1.0f, 2000.0f },  // velocity 1: +1 octave
        { { 1000.0f, 0.0f, 0.0f, 0.0f, 0.5f, -1.0f }, 60.0f, 0.0f, 0.5f, 500.0f },  // LFO at its low end
    };
    for (const auto& c : cases)
        EXPECT_NEAR (filterCutoff (sectionWith (c.law), c.note, c.envelope, c.velocity), c.expectedHz, c.expectedHz * 1.0e-5f);
}

TEST (FilterCutoff, NeverLeavesTheAudibleRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        Law law;
        float note, envelope;
        float expectedHz;
    };
    // A million octaves either way are far beyond a float's range as a power of two, yet must land
    // exactly on 20 or 20000 Hz. A cutoff that is not a number goes to the low end here, whereas
    // setupSectionFilter takes its upper limit.
    const Case cases[] = {
        { { 20000.0f, 1.0f, 10.0f, 1.0f, 1.0f, 1.0f }, 127.0f, 1.0f, 20000.0f },
        { { 20.0f, 1.0f, -10.0f, 1.0f, 1.0f, -1.0f }, 0.0f, 1.0f, 20.0f },
        { { 2000.0f, 1.0f, 1.0e6f, 0.0f, 0.0f, 0.0f }, 60.0f, 1.0f, 20000.0f },
        { { 2000.0f, 1.0f, -1.0e6f, 0.0f, 0.0f, 0.0f }, 60.0f, 1.0f, 20.0f },
        { { nan, 0.5f, 2.0f, 0.3f, 0.0f, 0.0f }, 60.0f, 0.0f, 20.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (filterCutoff (sectionWith (c.law), c.note, c.envelope, 0.0f), c.expectedHz);
}

//==============================================================================
namespace
{
// Magnitude of the analogue prototypes the cookbook designs come from, at the bilinear-warped
// frequency ratio.
double analogMagnitude (int type, double ratio, double q, double gainDb)
{
    // A ratio of 1 is the design frequency, where s * s + 1 vanishes. The peak type then leaves A
    // / q over 1 / (A * q), which is A^2, so A has to be the square root of the gain: 6 dB gives
    // an A^2 of about 2.
    const std::complex<double> s (0.0, ratio);
    const double A = std::pow (10.0, gainDb / 40.0);
    std::complex<double> h;
    switch (type)
    {
        case biquadLowPass:  h = 1.0 / (s * s + s / q + 1.0); break;
        case biquadHighPass: h = s * s / (s * s + s / q + 1.0); break;
        case biquadBandPass: h = (s / q) / (s * s + s / q + 1.0); break;
        case biquadPeak:     h = (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0); break;
        // The default serves the high shelf: at low ratios A * 1 / A leaves 1, at high ones A * A,
        // the full gain.
        default:             h = A * (A * s * s + std::sqrt (A) / q * s + 1.0) / (s * s + std::sqrt (A) / q * s + A); break;
    }
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (Biquad, MagnitudesMatchTheDesignedShapes)
{
    struct Case
    {
        int type;
        float frequency, q, gainDb, sampleRate;
        double toleranceDb;
    };
    const Case cases[] = {
        { biquadLowPass,   6500.0f, 0.707f, 0.0f,   48000.0f,  0.05 },
        { biquadLowPass,   200.0f,  4.0f,   0.0f,   44100.0f,  0.05 },
        { biquadHighPass,  200.0f,  0.707f, 0.0f,   48000.0f,  0.05 },
        { biquadHighPass,  55.0f,   0.707f, 0.0f,   48000.0f,  0.05 },
        { biquadHighPass,  55.0f,   0.707f, 0.0f,   192000.0f, 0.2 },   // float coefficients this close to DC
        { biquadBandPass,  1000.0f, 2.0f,   0.0f,   96000.0f,  0.05 },
        { biquadPeak,      3000.0f, 1.2f,   6.0f,   48000.0f,  0.05 },
        { biquadPeak,      350.0f,  1.2f,   -9.0f,  44100.0f,  0.05 },
        { biquadHighShelf, 4000.0f, 0.707f, 12.0f,  48000.0f,  0.05 },
        { biquadHighShelf, 4000.0f, 0.707f, -12.0f, 96000.0f,  0.05 },
    };
    for (const auto& c : cases)
    {
        // The bilinear transform bends the frequency axis, so ratios are taken between tangents.
        // For 6500 Hz at 48 kHz, a quarter of the frequency gives about 0.236 instead of 0.25.
        const double wc = std::tan (3.14159265358979 * c.frequency / c.sampleRate);
        for (double f : { c.frequency / 4.0, (double) c.frequency, c.frequency * 4.0 })
        {
            // Four times 6500 Hz is 26000 Hz, past half of the 48 kHz rate, where no tone can be
            // measured.
            if (f > 0.45 * c.sampleRate)
                continue;
            Biquad biquad;
            makeBiquad (biquad, c.type, c.frequency, c.q, c.gainDb, c.sampleRate);
            const double measured = toneGainDb ([&] (float x) { return biquad.process (x); }, f, c.sampleRate);
            const double ratio = std::tan (3.14159265358979 * f / c.sampleRate) / wc;
            EXPECT_NEAR (measured, analogMagnitude (c.type, ratio, c.q, c.gainDb), c.toleranceDb)
                << "type " << c.type << " at " << f << " Hz of " << c.frequency << " Hz, " << c.sampleRate;
        }
    }
}

TEST (Biquad, FrequencyAboveTheLimitUses45PercentOfTheSampleRate)
{
    Biquad asked, limit;
    makeBiquad (asked, biquadLowPass, 30000.0f, 0.707f, 0.0f, 48000.0f);
    makeBiquad (limit, biquadLowPass, 21600.0f, 0.707f, 0.0f, 48000.0f);
    EXPECT_EQ (asked.b0, limit.b0);
    EXPECT_EQ (asked.b1, limit.b1);
    EXPECT_EQ (asked.a1, limit.a1);
    EXPECT_EQ (asked.a2, limit.a2);
}

TEST (Biquad, ZeroGainPeakAndShelfAreWiresAndDesignKeepsTheState)
{
    for (int type : { (int) biquadPeak, (int) biquadHighShelf })
    {
        // At 0 dB the prototype's A is 1, so numerator and denominator are equal and cancel; only
        // rounding remains, hence a tolerance instead of equality.
        Biquad biquad;
        makeBiquad (biquad, type, 1200.0f, 1.2f, 0.0f, 48000.0f);
        Noise noise { noiseSeed };
        for (int n = 0; n < 1000; ++n)
        {
            const float x = noise.next();
            ASSERT_NEAR (biquad.process (x), x, 2.0e-6f) << type;
        }
    }

    Biquad biquad;
    makeBiquad (biquad, biquadLowPass, 500.0f, 0.707f, 0.0f, 48000.0f);
    // One sample puts something into z1 and z2, so a redesign that cleared them would show.
    // Keeping them lets coefficients change while sound is running.
    biquad.process (1.0f);
    const float z1 = biquad.z1, z2 = biquad.z2;
    makeBiquad (biquad, biquadHighPass, 900.0f, 0.707f, 0.0f, 48000.0f);
    EXPECT_EQ (biquad.z1, z1);
    EXPECT_EQ (biquad.z2, z2);

    const Biquad wire;
    // process changes the state, so the const filter is copied first. With no design made, it must
    // return its input exactly.
    EXPECT_EQ (Biquad (wire).process (0.3f), 0.3f);
}

TEST (Biquad, EveryTypeStaysFiniteAndBoundedAtExtremeSettingsAndRates)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Frequencies at or below zero, past half the rate or NaN go straight to makeBiquad, as does a
    // q of 0, by which the usual design formula divides, so the limits have to be applied inside
    // it.
    for (float sr : { 44100.0f, 48000.0f, 96000.0f, 192000.0f })
        for (int type = biquadLowPass; type <= biquadHighShelf; ++type)
            for (float frequency : { -100.0f, 0.0f, 10.0f, 1000.0f, 1.0e6f, nan })
                for (float q : { 0.0f, 0.1f, 0.707f, 20.0f })
                    for (float gainDb : { -24.0f, 0.0f, 24.0f })
                    {
                        Biquad biquad;
                        makeBiquad (biquad, type, frequency, q, gainDb, sr);
                        Noise noise { noiseSeed };
                        float peak = 0.0f;
                        for (int n = 0; n < 4800; ++n)
                        {
                            const float x = n < 2400 ? noise.next() : 1.0f;
                            peak = std::max (peak, std::abs (biquad.process (x)));
                        }
                        // 24 dB of gain is 15.9; a q of 20 adds its resonance on top.
                        ASSERT_TRUE (std::isfinite (peak) && peak < 2000.0f)
                            << type << " " << frequency << " " << q << " " << gainDb << " " << sr << ": " << peak;
                    }
}
