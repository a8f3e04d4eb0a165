#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/effects/MasterEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using namespace TestSignals;

using Processor = std::function<void (float*, float*, int)>;

// Runs a whole signal through `process` in blocks of the given lengths, repeated as a pattern.
void runInBlocks (Stereo& s, const std::vector<int>& pattern, const Processor& process)
{
    size_t start = 0;
    for (size_t b = 0; start < s.size(); ++b)
    {
        const int n = (int) std::min<size_t> ((size_t) pattern[b % pattern.size()], s.size() - start);
        process (s.left.data() + start, s.right.data() + start, n);
        start += (size_t) n;
    }
}

void runInSubBlocks (Stereo& s, const Processor& process)
{
    runInBlocks (s, { 32 }, process);
}

double sum (const std::vector<float>& x, size_t from, size_t to)
{
    double total = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        total += x[i];
    return total;
}

double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double total = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        total += (double) x[i] * x[i];
    return total;
}

MasterFxParams echoParams (double bpm, float beats, float feedback)
{
    MasterFxParams p;
    p.bpm = bpm;
    p.echoBeats = beats;
    p.echoFeedback = feedback;
    return p;
}

Processor echoProcessor (EchoEffect& echo, const MasterFxParams& p)
{
    return [&echo, p] (float* l, float* r, int n) { echo.process (l, r, n, p); };
}

Processor reverbProcessor (ReverbFdn& reverb, const MasterFxParams& p)
{
    return [&reverb, p] (float* l, float* r, int n) { reverb.process (l, r, n, p); };
}

Processor limiterProcessor (OutputLimiter& limiter)
{
    return [&limiter] (float* l, float* r, int n) { limiter.process (l, r, n); };
}

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

std::vector<DelayLine*> linesOf (EchoEffect& echo)
{
    return { &echo.leftLine, &echo.rightLine };
}

std::vector<DelayLine*> linesOf (ReverbFdn& reverb)
{
    std::vector<DelayLine*> all { &reverb.preDelay };
    for (auto& line : reverb.lines)
        all.push_back (&line);
    return all;
}

// The same bits, sample for sample, -0 and +0 told apart.
bool sameSamples (const Stereo& a, const Stereo& b)
{
    auto same = [] (const std::vector<float>& x, const std::vector<float>& y)
    { return x.size() == y.size() && std::memcmp (x.data(), y.data(), x.size() * sizeof (float)) == 0; };
    return same (a.left, b.left) && same (a.right, b.right);
}
} // namespace

//==============================================================================
TEST (EchoEffect, FirstRepeatFollowsTempoDivisionAndLimits)
{
    struct Case
    {
        double bpm;
        float beats;
        double sampleRate;
        int expectedDelay;
    };
    const Case cases[] = {
        { 120.0, 0.75f, 48000.0, 18000 },  // dotted 1/8 at 120 BPM = 0.375 s
        { 120.0, 0.75f, 96000.0, 36000 },
        { 240.0, 0.25f, 48000.0, 3000 },
        { 30.0, 2.0f, 48000.0, 120000 },   // 4 s asked, 2.5 s at most
        { 20.0, 0.25f, 48000.0, 36000 },   // the slowest tempo: 3 s a beat
        { 10.0, 0.25f, 48000.0, 36000 },
        { 0.0, 0.25f, 48000.0, 36000 },
        { -90.0, 0.25f, 48000.0, 36000 },
        { (double) notANumber, 0.25f, 48000.0, 36000 },
        { (double) infinity, 0.25f, 48000.0, 36000 },
        { 1.0e9, 0.25f, 48000.0, 2 },      // never shorter than 2 samples
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bpm << " BPM, " << c.beats << " beats at " << c.sampleRate);
        EchoEffect echo;
        echo.prepare (c.sampleRate);
        Stereo s ((size_t) (2 * c.expectedDelay + 64));
        s.left[0] = 1.0f;
        runInSubBlocks (s, echoProcessor (echo, echoParams (c.bpm, c.beats, 0.5f)));

        EXPECT_EQ (firstAbove (s.left), c.expectedDelay);
        EXPECT_NEAR (s.left[(size_t) c.expectedDelay], 0.55f, 1.0e-5f); // half the mono sum, wet gain 1.1
        EXPECT_EQ (firstAbove (s.right), 2 * c.expectedDelay);           // the repeat crosses over
    }
}

TEST (EchoEffect, RepeatsPingPongWithTheirLoopGain)
{
    struct Case
    {
        float feedback;
        double gainPerCrossing;
    };
    for (const auto& c : { Case { 0.0f, 0.0 }, Case { 0.5f, 0.475 }, Case { 1.0f, 0.95 } })
    {
        SCOPED_TRACE (c.feedback);
        EchoEffect echo;
        echo.prepare (48000.0);
        constexpr size_t d = 3000;
        Stereo s (6 * d);
        s.left[0] = 0.5f;
        s.right[0] = 0.5f; // centred input still enters on the left only
        runInSubBlocks (s, echoProcessor (echo, echoParams (240.0, 0.25f, c.feedback)));

        // Repeat k sits at k * d, on the left for odd k and the right for even k.
        double previous = 0.0;
        for (size_t k = 1; k <= 5; ++k)
        {
            const auto& heard = k % 2 == 1 ? s.left : s.right;
            const auto& other = k % 2 == 1 ? s.right : s.left;
            const double level = sum (heard, k * d, k * d + 400);
            EXPECT_NEAR (sum (other, k * d - 100, k * d + 400), 0.0, 1.0e-9) << "repeat " << k;
            if (k == 1)
                EXPECT_NEAR (level, 0.55, 1.0e-5);
            else
                EXPECT_NEAR (level / previous, c.gainPerCrossing, 1.0e-3) << "repeat " << k;
            previous = level;
            if (isExactlyZero (c.feedback))
                break;
        }
        if (isExactlyZero (c.feedback))
        {
            EXPECT_EQ (firstAbove (s.right), -1);
            EXPECT_NEAR (energy (s.left, d + 1, s.size()), 0.0, 1.0e-12);
        }
    }
}

TEST (EchoEffect, GlideReachesTheNewDelayExactly)
{
    EchoEffect echo;
    echo.prepare (48000.0);
    Stereo warmUp (32);
    echo.process (warmUp.left.data(), warmUp.right.data(), 32, echoParams (120.0, 0.75f, 0.0f));

    // A slower tempo glides from 18000 to 36000 samples; three seconds later the glide is over.
    Stereo s (144000 + 36000 + 64);
    s.left[144000] = 1.0f;
    runInSubBlocks (s, echoProcessor (echo, echoParams (60.0, 0.75f, 0.0f)));

    EXPECT_EQ (firstAbove (s.left), 144000 + 36000);
    EXPECT_NEAR (s.left[144000 + 36000], 0.55f, 1.0e-5f); // one clean sample, not smeared over two
}

TEST (EchoEffect, SnapsToTheTargetAfterAReset)
{
    EchoEffect echo;
    echo.prepare (48000.0);
    Stereo before (4800);
    runInSubBlocks (before, echoProcessor (echo, echoParams (120.0, 0.75f, 0.5f)));
    echo.reset();

    Stereo s (36000 + 64);
    s.left[0] = 1.0f;
    runInSubBlocks (s, echoProcessor (echo, echoParams (60.0, 0.75f, 0.5f)));
    EXPECT_EQ (firstAbove (s.left), 36000);
    EXPECT_NEAR (s.left[36000], 0.55f, 1.0e-5f);
}

//==============================================================================
namespace
{
MasterFxParams reverbParams (float size, float preDelay = 0.15f)
{
    MasterFxParams p;
    p.reverbSize = size;
    p.reverbPreDelay = preDelay;
    return p;
}

Stereo reverbImpulseResponse (float size, double sampleRate, double seconds, float preDelay = 0.15f)
{
    ReverbFdn reverb;
    reverb.prepare (sampleRate);
    Stereo s ((size_t) (seconds * sampleRate));
    s.left[0] = 1.0f;
    runInSubBlocks (s, reverbProcessor (reverb, reverbParams (size, preDelay)));
    return s;
}

// Decay time to -60 dB, from the energy of both channels in two windows.
double decaySeconds (const Stereo& s, double sampleRate, double t1, double t2, double width)
{
    auto windowEnergy = [&] (double t)
    {
        const auto from = (size_t) (t * sampleRate), to = (size_t) ((t + width) * sampleRate);
        return energy (s.left, from, to) + energy (s.right, from, to);
    };
    const double dropDb = 10.0 * std::log10 (windowEnergy (t1) / windowEnergy (t2));
    return 60.0 * (t2 - t1) / dropDb;
}
} // namespace

TEST (ReverbFdn, ImpulseResponseIsFiniteAndDecays)
{
    const Stereo s = reverbImpulseResponse (0.5f, 48000.0, 4.0);
    ASSERT_TRUE (allFinite (s));

    double previous = std::numeric_limits<double>::max();
    for (double t = 0.2; t < 3.9; t += 0.5)
    {
        const auto from = (size_t) (t * 48000.0), to = (size_t) ((t + 0.1) * 48000.0);
        const double e = energy (s.left, from, to) + energy (s.right, from, to);
        // Once far below hearing the tail is cut to exact silence.
        EXPECT_TRUE (e < previous || isExactlyZero (e)) << "at " << t << " s: " << e << " after " << previous;
        previous = e;
    }
    const double early = energy (s.left, 4800, 14400) + energy (s.right, 4800, 14400);
    EXPECT_GT (early, 1.0e-3);
    EXPECT_LT (previous, early * 1.0e-6);
    EXPECT_GT (energy (s.right, 0, s.size()), 0.1 * energy (s.left, 0, s.size())); // both sides sound
}

TEST (ReverbFdn, LargerSizeDecaysMoreSlowly)
{
    const double small = decaySeconds (reverbImpulseResponse (0.0f, 48000.0, 1.0), 48000.0, 0.1, 0.3, 0.05);
    const double medium = decaySeconds (reverbImpulseResponse (0.5f, 48000.0, 2.0), 48000.0, 0.2, 1.2, 0.1);
    const double large = decaySeconds (reverbImpulseResponse (1.0f, 48000.0, 4.0), 48000.0, 0.5, 3.5, 0.2);

    EXPECT_LT (small, medium);
    EXPECT_LT (medium, large);
    // Nominally 0.3 s, 1.9 s and 12 s; the line damping shortens them somewhat.
    EXPECT_NEAR (small, 0.3, 0.15);
    EXPECT_NEAR (medium, 1.9, 0.8);
    EXPECT_GT (large, 5.0);
}

TEST (ReverbFdn, OutputStartsNoEarlierThanThePreDelay)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int onsetWithout = firstAbove (reverbImpulseResponse (0.5f, rate, 0.2, 0.0f).left);
        for (const float preDelay : { 0.15f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, pre-delay " << preDelay);
            const Stereo s = reverbImpulseResponse (0.5f, rate, 0.3, preDelay);
            const auto preDelaySamples = (int) (preDelay * 0.1 * rate);
            const int onset = std::min (firstAbove (s.left), firstAbove (s.right));
            EXPECT_GE (onset, preDelaySamples);
            // The network itself adds the same travel time with or without pre-delay.
            EXPECT_NEAR (onset - onsetWithout, preDelaySamples - 1, 16);
        }
    }
}

namespace
{
// How the reverb runs its lines: one by one, four at a time in lanes, or all eight at once.
using ReverbPath = LaneKernel;
constexpr ReverbPath oneByOne = LaneKernel::scalar, fourLanes = LaneKernel::sse2, eightLanes = LaneKernel::avx2;

struct ReverbLaneCase { const char* name; double rate; float size; float damping; Stereo input; };

// Noise, an impulse's tail into silence and a sleep and wake, at sizes and rates; over a long
// enough stretch that reads straddle every line's end and the modulation's phases wrap.
std::vector<ReverbLaneCase> reverbLaneCases()
{
    Stereo tail (96000);
    tail.left[0] = 1.0f;
    Stereo wake = noise (150000, 7, 0.5f);
    std::fill (wake.left.begin() + 2000, wake.left.begin() + 140000, 0.0f);
    std::fill (wake.right.begin() + 2000, wake.right.begin() + 140000, 0.0f);
    std::vector<ReverbLaneCase> cases;
    cases.push_back ({ "noise", 48000.0, 0.5f, 0.4f, noise (48000, 3, 0.8f) });
    cases.push_back ({ "small room, bright", 44100.0, 0.0f, 0.0f, noise (30000, 5, 1.0f) });
    cases.push_back ({ "large hall, dark", 96000.0, 1.0f, 1.0f, noise (60000, 9, 0.3f) });
    cases.push_back ({ "impulse tail", 48000.0, 0.7f, 0.4f, tail });
    cases.push_back ({ "sleep and wake", 48000.0, 0.2f, 0.4f, wake });
    return cases;
}

// The case through a fresh reverb in blocks of many lengths: whole pieces of the lanes' widths,
// remainders, single samples.
Stereo reverbThrough (const ReverbLaneCase& c, ReverbPath path)
{
    MasterFxParams p = reverbParams (c.size, 0.15f);
    p.reverbDamping = c.damping;
    Stereo output = c.input;
    ReverbFdn reverb;
    reverb.prepare (c.rate);
    reverb.kernel = path;
    runInBlocks (output, { 32, 7, 64, 1, 13 }, reverbProcessor (reverb, p));
    return output;
}

// Every sample of the path's output equals the one-by-one loop's, bit for bit.
void expectReverbPathMatchesOneByOne (ReverbPath path)
{
    for (const auto& c : reverbLaneCases())
    {
        SCOPED_TRACE (c.name);
        const Stereo reference = reverbThrough (c, oneByOne);
        const Stereo output = reverbThrough (c, path);
        size_t differing = 0;
        for (size_t i = 0; i < c.input.size(); ++i)
            differing += (! exactlyEqual (reference.left[i], output.left[i]) ? 1u : 0u) + (! exactlyEqual (reference.right[i], output.right[i]) ? 1u : 0u);
        EXPECT_EQ (differing, 0u);
        EXPECT_GT (rms (output.left), 1.0e-4);
    }
}
} // namespace

// The lanes that run the lines four at a time and the one-by-one loop give the same samples.
TEST (ReverbFdn, LanesGiveWhatTheOneByOneLoopGives)
{
    expectReverbPathMatchesOneByOne (fourLanes);
}

// So do the lanes that run all eight lines at once, where the processor has them.
TEST (ReverbFdn, WideLanesGiveWhatTheOneByOneLoopGives)
{
    if (! ReverbFdn::kernelAvailable (LaneKernel::avx2))
        GTEST_SKIP() << "no AVX2 lanes here (the processor or TESK_LANES)";
    expectReverbPathMatchesOneByOne (eightLanes);
}

//==============================================================================
TEST (OutputLimiter, WindowIsOnePointFiveMillisecondsWithAFloor)
{
    struct Case
    {
        double sampleRate;
        int window;
    };
    const Case cases[] = { { 44100.0, 66 }, { 48000.0, 72 }, { 88200.0, 132 }, { 96000.0, 144 },
                           { 192000.0, 288 }, { 5000.0, 8 }, { 1000.0, 8 }, { 6000.0, 9 } };
    for (const auto& c : cases)
    {
        OutputLimiter limiter;
        limiter.prepare (c.sampleRate);
        EXPECT_EQ (limiter.window, c.window) << c.sampleRate;
    }
}

TEST (OutputLimiter, UnusableSampleRatesStillGiveAWorkingLimiter)
{
    for (const double rate : { 0.0, -48000.0, (double) notANumber, (double) infinity, 1.0e12 })
    {
        OutputLimiter limiter;
        limiter.prepare (rate);
        EXPECT_GE (limiter.window, 8) << rate;
        EXPECT_LE (limiter.window, 2000) << rate;
        Stereo s = noise (4096, 7, 4.0f);
        runInSubBlocks (s, limiterProcessor (limiter));
        EXPECT_TRUE (allFinite (s));
        EXPECT_LE (peakOf (s), 1.0f);
    }
}

TEST (OutputLimiter, StepArrivesAfterExactlyTheWindowHeldAtTheCeiling)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        OutputLimiter limiter;
        limiter.prepare (rate);
        const int w = limiter.window;
        constexpr size_t stepAt = 200;
        Stereo s (stepAt + (size_t) rate / 10);
        for (size_t i = stepAt; i < s.size(); ++i)
            s.left[i] = s.right[i] = 1.0f;
        runInSubBlocks (s, limiterProcessor (limiter));

        EXPECT_EQ (firstAbove (s.left), (int) stepAt + w);
        const size_t arrival = stepAt + (size_t) w;
        EXPECT_GE (s.left[arrival], 0.891f);
        EXPECT_LT (s.left[arrival], 0.8925f); // reduced before it is heard
        for (size_t i = arrival; i < s.size(); ++i)
            ASSERT_LT (s.left[i], 0.8925f) << "at " << i;
        EXPECT_NEAR (s.left.back(), 0.891f, 1.0e-4f);
        EXPECT_EQ (s.left, s.right);
    }
}

TEST (OutputLimiter, GainCoversAllButEToTheMinusFiveOfAStepWithinOneWindow)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        OutputLimiter limiter;
        limiter.prepare (rate);
        const auto w = (size_t) limiter.window;
        // Settle at 0.5 (gain 1), then step to 1.0: the 0.5 still in the look-ahead shows the gain.
        constexpr size_t stepAt = 1000;
        Stereo s (stepAt + 2 * w);
        for (size_t i = 0; i < s.size(); ++i)
            s.left[i] = s.right[i] = i < stepAt ? 0.5f : 1.0f;
        runInSubBlocks (s, limiterProcessor (limiter));

        ASSERT_FLOAT_EQ (s.left[stepAt - 1], 0.5f);
        const float gainAfterWindow = s.left[stepAt + w - 1] / 0.5f; // after `window` attack steps
        const double remaining = (gainAfterWindow - 0.891) / (1.0 - 0.891);
        EXPECT_NEAR (remaining / std::exp (-5.0), 1.0, 0.01);
    }
}

// After an overload the gain recovers toward 1 with a 120 ms time constant: a steady 0.5 that
// follows a burst at full scale shows the gain as it comes back.
TEST (OutputLimiter, GainRecoversToOneOverETheReductionWithinItsReleaseTime)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        OutputLimiter limiter;
        limiter.prepare (rate);
        const auto w = (size_t) limiter.window;
        const auto burstFrom = (size_t) (0.1 * rate), burstTo = (size_t) (0.2 * rate);
        Stereo s ((size_t) (0.9 * rate));
        for (size_t i = 0; i < s.size(); ++i)
            s.left[i] = s.right[i] = i >= burstFrom && i < burstTo ? 1.0f : 0.5f;
        runInSubBlocks (s, limiterProcessor (limiter));

        // The first output sample of the 0.5 after the burst carries the gain the burst left.
        const size_t from = burstTo + w;
        const double reduction = 1.0 - s.left[from] / 0.5;
        ASSERT_NEAR (reduction, 1.0 - 0.891, 0.005);
        size_t at = from;
        while (at < s.size() && 1.0 - s.left[at] / 0.5 > reduction / std::exp (1.0))
            ++at;
        ASSERT_LT (at, s.size());
        EXPECT_NEAR ((double) (at - from) / rate, 0.12, 0.012);
    }
}

TEST (OutputLimiter, NothingAboveFullScaleForSpikesOrNonNumbers)
{
    OutputLimiter limiter;
    limiter.prepare (48000.0);
    const auto w = (size_t) limiter.window;
    Stereo s = noise (48000, 11, 2.0f);
    const float extremes[] = { 100.0f, -1.0e30f, infinity, -infinity, notANumber, 3.0e38f };
    std::vector<size_t> nonNumbers;
    for (size_t k = 0; k < std::size (extremes); ++k)
    {
        const size_t at = 1000 + 5000 * k;
        s.left[at] = extremes[k];
        s.right[at + 2500] = extremes[k];
        if (! std::isfinite (extremes[k]))
            nonNumbers.push_back (at);
    }
    runInBlocks (s, { 32, 7, 100, 1 }, limiterProcessor (limiter));

    ASSERT_TRUE (allFinite (s));
    EXPECT_LE (peakOf (s), 1.0f);
    for (const size_t at : nonNumbers)
    {
        EXPECT_EQ (s.left[at + w], 0.0f) << "a non-number counts as silence";
        EXPECT_NE (s.right[at + w], 0.0f) << "the other side plays on";
    }
}

// The lanes that run a loud stretch in pieces give what the one-by-one loop gives, bit for bit,
// and leave the limiter in the same state: over loud noise, decaying bursts (whose loudest sample
// leaves the window sample after sample), non-numbers and infinities, and loud stretches between
// quiet ones and silence, at window lengths the pieces do and do not fill.
TEST (OutputLimiter, LanesGiveWhatTheOneByOneLoopGives)
{
    auto decayingBursts = [] (size_t n)
    {
        Stereo s = noise (n, 17, 1.0f);
        for (size_t i = 0; i < n; ++i)
        {
            const float envelope = 3.0f * std::exp (-(float) (i % 3000) / 400.0f);
            s.left[i] *= envelope;
            s.right[i] *= 0.5f * envelope;
        }
        return s;
    };
    auto withNonNumbers = [] (size_t n)
    {
        Stereo s = noise (n, 21, 2.5f);
        const float extremes[] = { notANumber, infinity, -infinity, 3.0e38f, -0.0f };
        for (size_t k = 0; k < n; k += 97)
            (k % 2 == 0 ? s.left : s.right)[k] = extremes[(k / 97) % std::size (extremes)];
        return s;
    };
    auto loudQuietSilent = [] (size_t n)
    {
        Stereo s = noise (n, 23, 2.0f);
        for (size_t i = 0; i < n; ++i)
        {
            const size_t phase = (i / 1500) % 3;
            const float gain = phase == 0 ? 1.0f : (phase == 1 ? 0.2f : 0.0f);
            s.left[i] *= gain;
            s.right[i] *= gain;
        }
        return s;
    };
    struct Case { const char* name; std::function<Stereo (size_t)> make; };
    const Case cases[] = {
        { "loud noise", [] (size_t n) { return noise (n, 19, 2.5f); } },
        { "decaying bursts", decayingBursts },
        { "non-numbers", withNonNumbers },
        { "loud, quiet, silent", loudQuietSilent },
    };
    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate);
            const Stereo input = c.make (30000);
            Stereo outputs[2] = { input, input };
            OutputLimiter limiters[2];
            for (int lanes = 0; lanes < 2; ++lanes)
            {
                limiters[lanes].prepare (rate);
                limiters[lanes].kernel = lanes == 1 ? LaneKernel::sse2 : LaneKernel::scalar;
                runInBlocks (outputs[lanes], { 32, 7, 64, 1, 100, 300 }, limiterProcessor (limiters[lanes]));
            }
            size_t differing = 0;
            for (size_t i = 0; i < input.size(); ++i)
                differing += (! exactlyEqual (outputs[0].left[i], outputs[1].left[i]) ? 1u : 0u) + (! exactlyEqual (outputs[0].right[i], outputs[1].right[i]) ? 1u : 0u);
            EXPECT_EQ (differing, 0u);
            EXPECT_EQ (limiters[0].gain, limiters[1].gain);
            EXPECT_EQ (limiters[0].windowPeak, limiters[1].windowPeak);
            EXPECT_EQ (limiters[0].silentRun, limiters[1].silentRun);
            EXPECT_EQ (limiters[0].position, limiters[1].position);
            EXPECT_LT (limiters[1].gain, 1.0f);
        }
}

TEST (OutputLimiter, QuietInputPassesUnchangedButDelayed)
{
    OutputLimiter limiter;
    limiter.prepare (48000.0);
    const auto w = (size_t) limiter.window;
    Stereo s (9600);
    for (size_t i = 0; i < s.size(); ++i)
    {
        s.left[i] = 0.89f * std::sin (0.05f * (float) i);
        s.right[i] = -0.5f * std::sin (0.013f * (float) i);
    }
    const Stereo input = s;
    runInSubBlocks (s, limiterProcessor (limiter));

    for (size_t i = 0; i < w; ++i)
        ASSERT_EQ (s.left[i], 0.0f);
    for (size_t i = w; i < s.size(); ++i)
    {
        ASSERT_EQ (s.left[i], input.left[i - w]) << "at " << i;
        ASSERT_EQ (s.right[i], input.right[i - w]) << "at " << i;
    }
}

//==============================================================================
TEST (MasterEffects, DoNothingBeforePrepare)
{
    const Stereo input = noise (256, 3);
    const MasterFxParams params;

    Stereo echoed = input;
    EchoEffect echo;
    runInSubBlocks (echoed, echoProcessor (echo, params));
    EXPECT_EQ (echoed.left, input.left);
    EXPECT_EQ (echoed.right, input.right);

    Stereo reverberated = input;
    ReverbFdn reverb;
    runInSubBlocks (reverberated, reverbProcessor (reverb, params));
    EXPECT_EQ (reverberated.left, input.left);
    EXPECT_EQ (reverberated.right, input.right);

    Stereo limited = input;
    OutputLimiter limiter;
    runInSubBlocks (limited, limiterProcessor (limiter));
    EXPECT_EQ (limited.left, input.left);
    EXPECT_EQ (limited.right, input.right);
}

namespace
{
MasterFxParams paramsAll (float unit, float beats)
{
    MasterFxParams p;
    p.echoBeats = beats;
    p.echoFeedback = p.echoDamping = p.echoMix = unit;
    p.reverbSize = p.reverbDamping = p.reverbPreDelay = p.reverbMix = unit;
    return p;
}

struct SettingsCase
{
    const char* name;
    MasterFxParams params;
};

const SettingsCase settingsCases[] = {
    { "all 0", paramsAll (0.0f, 0.25f) },
    { "all 1", paramsAll (1.0f, 2.0f) },
    { "defaults", MasterFxParams {} },
};

struct SignalCase
{
    const char* name;
    std::function<Stereo (size_t)> make;
};

const SignalCase signalCases[] = {
    { "full-scale noise", [] (size_t n) { return noise (n, 99); } },
    { "impulses", impulses },
    { "DC", oppositeDc },
};
} // namespace

TEST (MasterEffects, StayFiniteAndBoundedAtEveryRateAndSettingExtreme)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& settings : settingsCases)
            for (const auto& signal : signalCases)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << settings.name << ", " << signal.name);
                const Stereo input = signal.make ((size_t) rate);

                EchoEffect echo;
                echo.prepare (rate);
                Stereo echoed = input;
                runInSubBlocks (echoed, echoProcessor (echo, settings.params));
                EXPECT_TRUE (allFinite (echoed));
                EXPECT_LT (peakOf (echoed), 12.0f); // DC at full feedback settles near 11.3

                ReverbFdn reverb;
                reverb.prepare (rate);
                Stereo reverberated = input;
                runInSubBlocks (reverberated, reverbProcessor (reverb, settings.params));
                EXPECT_TRUE (allFinite (reverberated));
                EXPECT_LT (peakOf (reverberated), 8.0f);

                OutputLimiter limiter;
                limiter.prepare (rate);
                Stereo limited = input;
                runInSubBlocks (limited, limiterProcessor (limiter));
                EXPECT_TRUE (allFinite (limited));
                EXPECT_LE (peakOf (limited), 1.0f);
            }
}

TEST (MasterEffects, BlockLengthDoesNotChangeTheOutput)
{
    const Stereo input = noise (48000, 5, 0.7f);
    const std::vector<std::vector<int>> patterns = { { 32 }, { 1, 5, 31, 17, 0, 64, 3, 29, 100 }, { 48000 } };

    auto outputsFor = [&] (const std::function<Processor()>& makeProcessor)
    {
        std::vector<Stereo> results;
        for (const auto& pattern : patterns)
        {
            Stereo s = input;
            runInBlocks (s, pattern, makeProcessor());
            results.push_back (std::move (s));
        }
        return results;
    };

    EchoEffect echo;
    ReverbFdn reverb;
    OutputLimiter limiter;
    const MasterFxParams params = echoParams (137.0, 0.5f, 0.8f);
    const std::pair<const char*, std::function<Processor()>> effects[] = {
        { "echo", [&] { echo.prepare (48000.0); return echoProcessor (echo, params); } },
        { "reverb", [&] { reverb.prepare (48000.0); return reverbProcessor (reverb, params); } },
        { "limiter", [&] { limiter.prepare (48000.0); return limiterProcessor (limiter); } },
    };
    for (const auto& [name, makeProcessor] : effects)
    {
        const auto results = outputsFor (makeProcessor);
        for (size_t p = 1; p < results.size(); ++p)
        {
            EXPECT_EQ (results[p].left, results[0].left) << name << ", pattern " << p;
            EXPECT_EQ (results[p].right, results[0].right) << name << ", pattern " << p;
        }
    }
}

TEST (MasterEffects, ProcessingAllocatesNothing)
{
    EchoEffect echo;
    ReverbFdn reverb;
    OutputLimiter limiter;
    echo.prepare (48000.0);
    reverb.prepare (48000.0);
    limiter.prepare (48000.0);
    const MasterFxParams params;
    const Processor processors[] = { echoProcessor (echo, params), reverbProcessor (reverb, params),
                                     limiterProcessor (limiter) };
    Stereo s = noise (4800, 1);
    const std::vector<int> pattern { 32, 5, 27 };

    AllocationCounter::Scope scope;
    for (const auto& process : processors)
    {
        runInBlocks (s, pattern, process);
        echo.reset();
        reverb.reset();
        limiter.reset();
    }
    EXPECT_EQ (scope.count(), 0u);
}

// A block that carries a value that is not a number costs the echo and the reverb that block:
// neither keeps it in its lines, so the next sound comes through as from a fresh effect.
TEST (MasterEffects, ANonFiniteBlockIsForgotten)
{
    struct Case { const char* name; std::function<Processor (EchoEffect&, ReverbFdn&, const MasterFxParams&)> make; };
    const Case cases[] = {
        { "echo", [] (EchoEffect& e, ReverbFdn&, const MasterFxParams& p) { return echoProcessor (e, p); } },
        { "reverb", [] (EchoEffect&, ReverbFdn& r, const MasterFxParams& p) { return reverbProcessor (r, p); } },
    };
    for (const auto& c : cases)
    {
        for (const float value : { notANumber, infinity, -infinity })
        {
            EchoEffect echo;
            ReverbFdn reverb;
            echo.prepare (48000.0);
            reverb.prepare (48000.0);
            const auto process = c.make (echo, reverb, echoParams (120.0, 0.5f, 0.6f));

            Stereo poisoned (32);
            poisoned.left[5] = value;
            process (poisoned.left.data(), poisoned.right.data(), 32);

            // Then impulses, and their repeats and tail.
            Stereo s = impulses ((size_t) (4 * 48000));
            runInSubBlocks (s, process);
            EXPECT_TRUE (allFinite (s)) << c.name << " " << value;
            EXPECT_GT (energy (s.left, 48000, s.size()), 1.0e-3) << c.name << " " << value;
        }
    }
}

//==============================================================================
// Each line of the network first answers an impulse once its own length (plus its modulation
// centre) has passed, with its input sign times its output sign in each channel. Line lengths at
// size 0 are 0.55 * 1.4 times the base lengths, far enough apart to tell each arrival.
TEST (ReverbFdn, EachLineFirstArrivesWithItsSignInBothChannels)
{
    constexpr double sr = 48000.0;
    const double seconds[] = { 0.0297, 0.0371, 0.0411, 0.0437, 0.0531, 0.0593, 0.0679, 0.0731 };
    // The sign each line is heard with, left and right (input sign times output sign).
    const int expectedLeft[] = { 1, -1, -1, -1, -1, 1, -1, 1 };
    const int expectedRight[] = { 1, 1, 1, -1, 1, -1, -1, 1 };

    const Stereo s = reverbImpulseResponse (0.0f, sr, 0.1, 0.0f);
    for (int i = 0; i < 8; ++i)
    {
        const double arrival = (double) (float) (sr * seconds[i] * 1.4) * 0.55 + 8.0 + 6.0 * std::sin ((double) i);
        auto strongest = [&] (const std::vector<float>& x)
        {
            float best = 0.0f;
            for (int k = (int) arrival - 4; k <= (int) arrival + 6; ++k)
                if (std::abs (x[(size_t) k]) > std::abs (best))
                    best = x[(size_t) k];
            return best;
        };
        const float left = strongest (s.left), right = strongest (s.right);
        EXPECT_GT (std::abs (left), 0.02f) << "line " << i;
        EXPECT_EQ (left > 0.0f ? 1 : -1, expectedLeft[i]) << "line " << i << " left " << left;
        EXPECT_EQ (right > 0.0f ? 1 : -1, expectedRight[i]) << "line " << i << " right " << right;
        // Nothing arrives before the shortest line.
        if (i == 0)
        {
            EXPECT_EQ (firstAbove (s.left), firstAbove (s.right));
            EXPECT_NEAR (firstAbove (s.left), arrival, 3.0);
        }
    }
}

// Without line damping the decay to -60 dB takes 0.3 s * 40^size: 0.3 s, 1.9 s and 12 s.
TEST (ReverbFdn, DecayTimeFollowsTheSizeLaw)
{
    constexpr double sr = 48000.0;
    struct Case { float size; double t60; };
    for (const auto& c : { Case { 0.0f, 0.3 }, Case { 0.5f, 1.897 }, Case { 1.0f, 12.0 } })
    {
        ReverbFdn reverb;
        reverb.prepare (sr);
        auto p = reverbParams (c.size, 0.0f);
        p.reverbDamping = 0.0f;
        const double length = std::max (1.0, 0.6 * c.t60);
        Stereo s ((size_t) (length * sr));
        s.left[0] = 1.0f;
        runInSubBlocks (s, reverbProcessor (reverb, p));

        // The level falls linearly in decibels: fit its slope from a quarter of the decay time on,
        // the early echoes gone, and no further than one decay time (60 dB down), well before the
        // reverb lets a tail below -140 dBFS go to silence.
        const double begin = 0.25 * c.t60 + 0.05;
        const double end = std::min (length, c.t60 + 0.05);
        const double window = (end - begin) / 10.0;
        std::vector<double> t, db;
        for (double at = begin; at + window <= end; at += window / 2.0)
        {
            const auto from = (size_t) (at * sr), to = (size_t) ((at + window) * sr);
            const double e = energy (s.left, from, to) + energy (s.right, from, to);
            if (! (e > 0.0))
                break;
            t.push_back (at);
            db.push_back (10.0 * std::log10 (e));
        }
        ASSERT_GE (t.size(), 4u) << "size " << c.size;
        double mt = 0.0, md = 0.0;
        for (size_t k = 0; k < t.size(); ++k) { mt += t[k]; md += db[k]; }
        mt /= (double) t.size();
        md /= (double) t.size();
        double num = 0.0, den = 0.0;
        for (size_t k = 0; k < t.size(); ++k) { num += (t[k] - mt) * (db[k] - md); den += (t[k] - mt) * (t[k] - mt); }
        const double t60 = -60.0 / (num / den);
        EXPECT_NEAR (t60 / c.t60, 1.0, 0.1) << "size " << c.size << ": " << t60 << " s";
    }
}

// Every crossing of the ping-pong loop passes a one-pole low-pass whose corner rises from 800 Hz
// twentyfold with the damping setting; the first repeat is undamped.
TEST (EchoEffect, EachCrossingDampsTheRepeatsByTheLoopLowPass)
{
    constexpr double sr = 48000.0;
    constexpr double hz = 3000.0;
    constexpr size_t d = 3000;   // 240 bpm, a quarter beat
    for (const float damping : { 0.0f, 0.6f, 1.0f })
    {
        EchoEffect echo;
        echo.prepare (sr);
        auto p = echoParams (240.0, 0.25f, 0.5f);
        p.echoDamping = damping;
        Stereo s (3 * d);
        const auto burst = sineWave (hz, 0.5f, sr, 2000);
        std::copy (burst.begin(), burst.end(), s.left.begin());
        runInSubBlocks (s, echoProcessor (echo, p));

        const double first = windowedAmplitude (s.left, hz, sr, (int) d + 500, 1000);
        const double second = windowedAmplitude (s.right, hz, sr, (int) (2 * d) + 500, 1000);
        const double corner = 800.0 * std::pow (20.0, (double) damping);
        const double b = 1.0 - std::exp (-2.0 * M_PI * corner / sr);
        const double w = 2.0 * M_PI * hz / sr;
        const double lowPass = b / std::sqrt (1.0 - 2.0 * (1.0 - b) * std::cos (w) + (1.0 - b) * (1.0 - b));
        EXPECT_NEAR (first, 0.55 * 0.5, 0.01 * 0.275) << damping;
        EXPECT_NEAR (second / first, 0.95 * 0.5 * lowPass, 0.01 * lowPass) << damping;
    }
}

// Falling asleep, echo and reverb zero their lines a piece at a time over the blocks after, not all
// in one block; a sound that wakes them before the last piece finds the lines as clear as if they
// had been cleared at once, and left asleep they end with every line zero.
TEST (MasterEffectsSleep, LinesAreClearedInPiecesAndWakeAsIfClearedAtOnce)
{
    const MasterFxParams params = echoParams (97.0, 0.75f, 0.2f);
    const Stereo burst = noise (4800, 3, 0.5f);
    auto lines = [] (auto& effect) { return linesOf (effect); };
    auto allZero = [] (const DelayLine& line)
    {
        return std::all_of (line.buffer.begin(), line.buffer.end(), [] (float x) { return isExactlyZero (x); });
    };
    auto check = [&] (auto& pieces, auto& atOnce, const char* name)
    {
        for (auto* e : { &pieces, &atOnce })
            e->prepare (48000.0);
        // The burst, then silence until both fall asleep, at the same sample.
        for (auto* e : { &pieces, &atOnce })
        {
            Stereo s = burst;
            runInSubBlocks (s, [&] (float* l, float* r, int n) { e->process (l, r, n, params); });
        }
        Stereo quiet (32);
        int blocks = 0;
        for (; ! pieces.asleep && blocks < 48000 * 30 / 32; ++blocks)
            for (auto* e : { &pieces, &atOnce })
            {
                Stereo q = quiet;
                e->process (q.left.data(), q.right.data(), 32, params);
            }
        ASSERT_TRUE (pieces.asleep && atOnce.asleep) << name;
        const auto sleeping = lines (pieces);
        EXPECT_TRUE (std::any_of (sleeping.begin(), sleeping.end(), [] (auto* l) { return l->clearedUpTo >= 0; }))
            << name << ": the clearing waits for the blocks after";
        for (auto* line : lines (atOnce))
            line->finishClearing();

        // Two sub-blocks asleep, then the burst again: the same samples from both.
        for (int b = 0; b < 2; ++b)
            for (auto* e : { &pieces, &atOnce })
            {
                Stereo q = quiet;
                e->process (q.left.data(), q.right.data(), 32, params);
            }
        Stereo a = burst, b = burst;
        runInSubBlocks (a, [&] (float* l, float* r, int n) { pieces.process (l, r, n, params); });
        runInSubBlocks (b, [&] (float* l, float* r, int n) { atOnce.process (l, r, n, params); });
        EXPECT_EQ (a.left, b.left) << name;
        EXPECT_EQ (a.right, b.right) << name;

        // Left asleep long enough, every line ends all zeros.
        for (int block = 0; ! pieces.asleep || block < 48000 * 30 / 32; ++block)
        {
            Stereo q = quiet;
            pieces.process (q.left.data(), q.right.data(), 32, params);
            if (pieces.asleep && block > 48000 * 4 / 32)
                break;
        }
        ASSERT_TRUE (pieces.asleep) << name;
        for (int block = 0; block < 48000 * 2 / 32; ++block)
        {
            Stereo q = quiet;
            pieces.process (q.left.data(), q.right.data(), 32, params);
        }
        for (auto* line : lines (pieces))
        {
            EXPECT_EQ (line->clearedUpTo, -1) << name;
            EXPECT_TRUE (allZero (*line)) << name;
        }
    };
    EchoEffect echo, echoAtOnce;
    check (echo, echoAtOnce, "echo");
    ReverbFdn reverb, reverbAtOnce;
    check (reverb, reverbAtOnce, "reverb");
}

// Woken while their lines are still being cleared, echo and reverb go on clearing at the pace of
// their sleep, each block first zeroing what its own reads can reach: no block pays for much more
// than its share, at the lowest rate as at the highest, and what is left uncleared (made loud
// here) never reaches the sound, which is the one of the same effect with its lines cleared at once.
TEST (MasterEffectsSleep, WokenDuringTheClearingEachBlockClearsOnlyItsShare)
{
    static constexpr float stale = 0.3125f;
    struct Case
    {
        double rate;
        int asleepBlocks;   // of 32 samples, between falling asleep and the sound that wakes it
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 1000.0, 0, { 32 } },
        { 48000.0, 3, { 17, 45, 3, 64 } },
        { 96000.0, 0, { 32 } },
        { 192000.0, 1, { 32 } },
        { 768000.0, 2, { 512 } },
    };

    auto check = [&] (auto& effect, const Case& c, const MasterFxParams& before, auto paramsAt, const char* name)
    {
        const auto sr = (size_t) c.rate;
        effect.prepare (c.rate);
        Stereo burst = noise (sr / 10, 3, 0.5f);
        runInSubBlocks (burst, [&] (float* l, float* r, int n) { effect.process (l, r, n, before); });
        const Stereo quiet (32);
        for (size_t b = 0; ! effect.asleep && b < 30 * sr / 32; ++b)
        {
            Stereo q = quiet;
            effect.process (q.left.data(), q.right.data(), 32, before);
        }
        ASSERT_TRUE (effect.asleep) << name << " at " << c.rate;
        for (int b = 0; b < c.asleepBlocks; ++b)
        {
            Stereo q = quiet;
            effect.process (q.left.data(), q.right.data(), 32, before);
        }
        const auto sleeping = linesOf (effect);
        ASSERT_TRUE (std::any_of (sleeping.begin(), sleeping.end(), [] (auto* l) { return l->clearedUpTo >= 0; }))
            << name << " at " << c.rate;
        for (auto* line : sleeping)
            if (line->clearedUpTo >= 0)
                std::fill (line->buffer.begin() + line->clearedUpTo, line->buffer.end(), stale);
        auto atOnce = effect;
        for (auto* line : linesOf (atOnce))
            line->finishClearing();

        // The burst again, then silence for longer than any line, with the settings moving.
        Stereo woken (3 * sr);
        std::copy (burst.left.begin(), burst.left.end(), woken.left.begin());
        std::copy (burst.right.begin(), burst.right.end(), woken.right.begin());
        Stereo reference = woken;
        auto staleCount = [] (const DelayLine* line) { return std::count (line->buffer.begin(), line->buffer.end(), stale); };
        long worstExcess = std::numeric_limits<long>::min();
        int worstBlock = 0;
        size_t start = 0;
        for (size_t b = 0; start < woken.size(); ++b)
        {
            const int n = (int) std::min<size_t> ((size_t) c.blocks[b % c.blocks.size()], woken.size() - start);
            const auto lines = linesOf (effect);
            const bool clearing = std::any_of (lines.begin(), lines.end(), [] (auto* l) { return l->clearedUpTo >= 0; });
            std::vector<long> staleBefore;
            for (auto* line : lines)
                staleBefore.push_back (clearing ? staleCount (line) : 0);

            const MasterFxParams p = paramsAt (b, (double) start / c.rate);
            effect.process (woken.left.data() + start, woken.right.data() + start, n, p);
            atOnce.process (reference.left.data() + start, reference.right.data() + start, n, p);
            start += (size_t) n;

            // Its share: 32 samples of line for each of its samples, at most as many again for the
            // stretch its reads reach (the echo time glides by up to 31 samples a sample), its pushes.
            const long share = 66L * n + 16;
            for (size_t i = 0; clearing && i < lines.size(); ++i)
                if (staleBefore[i] - staleCount (lines[i]) - share > worstExcess)
                {
                    worstExcess = staleBefore[i] - staleCount (lines[i]) - share;
                    worstBlock = (int) b;
                }
        }
        EXPECT_LE (worstExcess, 0) << name << " at " << c.rate << ": samples cleared beyond its share in block " << worstBlock;
        EXPECT_TRUE (sameSamples (woken, reference)) << name << " at " << c.rate;
        for (auto* line : linesOf (effect))
        {
            EXPECT_EQ (line->clearedUpTo, -1) << name << " at " << c.rate;
            EXPECT_EQ (staleCount (line), 0) << name << " at " << c.rate << ": every sample cleared or pushed anew";
        }
    };

    for (const auto& c : cases)
    {
        // Woken, the echo glides out to its longest time, and after a second down to a short one.
        EchoEffect echo;
        check (echo, c, echoParams (97.0, 0.75f, 0.2f), [] (size_t, double seconds)
               { return seconds < 1.0 ? echoParams (30.0, 2.0f, 0.2f) : echoParams (240.0, 0.25f, 0.2f); }, "echo");
        // The reverb's size and pre-delay jump from block to block.
        ReverbFdn reverb;
        check (reverb, c, MasterFxParams {}, [] (size_t block, double)
               {
                   MasterFxParams p;
                   p.reverbSize = std::array { 0.5f, 1.0f, 0.0f, 0.3f }[block % 4];
                   p.reverbPreDelay = std::array { 0.15f, 1.0f, 0.0f }[block % 3];
                   return p;
               }, "reverb");
    }
}

// Echo and reverb that fall asleep over a long silence take up a sound after it as if they had
// run all along: their delay glide and modulation moved on; only a tail below -140 dBFS was cut.
TEST (MasterEffectsSleep, WakeAsIfTheyHadRunThroughTheSilence)
{
    Stereo s (48000 * 12);
    const Stereo burst = noise (4800, 3, 0.5f);
    for (size_t i = 0; i < burst.size(); ++i)
    {
        s.left[i] = s.left[i + 48000 * 10] = burst.left[i];
        s.right[i] = s.right[i + 48000 * 10] = burst.right[i];
    }
    const MasterFxParams params = echoParams (97.0, 0.75f, 0.2f);

    EchoEffect echo, awakeEcho;
    ReverbFdn reverb, awakeReverb;
    for (auto* e : { &echo, &awakeEcho })
        e->prepare (48000.0);
    for (auto* r : { &reverb, &awakeReverb })
        r->prepare (48000.0);

    Stereo echoed = s, echoedAwake = s, reverbed = s, reverbedAwake = s;
    bool echoSlept = false, reverbSlept = false;
    runInSubBlocks (echoed, [&] (float* l, float* r, int n) { echo.process (l, r, n, params); echoSlept = echoSlept || echo.asleep; });
    runInSubBlocks (echoedAwake, [&] (float* l, float* r, int n) { awakeEcho.asleep = false; awakeEcho.quietSamples = 0; awakeEcho.process (l, r, n, params); });
    runInSubBlocks (reverbed, [&] (float* l, float* r, int n) { reverb.process (l, r, n, params); reverbSlept = reverbSlept || reverb.asleep; });
    runInSubBlocks (reverbedAwake, [&] (float* l, float* r, int n) { awakeReverb.asleep = false; awakeReverb.quietSamples = 0; awakeReverb.process (l, r, n, params); });
    EXPECT_TRUE (echoSlept);
    EXPECT_TRUE (reverbSlept);

    auto largest = [] (const Stereo& a, const Stereo& b)
    {
        double d = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
            d = std::max ({ d, (double) std::abs (a.left[i] - b.left[i]), (double) std::abs (a.right[i] - b.right[i]) });
        return d;
    };
    EXPECT_LT (largest (echoed, echoedAwake), 1.0e-6);
    EXPECT_LT (largest (reverbed, reverbedAwake), 1.0e-6);

    // Asleep, the reverb's modulation skips its turning sine only over runs that end where the
    // sine is next taken from the table; blocks that cut those runs anywhere still wake in step.
    for (const auto& pattern : { std::vector<int> { 17, 45, 3, 64 }, std::vector<int> { 31, 1 }, std::vector<int> { 100 } })
    {
        ReverbFdn cut, awake;
        cut.prepare (48000.0);
        awake.prepare (48000.0);
        Stereo cutOut = s, awakeOut = s;
        bool slept = false;
        runInBlocks (cutOut, pattern, [&] (float* l, float* r, int n) { cut.process (l, r, n, params); slept = slept || cut.asleep; });
        runInBlocks (awakeOut, pattern, [&] (float* l, float* r, int n) { awake.asleep = false; awake.quietSamples = 0; awake.process (l, r, n, params); });
        EXPECT_TRUE (slept) << pattern[0];
        EXPECT_LT (largest (cutOut, awakeOut), 1.0e-6) << pattern[0];
    }
}
