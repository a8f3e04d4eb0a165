#include "common/TestSignals.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/EngineSettings.h"
#include "engine/effects/ModulationEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

// What the modulation effects sound like, measured: the laws and signs behind each sweep, rotor
// and drift, with tolerances a changed constant does not fit.

using namespace TestSignals;

namespace
{
constexpr double sr = 48000.0;

template <typename Fx, typename Settings>
Stereo run (Fx& fx, const std::vector<float>& mono, const Settings& s)
{
    Stereo out (mono.size());
    out.left = out.right = mono;
    for (size_t done = 0; done < mono.size(); done += 32)
    {
        const int n = (int) std::min<size_t> (32, mono.size() - done);
        fx.process (out.left.data() + done, out.right.data() + done, n, s);
    }
    return out;
}

// Largest over smallest RMS of consecutive windows.
double levelSwing (const std::vector<float>& x, size_t from, size_t window)
{
    double largest = 0.0, smallest = 1.0e9;
    for (size_t start = from; start + window <= x.size(); start += window)
    {
        const double level = rms (x, start, start + window);
        largest = std::max (largest, level);
        smallest = std::min (smallest, level);
    }
    return largest / smallest;
}

// The phaser channel as a linear filter while its sweep stands still: four first-order
// all-passes at the corner, fed back one sample late by 0.7 times the feedback setting, and the
// chain summed with the input at 0.7.
double phaserResponse (double hz, double corner, double feedback)
{
    const double t = std::tan (M_PI * corner / sr);
    const double a = (t - 1.0) / (t + 1.0);
    const std::complex<double> zi = std::polar (1.0, -2.0 * M_PI * hz / sr);
    const auto allPass = (a + zi) / (1.0 + a * zi);
    const auto chain = std::pow (allPass, 4);
    const auto withFeedback = chain / (1.0 - 0.7 * feedback * zi * chain);
    return std::abs (0.7 * (withFeedback + 1.0));
}
} // namespace

//==============================================================================
TEST (PhaserSound, ResponseWithTheSweepStandingStill)
{
    struct Case { float depth; float phase; double leftCorner; double rightCorner; float feedback; };
    // Depth 0 holds the corner at the sweep's centre, 200 Hz * 20^0.5; depth 1 sweeps from 200 Hz
    // (phase 0.75, the left's lowest point) to 4 kHz (phase 0.25). The right runs a quarter cycle
    // ahead, at those phases in the middle of its sweep, where it moves too fast to measure (0).
    const Case cases[] = {
        { 0.0f, 0.0f, 894.43, 894.43, 0.0f },
        { 0.0f, 0.0f, 894.43, 894.43, 0.5f },
        { 0.0f, 0.0f, 894.43, 894.43, 1.0f },
        { 1.0f, 0.75f, 200.0, 0.0, 0.0f },
        { 1.0f, 0.25f, 4000.0, 0.0, 0.6f },
    };
    for (const auto& c : cases)
    {
        for (const double hz : { 60.0, 150.0, 370.0, 700.0, 1300.0, 2500.0, 5000.0, 9000.0 })
        {
            PhaserEffect phaser;
            phaser.prepare (sr);
            phaser.phase = c.phase;
            const auto out = run (phaser, sineWave (hz, 0.1f, sr, 9600), [&]
            {
                EffectSettings s;
                s.phbyp = false;
                s.phrate = 0.0f;   // 0.05 Hz: the sweep moves by a thousandth of a cycle here
                s.phdep = c.depth;
                s.phfb = c.feedback;
                return s;
            }());
            for (const bool left : { true, false })
            {
                if (! left && isExactlyZero (c.rightCorner))
                    continue;
                const double expected = phaserResponse (hz, left ? c.leftCorner : c.rightCorner, c.feedback);
                const double measured = windowedAmplitude (left ? out.left : out.right, hz, sr, 4800, 4800) / 0.1;
                EXPECT_NEAR (measured, expected, 0.01 + 0.02 * expected)
                    << hz << " Hz, " << (left ? "left" : "right") << ", depth " << c.depth << ", feedback " << c.feedback;
            }
        }
    }
}

// The sweep's period, heard as the level swing of a steady tone: the tone's level is a function
// of where the sweep stands, so the swing repeats once per sweep cycle. Its period is the lag at
// which the level (1 ms windows, a whole cycle of the tone each) best matches itself.
TEST (PhaserSound, LevelSwingRepeatsAtTheRateLaw)
{
    struct Case { float rate; double hz; };   // 0.05 Hz * 100^rate
    for (const auto& c : { Case { 0.5f, 0.5 }, Case { 0.75f, 1.5811 }, Case { 1.0f, 5.0 } })
    {
        PhaserEffect phaser;
        phaser.prepare (sr);
        EffectSettings s;
        s.phbyp = false;
        s.phrate = c.rate;
        s.phdep = 1.0f;
        s.phfb = 0.5f;
        const double period = 1.0 / c.hz;
        const auto out = run (phaser, sineWave (1000.0, 0.1f, sr, (size_t) ((3.0 * period + 0.1) * sr)), s);

        constexpr size_t window = 48;
        std::vector<double> level;
        for (size_t start = 4800; start + window <= out.left.size(); start += window)
            level.push_back (rms (out.left, start, start + window));
        double mean = 0.0;
        for (double v : level)
            mean += v / (double) level.size();
        for (auto& v : level)
            v -= mean;

        // Lags from a quarter of the expected period to two and a half of it: a law off by a
        // factor lands its best match elsewhere.
        const double windowsPerSecond = sr / (double) window;
        size_t best = 0;
        double bestMatch = -1.0e30;
        for (size_t lag = (size_t) (0.25 * period * windowsPerSecond); lag <= (size_t) (2.5 * period * windowsPerSecond); ++lag)
        {
            double match = 0.0;
            for (size_t i = lag; i < level.size(); ++i)
                match += level[i] * level[i - lag];
            if (match > bestMatch)
            {
                bestMatch = match;
                best = lag;
            }
        }
        EXPECT_NEAR ((double) best / windowsPerSecond, period, 0.02 * period) << "rate " << c.rate;
    }
}

//==============================================================================
namespace
{
// A rotary at full speed, its rotors already there.
struct FastRotary
{
    FastRotary()
    {
        rotary.prepare (sr);
        rotary.hornSpeed = 6.8f;
        rotary.drumSpeed = 5.9f;
        s.rotaryFast = true;
        s.rotdrv = 0.0f;
        s.rotwid = 0.0f;
    }

    // Balance 1.5 leaves only the horn (gain 1.25), -1 only the drum (gain 2.5).
    Stereo play (double hz, float balance, double seconds)
    {
        s.rotbal = balance;
        return run (rotary, sineWave (hz, 0.01f, sr, (size_t) (seconds * sr)), s);
    }

    RotaryEffect rotary;
    EffectSettings s;
};
} // namespace

TEST (RotarySound, HornAndDrumModulateLevelAndPitchByTheirDepths)
{
    struct Case { const char* name; double hz; float balance; double levelRatio; double window; double deviation; size_t periods; };
    const Case cases[] = {
        // Level (1 + 0.45 sin) and a doppler delay of 0.55 ms swing, turning at 6.8 Hz.
        { "horn", 3000.0, 1.5f, 1.45 / 0.55, 48, 2.0 * M_PI * 6.8 * 0.55e-3, 4 },
        // Level (1 + 0.3 sin), 0.2 ms at 5.9 Hz; the 20 ms windows soften the level swing by 2 %.
        { "drum", 100.0, -1.0f, 1.3 / 0.7 * 0.985, 960, 2.0 * M_PI * 5.9 * 0.2e-3, 1 },
    };
    for (const auto& c : cases)
    {
        FastRotary fast;
        const auto out = fast.play (c.hz, c.balance, 2.0);
        EXPECT_NEAR (levelSwing (out.left, 4800, (size_t) c.window), c.levelRatio, 0.03 * c.levelRatio) << c.name;
        const auto [up, down] = frequencyDeviation (out.left, sr, 4800, c.periods);
        EXPECT_NEAR (up, c.deviation, 0.03 * c.deviation) << c.name;
        EXPECT_NEAR (down, c.deviation, 0.03 * c.deviation) << c.name;
    }
}

TEST (RotarySound, TheCrossoverSplitsHornAndDrumAt800Hz)
{
    // At the crossover both bands pass 0.6 of the tone; the horn's gain of 1.25 against the drum's
    // 2.5, and their modulation depths, give the ratio of their levels.
    const double atCrossover = 0.5 * std::sqrt ((1.0 + 0.45 * 0.45 / 2.0) / (1.0 + 0.3 * 0.3 / 2.0));
    for (const double hz : { 800.0, 400.0, 1600.0 })
    {
        FastRotary horn, drum;
        const double hornLevel = rms (horn.play (hz, 1.5f, 4.0).left, 4800, 4 * 48000);
        const double drumLevel = rms (drum.play (hz, -1.0f, 4.0).left, 4800, 4 * 48000);
        // Each octave away, the high-pass and the low-pass part by 12 dB each way.
        const double expected = atCrossover * std::pow (hz / 800.0, 2.0);
        EXPECT_NEAR (hornLevel / drumLevel / expected, 1.0, 0.1) << hz;
    }
}

//==============================================================================
// The chorus's delay sweeps (4 depth + 0.5) ms at 0.1 Hz * 30^rate: a tone's pitch swings by
// pi * rate * width.
TEST (ChorusSound, PitchSwingFollowsTheRateAndDepthLaws)
{
    struct Case { float rate; float depth; double seconds; };
    for (const auto& c : { Case { 1.0f, 1.0f, 2.0 }, Case { 0.5f, 1.0f, 4.0 }, Case { 1.0f, 0.25f, 2.0 } })
    {
        ChorusEffect chorus;
        chorus.prepare (sr);
        EffectSettings s;
        s.chrate = c.rate;
        s.chdep = c.depth;
        s.chmix = 1.0f;
        const auto out = run (chorus, sineWave (1000.0, 0.5f, sr, (size_t) (c.seconds * sr)), s);
        const double hz = 0.1 * std::pow (30.0, (double) c.rate);
        const double swing = M_PI * hz * (4.0 * c.depth + 0.5) * 1.0e-3;
        const auto [up, down] = frequencyDeviation (out.left, sr, 4800);
        EXPECT_NEAR (up, swing, 0.06 * swing) << c.rate << " " << c.depth;
        EXPECT_NEAR (down, swing, 0.06 * swing) << c.rate << " " << c.depth;
    }
}

//==============================================================================
// A choir voice sits 12 ms back plus its spacing; its slow drift moves it by up to
// (3.5 drift + 0.5) ms and its tremble by 0.18 ms. With the first voice's drift at its peak, an
// impulse comes back on the left (where only that voice is heard of two) after that sum.
TEST (ChoirSound, DriftMovesAVoiceByItsDepth)
{
    for (const float drift : { 0.0f, 0.5f, 1.0f })
    {
        ChoirEffect choir;
        choir.prepare (sr);
        choir.slowPhases[0] = 0.25f;
        choir.fastPhases[0] = 0.0f;
        EffectSettings s;
        s.vxsing = 2.0f;
        s.vxdrift = drift;
        s.vxmix = 1.0f;
        std::vector<float> impulse (2400, 0.0f);
        impulse[0] = 1.0f;
        const auto out = run (choir, impulse, s);

        // Where the tap meets the impulse: t = 12 + depth + 0.18 sin (2 pi 4.6 t) ms.
        double t = 12.0;
        for (int k = 0; k < 20; ++k)
            t = 12.0 + (3.5 * drift + 0.5) + 0.18 * std::sin (2.0 * M_PI * 4.6 * t * 1.0e-3);
        // The interpolated tap spreads the impulse over two samples; their centroid is where it
        // arrived (a delay of one sample reads the sample just written).
        const auto peak = (size_t) (std::max_element (out.left.begin(), out.left.end(),
                                                      [] (float a, float b) { return std::abs (a) < std::abs (b); })
                                    - out.left.begin());
        double weighted = 0.0, total = 0.0;
        for (size_t i = peak - 2; i <= peak + 2; ++i)
        {
            weighted += (double) i * std::abs (out.left[i]);
            total += std::abs (out.left[i]);
        }
        EXPECT_NEAR (weighted / total, t * 48.0 - 1.0, 0.3) << drift;
    }
}
