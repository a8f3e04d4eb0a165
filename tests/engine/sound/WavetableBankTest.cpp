/*
 * Checks the wavetable bank mostly by measuring it. harmonicsOf turns one stored cycle into
 * harmonic amplitudes, and the spectral tests hold these against the harmonic limit of the level,
 * against level 0 of the same table, or against a list of the harmonics a wave may contain. Other
 * tests compare samples directly with drawn shapes, with a second build, or with what read returns
 * at chosen phases. The choice of level, the wave names and the one-time building of the shared
 * bank are tested separately. Apart from that last test, which needs a process where nothing has
 * asked for the bank yet, the tests share the bank returned by bank().
 */
#include "common/TestSignals.h"
#include "engine/sound/WaveDefinitions.h"
#include "engine/sound/WavetableBank.h"
#include "processor/ChoiceLists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Must be a power of two, because the transform in harmonicsOf halves it down to single samples.
constexpr int cycle = WavetableBank::cycleLength;
constexpr double pi = 3.14159265358979323846;

// Highest harmonic a level may hold: 1023 at level 0, 511 at level 1, 127 at level 3 and 1 at
// level 9. The lower bound of 1 keeps the fundamental however far the shift goes.
int harmonicLimit (int level) { return std::max (1, 1023 >> level); }

// Double-precision spectrum of one cycle: entry k is the amplitude (peak, not RMS) of harmonic
// k as a complex phasor; entry 0 is the DC level. Precise enough that the float tables' own
// rounding sits far below every tolerance used here.
std::vector<std::complex<double>> harmonicsOf (const float* samples)
{
    // Works in place on a double copy, so the float table is only read. The radix-2 transform
    // first puts the samples in bit-reversed order and then merges ever longer blocks.
    std::vector<std::complex<double>> x (cycle);
    for (int n = 0; n < cycle; ++n)
        x[(size_t) n] = samples[n];

    // j counts along with i but with its bits mirrored: the carry runs from the top bit downwards.
    // With a length of 8, i = 1 gives j = 4 and i = 3 gives j = 6. Swapping only when i < j
    // exchanges each pair once; without that test the second visit would undo the first.
    for (int i = 1, j = 0; i < cycle; ++i)
    {
        int bit = cycle >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[(size_t) i], x[(size_t) j]);
    }
    // Each pass joins two neighbouring transforms of len / 2 points into one of len points, so the
    // passes must run from short to long.
    for (int len = 2; len <= cycle; len <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * pi / len);
        for (int start = 0; start < cycle; start += len)
        {
            // The factor starts again from 1 in each block, so the rounding of the repeated
            // multiplication cannot build up over more than half a block.
            std::complex<double> w (1.0);
            for (int m = 0; m < len / 2; ++m, w *= step)
            {
                auto& a = x[(size_t) (start + m)];
                auto& b = x[(size_t) (start + m + len / 2)];
                // The product is taken first because both of its elements are overwritten; b must
                // also be written before a, since it needs the old a.
                const auto t = b * w;
                b = a - t;
                a += t;
            }
        }
    }

    // A real signal splits harmonic k evenly between bins k and cycle - k, so one bin times 2 /
    // cycle gives the full peak amplitude. DC has a single bin and takes 1 / cycle.
    std::vector<std::complex<double>> amplitudes (cycle / 2 + 1);
    amplitudes[0] = x[0] / (double) cycle;
    for (int k = 1; k <= cycle / 2; ++k)
        amplitudes[(size_t) k] = x[(size_t) k] * (2.0 / cycle);
    return amplitudes;
}

// Peak and RMS of one cycle.
double peakOf (const float* samples) { return TestSignals::peakOf (samples, cycle); }
double rmsOf (const float* samples) { return TestSignals::rms (samples, cycle); }

// The first call in a process builds the bank; later calls get the same one.
const WavetableBank& bank() { return WavetableBank::get(); }

// A harmonic's amplitude counts as absent below this (about -100 dB of a full-scale wave).
constexpr double absent = 1e-5;
} // namespace

TEST (WavetableBank, EveryLevelHasItsGuardNoDcAndNothingAboveItsHarmonicLimit)
{
    for (int t = 0; t < WavetableBank::numTables; ++t)
    {
        // Level 0 is the richest version of a table, so its spectrum serves as the reference for
        // all the thinner levels.
        const auto reference = harmonicsOf (bank().level (t, 0));
        for (int L = 0; L < WavetableBank::numLevels; ++L)
        {
            SCOPED_TRACE ("table " + std::to_string (t) + " level " + std::to_string (L));
            const float* level = bank().level (t, L);
            // The extra sample after the cycle repeats the first one, so that interpolation in the
            // last step of the cycle has a right-hand neighbour without wrapping.
            ASSERT_EQ (level[cycle], level[0]);
            // This has to stop the test before the spectrum is taken: std::max (worst, NaN)
            // returns worst, so a NaN would go unnoticed in the loops below.
            ASSERT_TRUE (std::all_of (level, level + cycle + 1, [] (float s) { return std::isfinite (s); }));

            const auto harmonics = harmonicsOf (level);
            EXPECT_LT (std::abs (harmonics[0]), absent);

            double worstAbove = 0.0, worstMismatch = 0.0;
            for (int k = 1; k <= cycle / 2; ++k)
            {
                // At level 4 the limit is 1023 >> 4 = 63, so harmonics 64 and up must be absent,
                // while 1 to 63 must match level 0 in phase as well as in amplitude, because the
                // complex values are subtracted.
                if (k > harmonicLimit (L))
                    worstAbove = std::max (worstAbove, std::abs (harmonics[(size_t) k]));
                else // a level is level 0 with its top cut off, at the same gain
                    worstMismatch = std::max (worstMismatch, std::abs (harmonics[(size_t) k] - reference[(size_t) k]));
            }
            EXPECT_LT (worstAbove, absent);
            EXPECT_LT (worstMismatch, absent);
        }
    }
}

TEST (WavetableBank, SineIsTheSameOnEveryLevelAndTheSquareKeepsItsGainWhenThinned)
{
    // Table 0 is a single harmonic, which no level cuts away, so all levels must hold the same
    // samples.
    const float* sine0 = bank().level (0, 0);
    EXPECT_NEAR (peakOf (sine0), 1.0, 1e-6);
    for (int n = 0; n < cycle; ++n)
        ASSERT_NEAR (sine0[n], std::sin (2.0 * pi * n / cycle), 1e-6) << n;
    for (int L = 1; L < WavetableBank::numLevels; ++L)
        for (int n = 0; n < cycle; ++n)
            ASSERT_NEAR (bank().level (0, L)[n], sine0[n], 1e-6) << "level " << L << " sample " << n;

    // The band-limited square reaches 1 on its Gibbs overshoot, so its flat top sits below 1.
    const float* square0 = bank().level (5, 0);
    EXPECT_NEAR (peakOf (square0), 1.0, 1e-6);
    // A quarter cycle is the middle of the positive half, far from the ripples at the edges. With
    // the overshoot scaled to 1, the flat top comes to 1 / 1.1789797, about 0.848.
    EXPECT_NEAR (square0[cycle / 4], 1.0 / 1.1789797, 0.01);
    const auto fundamental = harmonicsOf (square0)[1];
    // Level 9 keeps only the fundamental, so it must be a plain sine with the amplitude that the
    // fundamental has in level 0. That is about 4 / pi x 0.848 = 1.08, so a level normalised to
    // peak 1 on its own would fail here.
    const float* square9 = bank().level (5, 9);
    for (int n = 0; n < cycle; ++n)
        ASSERT_NEAR (square9[n], std::abs (fundamental) * std::sin (2.0 * pi * n / cycle), 1e-5) << n;
}

TEST (WavetableBank, BuiltInTablesPeakAtOneAndCatalogueWavesMatchTheSawtoothLoudness)
{
    // Tables below firstCatalogueTable are normalised by peak, and those from there on by
    // loudness, hence the two loops.
    for (int t = 0; t < firstCatalogueTable; ++t)
        EXPECT_NEAR (peakOf (bank().level (t, 0)), 1.0, 1e-6) << "table " << t;

    const double sawRms = rmsOf (bank().level (1, 0));
    EXPECT_NEAR (sawRms, 0.49, 0.01); // 1/k series: RMS 0.907, peak 1.852 before normalising

    // Collects the tables that stop at peak 2 instead of reaching the sawtooth's RMS. With that
    // RMS at 0.49, this happens to waves whose peak is more than about 2 / 0.49 = 4.1 times their
    // RMS.
    std::set<int> capped;
    for (int t = firstCatalogueTable; t < WavetableBank::numTables; ++t)
    {
        SCOPED_TRACE (waveName (t));
        const float* level0 = bank().level (t, 0);
        const double peak = peakOf (level0), rms = rmsOf (level0);
        EXPECT_LE (peak, 2.0 + 1e-6);
        // The small margin sorts a wave into one of two groups: at the cap it must be quieter than
        // the sawtooth, below the cap it must match it to one part in ten thousand.
        if (peak > 2.0 - 1e-5)
        {
            capped.insert (t);
            EXPECT_LT (rms, sawRms);
        }
        else
        {
            EXPECT_NEAR (rms, sawRms, 1e-4 * sawRms);
        }
    }

    // Waves with a high crest factor (many harmonics piled up in phase, or a narrow band of
    // them) would need more than twice peak 1 to match: "All bright", "All flat 16",
    // "Formant 20", "Harpsichord" and the three "Digital" waves.
    const std::set<int> expectedCapped { 18, 21, 37, 54, 61, 62, 63 };
    // Comparing whole sets catches both a wave that is capped unexpectedly and one that no longer
    // is.
    EXPECT_EQ (capped, expectedCapped);
}

TEST (WavetableBank, TablesContainOnlyTheirCharacteristicHarmonics)
{
    // Rounding the root and squaring it again keeps the test exact in integers. The largest square
    // under the limit of 1023 is 31 x 31 = 961.
    const auto isSquare = [] (int k) { const int r = (int) std::lround (std::sqrt (k)); return r * r == k; };
    // Trial division up to the square root. 1 is not prime, so the row for table 56 admits the
    // fundamental separately.
    const auto isPrime = [] (int k) { if (k < 2) return false; for (int d = 2; d * d <= k; ++d) if (k % d == 0) return false; return true; };

    // The two conditions work in opposite directions: a harmonic that allowed rejects must be
    // absent on each level, while those in present must really sound on level 0. A harmonic that
    // is allowed but not listed may have any amplitude.
    struct Case
    {
        int table;
        std::function<bool (int)> allowed;
        std::vector<int> present;
    };
    const Case cases[] = {
        { 0, [] (int k) { return k == 1; }, { 1 } },
        { 5, [] (int k) { return k % 2 == 1; }, { 1, 3, 5, 7, 1023 } },
        { 6, [] (int k) { return k % 2 == 1; }, { 1, 3, 5 } },
        { 23, [] (int k) { return k % 2 == 1; }, { 1, 3, 5, 1023 } },
        { 25, [] (int k) { return k % 2 == 1 && k <= 9; }, { 1, 3, 5, 7, 9 } },
        { 26, [] (int k) { return k == 1 || k % 2 == 0; }, { 1, 2, 4, 1022 } },
        { 27, [] (int k) { return k == 1 || k == 2 || k == 4; }, { 1, 2, 4 } },
        { 28, [] (int k) { return k == 1 || k == 2 || k == 3 || k == 4 || k == 6 || k == 8; }, { 1, 2, 3, 4, 6, 8 } },
        { 55, isSquare, { 1, 4, 9, 16, 961 } },
        { 56, [&] (int k) { return k == 1 || (isPrime (k) && k <= 61); }, { 1, 2, 3, 5, 61 } },
        { 57, [] (int k) { return k == 1 || k == 2 || k == 3 || k == 4 || k == 6 || k == 8 || k == 12; }, { 1, 12 } },
        { 61, [] (int k) { return k <= 40; }, {} },
        { 62, [] (int k) { return k <= 40; }, {} },
        { 63, [] (int k) { return k <= 40; }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("table " + std::to_string (c.table));
        for (int L = 0; L < WavetableBank::numLevels; ++L)
        {
            const auto harmonics = harmonicsOf (bank().level (c.table, L));
            // Stops at the limit of the level, since the first test already covers what lies above
            // it.
            for (int k = 1; k <= harmonicLimit (L); ++k)
            {
                if (! c.allowed (k))
                {
                    ASSERT_LT (std::abs (harmonics[(size_t) k]), absent) << "harmonic " << k << " level " << L;
                }
            }
        }
        // Present means above 1e-4, ten times the threshold for absent, so a borderline amplitude
        // cannot satisfy both. Even harmonic 1023 of the square passes, with roughly 1.08 / 1023 =
        // 0.001.
        const auto harmonics = harmonicsOf (bank().level (c.table, 0));
        for (int k : c.present)
            EXPECT_GT (std::abs (harmonics[(size_t) k]), 1e-4) << "harmonic " << k;
    }

    // The pseudo-random digital waves differ from each other and are not flat.
    const auto d1 = harmonicsOf (bank().level (61, 0)), d2 = harmonicsOf (bank().level (62, 0));
    // Only magnitudes are compared, so two waves that differed in nothing but phase would not
    // count as different. More than half of the 40 harmonics must differ, and more than three
    // quarters must be present.
    int differing = 0, present = 0;
    for (int k = 1; k <= 40; ++k)
    {
        differing += std::abs (std::abs (d1[(size_t) k]) - std::abs (d2[(size_t) k])) > 1e-3 ? 1 : 0;
        present += std::abs (d1[(size_t) k]) > 1e-4 ? 1 : 0;
    }
    EXPECT_GT (differing, 20);
    EXPECT_GT (present, 30);
}

TEST (WavetableBank, DrawnShapesKeepTheirWaveformAndPhase)
{
    // Reference drawings, phase x in 0 .. 1; the table is the drawing less its DC, band-limited.
    struct Case
    {
        int table;
        std::function<double (double)> shape;
    };
    const auto s = [] (double x) { return std::sin (2.0 * pi * x); };
    // One whole sine period squeezed into the first half of the cycle, then silence.
    const auto s2 = [] (double x) { return x < 0.5 ? std::sin (4.0 * pi * x) : 0.0; };
    const Case cases[] = {
        { 11, [&] (double x) { return std::abs (s (x)) * s (x); } },
        { 12, [&] (double x) { return std::max (s (x), 0.0); } },
        { 13, [&] (double x) { return std::max (std::abs (s (x)) * s (x), 0.0); } },
        { 14, [&] (double x) { return s2 (x); } },
        { 15, [&] (double x) { return std::abs (s2 (x)) * s2 (x); } },
        { 16, [&] (double x) { return std::abs (s2 (x)); } },
        { 17, [&] (double x) { return s2 (x) * s2 (x); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (waveName (c.table));
        std::vector<double> drawing (cycle);
        double mean = 0.0;
        // Samples the shape at the table's own positions and sums its mean in the same pass.
        for (int n = 0; n < cycle; ++n)
            mean += (drawing[(size_t) n] = c.shape ((double) n / cycle)) / cycle;
        double drawingPeak = 0.0;
        // Subtracts the mean in place before measuring, because the tables hold no DC. A half sine
        // has a mean of 1 / pi = 0.318, so its peak falls from 1 to 0.682.
        for (auto& d : drawing)
            drawingPeak = std::max (drawingPeak, std::abs (d -= mean));

        const float* level0 = bank().level (c.table, 0);
        // Both curves are scaled to their own peak, because the table also carries a loudness gain
        // that the drawing lacks.
        const double tablePeak = peakOf (level0);
        double worst = 0.0;
        // Signed samples are compared position by position, so a shifted or inverted wave fails
        // even with the right spectrum. The tolerance leaves room for corners rounded by
        // band-limiting.
        for (int n = 0; n < cycle; ++n)
            worst = std::max (worst, std::abs (level0[n] / tablePeak - drawing[(size_t) n] / drawingPeak));
        EXPECT_LT (worst, 0.01);
    }
}

TEST (WavetableBank, MipLevelForPicksTheLevelByHarmonicsBelowNyquist)
{
    // Level L is expected once 1024 >> L harmonics fit below Nyquist, one more than it holds. At
    // 440 Hz and 48 kHz, 24000 / 440 = 54.5 fit: too few for level 4, which asks for 64, but
    // enough for level 5, which asks for 32. Level 9 also takes whatever fits less.
    struct Case
    {
        float frequency, sampleRate;
        int level;
    };
    // A bad frequency falls back to the richest level and a bad sample rate to the poorest.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 20.0f, 48000.0f, 0 },
        { 440.0f, 48000.0f, 5 },       // 54.5 harmonics fit
        { 10000.0f, 48000.0f, 9 },     // 2.4 fit
        { 23.4375f, 48000.0f, 0 },     // exactly 1024 fit
        { 23.44f, 48000.0f, 1 },
        { 6000.0f, 48000.0f, 8 },      // exactly 4 fit
        { 6000.5f, 48000.0f, 9 },
        { 0.25f, 48000.0f, 0 },        // below 1 Hz counts as 1 Hz
        { 0.0f, 48000.0f, 0 },
        { -100.0f, 48000.0f, 0 },
        { 1.0f, 4000.0f, 0 },          // 2000 fit
        { 1.0f, 2000.0f, 1 },          // 1000 fit: 1 Hz caps what low frequencies can ask for
        { 100000.0f, 44100.0f, 9 },
        { 440.0f, 0.0f, 9 },
        { 440.0f, -48000.0f, 9 },
        { nan, 48000.0f, 0 },          // NaN frequency counts as 1 Hz
        { 440.0f, nan, 9 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mipLevelFor (c.frequency, c.sampleRate), c.level) << c.frequency << " Hz at " << c.sampleRate;
}

TEST (WavetableBank, MipLevelChoiceNeverAliasesAndNeverThrowsAwayAudibleHarmonics)
{
    // The synth asks with 1.06 times its oscillator frequency to cover its detune.
    for (float sampleRate : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
    {
        const float nyquist = 0.5f * sampleRate;
        // Steps of 0.25% give about 4000 frequencies at 48 kHz, dense enough to come close to each
        // switch between levels. The loop ends where the fundamental itself would reach Nyquist,
        // since beyond that even level 9 would alias.
        for (float f = 1.0f; f * 1.06f < nyquist; f *= 1.0025f)
        {
            const float asked = 1.06f * f;
            const int L = mipLevelFor (asked, sampleRate);
            ASSERT_GE (L, 0);
            ASSERT_LE (L, 9);
            ASSERT_LT ((double) harmonicLimit (L) * asked, nyquist) << f << " Hz at " << sampleRate;
            if (L > 0) // one level richer would pass Nyquist
            {
                // Levels switch at one harmonic above the limit of the richer level: at 23.44 Hz
                // and 48 kHz, 1024 x 23.44 = 24003 passes 24000, so level 1 is right. The factor
                // 0.999 absorbs float rounding right at a switch.
                ASSERT_GT ((double) (harmonicLimit (L - 1) + 1) * asked, nyquist * 0.999) << f << " Hz at " << sampleRate;
            }
        }
    }
}

TEST (WavetableBank, WaveNamesAreTheCatalogueRowsAndAgreeWithTheChoiceList)
{
    // The position in this list is the table number minus firstCatalogueTable, so the order
    // matters as much as the spelling.
    const char* const expected[] = {
        "Peaked sine", "Half sine", "Half peaked", "Double sine", "Double peaked", "Double rect.", "Double rect. pk",
        "All bright", "All 1/n", "All soft", "All flat 16", "Odd bright", "Odd 1/n", "Odd soft", "Odd flat 9", "Even",
        "Organ 8' 4' 2'", "Organ full", "Formant 2", "Formant 3", "Formant 4", "Formant 5", "Formant 6", "Formant 8",
        "Formant 11", "Formant 15", "Formant 20", "Resonant 4", "Resonant 8", "Resonant 16", "Resonant 32", "Vowel A",
        "Vowel E", "Vowel I", "Vowel O", "Vowel U", "Strings", "Brass", "Reed", "Clarinet", "Oboe", "Flute", "Pipe",
        "Harpsichord", "Glass", "Metal", "Fifths", "Sync 2.5", "Sync 3.5", "Sync 5.5", "Digital 1", "Digital 2",
        "Digital 3",
    };
    // Stops the build when a wave is added or removed on one side only.
    static_assert (std::size (expected) == numWaveDefinitions);

    // 10 is the last table before the catalogue and 64 the first number past the bank. The result
    // must be an empty string and not null, which EXPECT_STREQ tells apart.
    for (int t : { -1, 0, 10, 64, 1000 })
        EXPECT_STREQ (waveName (t), "") << t;

    const auto& choices = wavetableNames();
    // The list of choices has an entry for each table, built-in ones included, so a choice index
    // can be used directly as a table number.
    ASSERT_EQ (choices.size(), WavetableBank::numTables);
    for (int t = firstCatalogueTable; t < WavetableBank::numTables; ++t)
    {
        EXPECT_STREQ (waveName (t), expected[t - firstCatalogueTable]) << t;
        EXPECT_EQ (choices[t], juce::String (waveName (t))) << t;
    }
}

TEST (WavetableBank, ReadAtOrPastTheEndOfACycleReadsPositionZero)
{
    // The very last level of the bank: a read one sample too far would leave the bank.
    const float* last = bank().level (63, 9);
    // A phase outside 0 .. 1 is not wrapped: 1.25 reads position zero, not a quarter cycle.
    // Infinities and NaN take the same way out, so the phase can never become a wild index.
    const float inf = std::numeric_limits<float>::infinity();
    for (float phase : { 1.0f, 1.5f, 2.0f, 1.0e9f, -0.25f, -1.0e-7f, inf, -inf, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (WavetableBank::read (last, phase), last[0]) << phase;

    // A read a quarter cycle past the end of level 3 of the square would land on level 4's crest.
    EXPECT_EQ (bank().read (5, 3, 1.25f), bank().level (5, 3)[0]);
    // The square starts on its zero crossing, whereas a crest would read about 0.85.
    EXPECT_NEAR (bank().read (5, 3, 1.25f), 0.0f, 1e-6f);

    // Ordinary reads interpolate, up to the guard sample.
    const float* saw = bank().level (1, 0);
    // Half a sample in, both neighbours weigh the same; at 100.25 samples the weights are 0.75 and
    // 0.25.
    EXPECT_FLOAT_EQ (WavetableBank::read (saw, 0.5f / cycle), 0.5f * (saw[0] + saw[1]));
    EXPECT_FLOAT_EQ (WavetableBank::read (saw, 100.25f / cycle), 0.75f * saw[100] + 0.25f * saw[101]);
    // The largest float below 1 falls between the last sample and the guard, so the result must
    // lie between those two.
    const float justBelowOne = std::nextafter (1.0f, 0.0f);
    const float top = WavetableBank::read (saw, justBelowOne);
    EXPECT_GE (top, std::min (saw[cycle - 1], saw[cycle]));
    EXPECT_LE (top, std::max (saw[cycle - 1], saw[cycle]));

    // Table and level numbers outside the bank clamp to its ends.
    EXPECT_EQ (bank().level (-3, 0), bank().level (0, 0));
    EXPECT_EQ (bank().level (64, 12), bank().level (63, 9));
}

TEST (WavetableBank, FreshBuildIsIdenticalToTheSharedBank)
{
    // Compared value for value without tolerance, so building must be repeatable, including the
    // pseudo-random digital waves.
    const auto fresh = WavetableBank::build();
    for (int t = 0; t < WavetableBank::numTables; ++t)
        ASSERT_TRUE (std::equal (fresh.table (t), fresh.table (t) + WavetableBank::tableStride, bank().table (t))) << t;
}

TEST (WavetableBankDeathTest, EightThreadsAskingAtOnceGetOneBankBuiltOnce)
{
    // Runs in a fresh process so that these threads really are the first to ask.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The statement runs in the child process and can report only through its exit code: 0 when
    // all eight pointers agree and the build count went from 0 to 1.
    EXPECT_EXIT (
        {
            std::atomic<bool> go { false };
            std::atomic<int> ready { 0 };
            std::vector<const WavetableBank*> seen (8, nullptr);
            std::vector<std::thread> threads;
            for (size_t i = 0; i < seen.size(); ++i)
                threads.emplace_back ([&, i] {
                    // Each thread reports in and then spins until go is set. Without this gate an
                    // early thread could finish the build before the last one had even started.
                    ++ready;
                    while (! go.load())
                        std::this_thread::yield();
                    // Each thread writes only its own slot, so no lock is needed, and the slots
                    // are read after the joins.
                    seen[i] = &WavetableBank::get();
                });
            while (ready.load() < 8)
                std::this_thread::yield();
            const int before = WavetableBank::buildCount();
            go = true;
            for (auto& t : threads)
                t.join();

            const bool oneBank = std::all_of (seen.begin(), seen.end(), [&] (auto* b) { return b == seen[0]; });
            const bool builtOnce = before == 0 && WavetableBank::buildCount() == 1;
            std::exit (oneBank && builtOnce && seen[0] != nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode (0), "");
}
