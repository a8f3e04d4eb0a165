#include "engine/dsp/DcBlocker.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/GainRamp.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace TestSignals;

namespace
{
std::vector<float> blocked (DcBlocker& blocker, std::vector<float> x)
{
    for (size_t done = 0; done < x.size(); done += 32)
        blocker.process (x.data() + done, (int) std::min<size_t> (32, x.size() - done));
    return x;
}
} // namespace

TEST (DcBlocker, RemovesDcAndLeavesA40HzToneWithinATenthOfADecibel)
{
    constexpr double rate = 48000.0;
    for (const double sr : { 44100.0, rate, 96000.0 })
    {
        DcBlocker blocker;
        blocker.prepare (sr);
        const auto n = (size_t) (3.0 * sr);
        auto tone = sineWave (40.0, 0.5f, sr, n);
        for (auto& x : tone)
            x += 0.25f;   // -12 dBFS of DC under the tone
        const auto out = blocked (blocker, tone);
        const auto from = (size_t) (1.0 * sr);
        EXPECT_LT (decibels (dcOf (out, from, n)), -80.0) << sr;
        const double gain = windowedAmplitude (out, 40.0, sr, (int) from, (int) (n - from)) / 0.5;
        EXPECT_NEAR (decibels (gain), 0.0, 0.1) << sr;
    }
}

TEST (DcBlocker, SilenceStaysExactlyZeroAndATailEndsExactly)
{
    DcBlocker blocker;
    blocker.prepare (48000.0);
    EXPECT_EQ (peakOf (blocked (blocker, std::vector<float> (4800, 0.0f)).data(), 4800), 0.0f);

    // A DC step, then silence: the remainder dies away and ends at exactly zero, without a jump.
    blocked (blocker, std::vector<float> (4800, 0.5f));
    const auto tail = blocked (blocker, std::vector<float> (9600, 0.0f));
    float largestJump = 0.0f;
    for (size_t i = 1; i < tail.size(); ++i)
        largestJump = std::max (largestJump, std::abs (tail[i] - tail[i - 1]));
    EXPECT_LT (largestJump, 0.5f * 0.01f);
    EXPECT_EQ (peakOf (tail.data() + 4800, 4800), 0.0f);
    EXPECT_TRUE (blocker.isSilent());

    // A value that is not a number is not kept.
    auto bad = std::vector<float> (32, std::numeric_limits<float>::quiet_NaN());
    blocked (blocker, bad);
    const auto after = blocked (blocker, std::vector<float> (64, 0.0f));
    EXPECT_EQ (peakOf (after.data(), after.size()), 0.0f);
}

// The remainder after a DC step fades at the quick corner, or, with the quick fade off, at the
// blocker's own corner as under a steady signal: measured as the level lost over 20 ms of silence.
TEST (DcBlocker, ATailFadesAtTheQuickCornerOrAtItsOwn)
{
    constexpr double rate = 48000.0;
    struct Case { bool quick; double cornerHz; };
    for (const auto& c : { Case { true, DcBlocker::silentCornerHz }, Case { false, DcBlocker::cornerHz } })
    {
        DcBlocker blocker;
        blocker.prepare (rate);
        blocker.setQuickFade (c.quick);
        blocked (blocker, std::vector<float> (4800, 0.5f));
        const auto tail = blocked (blocker, std::vector<float> (1024, 0.0f));
        const double lostDb = decibels (std::abs (tail[992] / tail[32]));
        const double expectedDb = -8.685889638 * 2.0 * M_PI * c.cornerHz * 960.0 / rate;
        EXPECT_NEAR (lostDb, expectedDb, 0.05 * std::abs (expectedDb)) << c.quick;
    }
}

TEST (GainRamp, ASteadyValueIsExactAndAChangeRampsLinearlyToItsTarget)
{
    GainRamp ramp;
    ramp.next (0.7f, 32);   // the first value is taken at once
    for (int k = 0; k < 32; ++k)
        ASSERT_EQ (ramp.at (k), 0.7f);
    ramp.next (0.7f, 32);
    EXPECT_EQ (ramp.at (0), 0.7f);

    ramp.next (0.3f, 32);
    for (int k = 0; k < 32; ++k)
        EXPECT_NEAR (ramp.at (k), 0.7f - 0.4f * (float) (k + 1) / 32.0f, 1e-6f) << k;
    ramp.next (0.3f, 32);
    EXPECT_EQ (ramp.at (0), 0.3f);

    ramp.reset();
    ramp.next (0.9f, 32);
    EXPECT_EQ (ramp.at (0), 0.9f);

    // After a value that was not a number, the next one is taken at once.
    ramp.next (std::numeric_limits<float>::quiet_NaN(), 32);
    ramp.next (0.5f, 32);
    EXPECT_EQ (ramp.at (0), 0.5f);
}

// A stereo pair through processPair gets, channel by channel, what process() gives each alone: with
// both channels sounding, one falling silent while the other sounds, both fading out, and a NaN.
TEST (DcBlocker, APairGivesWhatEachBlockerGivesAlone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* name; float left, right; };
    const Case cases[] = {
        { "both sound", 0.3f, -0.2f },
        { "left silent", 0.0f, 0.4f },
        { "right silent", 0.25f, 0.0f },
        { "both silent", 0.0f, 0.0f },
        { "a NaN on the right", 0.1f, nan },
    };
    DcBlocker pairLeft, pairRight, aloneLeft, aloneRight;
    for (auto* blocker : { &pairLeft, &pairRight, &aloneLeft, &aloneRight })
        blocker->prepare (48000.0);

    int phase = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& c : cases)
            for (const int n : { 32, 7, 1, 32 })
            {
                std::vector<float> left ((size_t) n), right ((size_t) n);
                for (int i = 0; i < n; ++i, ++phase)
                {
                    const float wave = (float) std::sin (0.01 * phase);
                    left[(size_t) i] = isExactlyZero (c.left) ? 0.0f : c.left + 0.5f * wave;
                    right[(size_t) i] = isExactlyZero (c.right) ? 0.0f : c.right - 0.5f * wave;
                }
                auto l2 = left, r2 = right;
                DcBlocker::processPair (pairLeft, pairRight, left.data(), right.data(), n);
                aloneLeft.process (l2.data(), n);
                aloneRight.process (r2.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (std::memcmp (&left[(size_t) i], &l2[(size_t) i], sizeof (float)), 0) << c.name << " left " << i;
                    ASSERT_EQ (std::memcmp (&right[(size_t) i], &r2[(size_t) i], sizeof (float)), 0) << c.name << " right " << i;
                }
            }
}
