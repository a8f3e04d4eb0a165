/*
 * Drives the engine's modulation effects and the delay line they use through short synthetic
 * signals (noise, impulses, constant levels and a tone), and checks the results against
 * closed-form figures or against a second run. Most tests follow one path: a Stereo buffer is
 * filled, an effect is prepared for a sample rate, processInBlocks feeds the buffer through in
 * place, and the buffer is then measured or compared bit for bit. AnyEffect holds one instance of
 * each effect behind a type number, so the same checks can loop over types 1 to 6. Effects keep
 * state from block to block, so tests build a fresh one per case unless the carried state is what
 * they examine.
 */
#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/EngineSettings.h"
#include "engine/effects/ModulationEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Every 0 .. 1 effect setting at v; switches, types and the singer count at their value for v.
EffectSettings settingsAll (float v)
{
    // Fields not named here keep their defaults, phbyp among them. At v = 0 the singer count is 2,
    // at v = 1 it is 2 + 6 = 8. The two switches flip only above one half, so v = 0.5 still gives
    // the slow rotor and type 0.
    EffectSettings s;
    s.rotaryFast = v > 0.5f;
    s.rotbal = s.rotdrv = s.rotwid = v;
    s.enstype = v > 0.5f ? 1 : 0;
    s.ensdep = s.ensmix = v;
    s.vxsing = 2.0f + 6.0f * v;
    s.vxdrift = s.vxmix = v;
    s.phrate = s.phdep = s.phfb = v;
    s.chrate = s.chdep = s.chmix = v;
    s.trrate = s.trdep = s.trpan = v;
    return s;
}

// One instance of each effect, addressed by the effect's type number as the section chain does.
struct AnyEffect
{
    int type = 1;
    RotaryEffect rotary;
    EnsembleEffect ensemble;
    ChoirEffect choir;
    PhaserEffect phaser;
    ChorusEffect chorus;
    TremoloEffect tremolo;

    // Prepares all six effects whatever type is set, so type may be chosen before or after this
    // call.
    void prepare (double sr)
    {
        rotary.prepare (sr);
        ensemble.prepare (sr);
        choir.prepare (sr);
        phaser.prepare (sr);
        chorus.prepare (sr);
        tremolo.prepare (sr);
    }

    void reset()
    {
        rotary.reset();
        ensemble.reset();
        choir.reset();
        phaser.reset();
        chorus.reset();
        tremolo.reset();
    }

    // The widest kernel an effect with lanes may take; the one-by-one loop is the lanes' twin, and
    // an effect with no eight-lane path takes its four lanes for AVX2.
    void useKernel (LaneKernel kernel)
    {
        // Only these two effects have a kernel to choose. For the other types the call changes
        // nothing, so comparing kernels on them would compare equal code.
        rotary.kernel = kernel;
        choir.kernel = kernel;
    }

    void process (float* l, float* r, int n, const EffectSettings& s)
    {
        switch (type)
        {
            case 1: rotary.process (l, r, n, s); break;
            case 2: ensemble.process (l, r, n, s); break;
            case 3: choir.process (l, r, n, s); break;
            case 4: phaser.process (l, r, n, s); break;
            case 5: chorus.process (l, r, n, s); break;
            // Type 6 lands here, and so does any number outside 1 to 5; a mistyped type runs the
            // tremolo instead of failing.
            default: tremolo.process (l, r, n, s); break;
        }
    }
};

// Indexed by the type number, hence the empty entry at 0. A new type needs its name at the
// matching place, or failure messages will read past the end.
const char* const effectNames[] = { "", "rotary", "ensemble", "choir", "phaser", "chorus", "tremolo" };

// A pair of equally long channel buffers that starts silent. Effects write their output over the
// input, so a test that needs the input later must copy it first.
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (int n) : left ((size_t) n, 0.0f), right ((size_t) n, 0.0f) {}
    int size() const { return (int) left.size(); }

    // Both channels draw in turn from one generator, so left and right differ. The fixed default
    // seed makes repeated calls of the same length return the same samples, which lets separate
    // runs be compared.
    static Stereo noise (int n, std::uint32_t seed = 0x13579bdu)
    {
        Stereo s (n);
        TestSignals::Noise gen { seed };
        for (int i = 0; i < n; ++i)
        {
            s.left[(size_t) i] = gen.next();
            s.right[(size_t) i] = gen.next();
        }
        return s;
    }

    // The 1 sits at the same index in both channels. An index outside 0 to n - 1 would write out
    // of bounds.
    static Stereo impulse (int n, int at = 0)
    {
        Stereo s (n);
        s.left[(size_t) at] = s.right[(size_t) at] = 1.0f;
        return s;
    }

    // Compares bit patterns, not values: 0.0 and -0.0 count as different, and a NaN equals a NaN
    // with the same bits. Only the left lengths are compared, so both channels of a buffer must be
    // kept equally long, as the constructor makes them.
    bool operator== (const Stereo& o) const
    {
        return left.size() == o.left.size()
            && std::memcmp (left.data(), o.left.data(), left.size() * sizeof (float)) == 0
            && std::memcmp (right.data(), o.right.data(), right.size() * sizeof (float)) == 0;
    }
};

// Runs a whole buffer through an effect in sub-blocks of the given lengths, repeated.
template <typename Fx>
void processInBlocks (Fx& fx, Stereo& s, const EffectSettings& settings, const std::vector<int>& blocks)
{
    // The list must not be empty and must hold a positive length, or the loop fails to advance.
    // The last block is cut to what remains: 1000 samples in blocks of 32 give 31 full blocks and
    // one of 8. Settings stay the same for the whole buffer, so a test that changes them calls
    // this again on the same effect.
    int pos = 0;
    for (size_t b = 0; pos < s.size(); ++b)
    {
        const int n = std::min (blocks[b % blocks.size()], s.size() - pos);
        fx.process (s.left.data() + pos, s.right.data() + pos, n, settings);
        pos += n;
    }
}

// Sum of |x| over samples [from, to) of one channel.
double energy (const std::vector<float>& x, int from, int to)
{
    // Absolute values rather than squares, so an impulse split by interpolation into 0.25 and 0.75
    // still adds up to 1. The range is clamped to the buffer, so a window may hang over either
    // end.
    double sum = 0.0;
    for (int i = std::max (0, from); i < std::min ((int) x.size(), to); ++i)
        sum += std::abs (x[(size_t) i]);
    return sum;
}

// Time in samples of the centre of gravity of |x| in [from, to).
double centroid (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0, weighted = 0.0;
    for (int i = std::max (0, from); i < std::min ((int) x.size(), to); ++i)
    {
        sum += std::abs (x[(size_t) i]);
        weighted += i * (double) std::abs (x[(size_t) i]);
    }
    // A silent range has no centre; -1 cannot be mistaken for a sample index.
    return sum > 0.0 ? weighted / sum : -1.0;
}
} // namespace

//==============================================================================
TEST (DelayLine, ReadOneIsTheSampleJustPushedAndFractionsInterpolate)
{
    DelayLine line;
    line.resize (8);
    for (int i = 1; i <= 5; ++i)
        line.push ((float) i);

    // The newest sample, 5, is at delay 1 and the oldest, 1, at delay 5. Delay 1.5 lies halfway
    // between 5 and 4, hence 4.5.
    EXPECT_EQ (line.read (1.0f), 5.0f);
    EXPECT_EQ (line.read (2.0f), 4.0f);
    EXPECT_EQ (line.read (1.5f), 4.5f);
    EXPECT_EQ (line.read (5.0f), 1.0f);
    EXPECT_EQ (line.read (6.0f), 0.0f);   // older than anything pushed
    EXPECT_EQ (line.read (9.0f), line.read (1.0f));   // a delay beyond the capacity wraps around the ring
    // Whole multiples of the capacity 8 must drop out. Both sums are exact in float: near 800000
    // the spacing is 1/16, so the fraction 0.25 survives and exact equality can be asked for.
    EXPECT_EQ (line.read (3.25f + 8.0f * 100.0f), line.read (3.25f));
    EXPECT_EQ (line.read (3.25f + 8.0f * 100000.0f), line.read (3.25f));
    EXPECT_EQ (line.read (-3.0f), line.read (5.0f));   // a negative delay wraps once the other way
    EXPECT_TRUE (std::isfinite (line.read (-100.0f)));
}

// Seven pushes into seven places bring the write index round to 0. The eighth moves it to 1, where
// clear leaves it while zeroing the samples; resize, in contrast, sets it back to 0.
TEST (DelayLine, ACapacityOfNPushedNTimesReturnsToTheStartAndClearKeepsThePosition)
{
    DelayLine line;
    line.resize (7);
    for (int i = 0; i < 7; ++i)
        line.push (1.0f);
    EXPECT_EQ (line.writeIndex, 0);
    line.push (2.0f);
    line.clear();
    EXPECT_EQ (line.writeIndex, 1);
    EXPECT_EQ (line.read (1.0f), 0.0f);
    line.resize (3);
    EXPECT_EQ (line.writeIndex, 0);
    EXPECT_EQ (line.capacity(), 3);
}

TEST (DelayLine, EmptyLinesAndUnusableDelaysReadZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    DelayLine empty;
    empty.push (1.0f);   // nothing to write into: no effect
    EXPECT_EQ (empty.writeIndex, 0);
    EXPECT_EQ (empty.read (1.0f), 0.0f);
    empty.resize (-5);
    EXPECT_EQ (empty.capacity(), 0);
    EXPECT_EQ (empty.read (1.0f), 0.0f);

    // The line is filled with ones, so a result of 0 can come only from the delay being turned
    // down, not from an unwritten place.
    DelayLine line;
    line.resize (16);
    for (int i = 0; i < 16; ++i)
        line.push (1.0f);
    for (float d : { nan, inf, -inf, 1.0e30f, -1.0e30f, 3.0e7f })
        EXPECT_EQ (line.read (d), 0.0f) << d;
}

TEST (DelayLine, EffectLinesHoldTheirLongestDelayAtCommonRates)
{
    struct Case
    {
        double sampleRate;
        int rotary, ensembleAndChorus, choir;
    };
    // Each capacity equals the longest delay in samples plus 4: 10 ms for the rotary, 40 ms for
    // ensemble and chorus, 80 ms for the choir. At 44100 Hz that is 441 + 4 = 445, 1764 + 4 = 1768
    // and 3528 + 4 = 3532.
    const Case cases[] = {
        { 48000.0, 484, 1924, 3844 },
        { 44100.0, 445, 1768, 3532 },
        { 96000.0, 964, 3844, 7684 },
    };
    for (const auto& c : cases)
    {
        AnyEffect fx;
        fx.prepare (c.sampleRate);
        EXPECT_EQ (fx.rotary.hornDelay.capacity(), c.rotary);
        EXPECT_EQ (fx.rotary.drumDelay.capacity(), c.rotary);
        EXPECT_EQ (fx.ensemble.delay.capacity(), c.ensembleAndChorus);
        EXPECT_EQ (fx.chorus.leftDelay.capacity(), c.ensembleAndChorus);
        EXPECT_EQ (fx.chorus.rightDelay.capacity(), c.ensembleAndChorus);
        EXPECT_EQ (fx.choir.delay.capacity(), c.choir);
    }
}

#if defined(__SSE2__) || defined(_M_X64)
TEST (DelayLine, LaneReadsGiveTheVeryValuesOfReadFast)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Whole and fractional delays, the line's ends (the last sample interpolates toward the
    // first), and delays outside it or not numbers.
    std::vector<float> delays { 0.0f, 0.5f, 1.0f, 1.25f, 6.0f, 12.999f, 13.0f, 13.5f, -0.5f, 14.0f, 1.0e9f, nan };
    for (int k = 0; k < 64; ++k)
        delays.push_back (0.21f * (float) k);
    // The lanes load four delays at a time, so the list length must be a multiple of four. The 12
    // + 64 = 76 delays already are; the padding matters once the list is changed.
    while (delays.size() % 4 != 0)
        delays.push_back (2.0f);

    DelayLine first, second;
    first.resize (14);
    second.resize (14);
    TestSignals::Noise noise { 0x5eedu };
    size_t differing = 0;
    // Forty pushes go round the 14 places almost three times, so every delay is read with the
    // write index at each position, including those where the seam of the ring falls between the
    // two samples being interpolated.
    for (int step = 0; step < 40; ++step)
    {
        first.push (noise.next());
        second.push (noise.next());
        for (size_t i = 0; i < delays.size(); i += 4)
        {
            // _mm_store_ps needs 16-byte alignment, hence alignas. The vector's storage is read
            // with the unaligned load instead, as it makes no such promise for floats.
            alignas (16) float pair[4], one[4];
            _mm_store_ps (pair, DelayLine::readFastLanes (first, second, _mm_loadu_ps (delays.data() + i)));
            _mm_store_ps (one, first.readFastLanes (_mm_loadu_ps (delays.data() + i)));
            for (size_t k = 0; k < 4; ++k)
            {
                // In the two-line form lanes 0 and 1 read the first line and lanes 2 and 3 the
                // second. The one-line form reads the first in all four.
                const float expected = (k < 2 ? first : second).readFast (delays[i + k]);
                differing += (! exactlyEqual (pair[k], expected) ? 1u : 0u) + (! exactlyEqual (one[k], first.readFast (delays[i + k])) ? 1u : 0u);
            }
        }
    }
    EXPECT_EQ (differing, 0u);

    // Lines at different write positions read one by one, each from its own.
    second.push (1.0f);
    alignas (16) float out[4];
    _mm_store_ps (out, DelayLine::readFastLanes (first, second, _mm_setr_ps (1.0f, 2.0f, 1.0f, 2.5f)));
    EXPECT_EQ (out[0], first.readFast (1.0f));
    EXPECT_EQ (out[2], 1.0f);
    EXPECT_EQ (out[3], second.readFast (2.5f));
}
#endif

TEST (MixWeights, AreEqualPower)
{
    for (float m : { 0.0f, 0.25f, 0.5f, 0.7f, 1.0f })
        EXPECT_NEAR (mixDry (m) * mixDry (m) + mixWet (m) * mixWet (m), 1.0f, 1.0e-6f);
    // The dry end must be exact, because the mix-zero test below compares bit for bit. The wet end
    // gets a tolerance, as a cosine at a rounded pi / 2 does not come out as exactly 0.
    EXPECT_EQ (mixDry (0.0f), 1.0f);
    EXPECT_EQ (mixWet (0.0f), 0.0f);
    EXPECT_NEAR (mixDry (1.0f), 0.0f, 1.0e-7f);

    // A phase below 1 must pass through unchanged. 1.25 loses one whole cycle, and 0.25 is exact
    // in float.
    float phase = 0.999f;
    wrapPhase (phase);
    EXPECT_EQ (phase, 0.999f);
    phase = 1.25f;
    wrapPhase (phase);
    EXPECT_EQ (phase, 0.25f);
}

//==============================================================================
TEST (ModulationEffects, UnpreparedEffectsAndEmptyBlocksLeaveTheSignalAlone)
{
    for (int type = 1; type <= 6; ++type)
    {
        const Stereo input = Stereo::noise (256);
        Stereo s = input;
        AnyEffect fx;
        fx.type = type;
        // Not prepared yet, so there are no delay lines to read or write; the call must return
        // with the buffer as it was.
        fx.process (s.left.data(), s.right.data(), s.size(), EffectSettings());
        EXPECT_TRUE (s == input) << effectNames[type] << " before prepare";

        fx.prepare (48000.0);
        fx.process (s.left.data(), s.right.data(), 0, EffectSettings());
        fx.process (s.left.data(), s.right.data(), -4, EffectSettings());
        EXPECT_TRUE (s == input) << effectNames[type] << " with no samples";
    }
}

TEST (ModulationEffects, EveryEffectStaysFiniteAndBoundedForHarshInputAtEveryRate)
{
    struct Signal
    {
        const char* name;
        std::function<Stereo (int)> make;
    };
    // The two constant signals cover opposite cases: with 1 and -1 a sum of the channels cancels
    // to 0, with 1 and 1 it doubles to 2. A feedback path that gathers a constant level would show
    // up on these rather than on noise.
    const Signal signals[] = {
        { "noise", [] (int n) { return Stereo::noise (n); } },
        { "impulse", [] (int n) { return Stereo::impulse (n, 100); } },
        { "DC", [] (int n) { Stereo s (n); std::fill (s.left.begin(), s.left.end(), 1.0f);
                             std::fill (s.right.begin(), s.right.end(), -1.0f); return s; } },
        { "mono DC", [] (int n) { Stereo s (n); std::fill (s.left.begin(), s.left.end(), 1.0f);
                                  std::fill (s.right.begin(), s.right.end(), 1.0f); return s; } },
    };
    const EffectSettings settings[] = { settingsAll (0.0f), settingsAll (1.0f), EffectSettings() };

    for (double sr : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int type = 1; type <= 6; ++type)
            for (const auto& setting : settings)
                for (const auto& signal : signals)
                {
                    AnyEffect fx;
                    fx.type = type;
                    fx.prepare (sr);
                    Stereo s = signal.make ((int) (0.5 * sr));
                    // The block list is a vector and allocates, as does the signal buffer, so both
                    // are built before the counting scope opens. What the scope then sees is the
                    // processing alone, which must not allocate.
                    const std::vector<int> blocks { 32 };
                    AllocationCounter::Scope allocations;
                    processInBlocks (fx, s, setting, blocks);
                    ASSERT_EQ (allocations.count(), 0u) << effectNames[type];
                    const auto bounds = TestSignals::boundsOf (s.left, s.right);
                    ASSERT_TRUE (bounds.finite) << effectNames[type] << " " << signal.name << " at " << sr;
                    // The inputs with a fixed level peak at 1, so this leaves room for gain and
                    // resonance but catches a runaway. ASSERT ends the test at the first bad
                    // combination instead of reporting hundreds.
                    ASSERT_LT (bounds.peak, 4.0f) << effectNames[type] << " " << signal.name << " at " << sr;
                }
}

TEST (ModulationEffects, SubBlockLengthsDoNotChangeTheOutput)
{
    EffectSettings fast;
    fast.rotaryFast = true;
    fast.enstype = 1;
    fast.vxsing = 8.0f;
    fast.trpan = 0.7f;
    const EffectSettings settings[] = { EffectSettings(), fast, settingsAll (1.0f) };
    const Stereo input = Stereo::noise (9600);

    for (int type = 1; type <= 6; ++type)
        for (const auto& setting : settings)
        {
            AnyEffect a, b;
            a.type = b.type = type;
            a.prepare (48000.0);
            b.prepare (48000.0);
            // Both runs start from the same noise and hold their settings constant. The results
            // must match to the bit, so oscillators and smoothing may not depend on where a block
            // begins. The irregular lengths run from 1 to 32.
            Stereo regular = input, irregular = input;
            processInBlocks (a, regular, setting, { 32 });
            processInBlocks (b, irregular, setting, { 1, 7, 32, 3, 17, 32, 2, 5, 31, 9 });
            EXPECT_TRUE (regular == irregular) << effectNames[type];
        }
}

TEST (ModulationEffects, ResetSilencesTheSound)
{
    for (int type = 1; type <= 6; ++type)
    {
        AnyEffect fx;
        fx.type = type;
        fx.prepare (48000.0);
        Stereo s = Stereo::noise (4800);
        processInBlocks (fx, s, EffectSettings(), { 32 });
        fx.reset();
        // Noise has filled the delay lines and feedback paths before the reset. With silence fed
        // in, any sample left behind would come out, and since absolute values are summed nothing
        // can cancel: the total must be exactly 0.
        Stereo silence (4800);
        processInBlocks (fx, silence, EffectSettings(), { 32 });
        EXPECT_EQ (energy (silence.left, 0, 4800) + energy (silence.right, 0, 4800), 0.0) << effectNames[type];
    }
}

TEST (ModulationEffects, MixZeroGivesTheDrySignalBack)
{
    EffectSettings dry;
    dry.ensmix = dry.vxmix = dry.chmix = 0.0f;
    // These are the effects with a mix setting. The enstype loop matters to the ensemble alone.
    for (int type : { 2, 3, 5 })
        for (int enstype : { 0, 1 })
        {
            dry.enstype = enstype;
            AnyEffect fx;
            fx.type = type;
            fx.prepare (44100.0);
            const Stereo input = Stereo::noise (4410);
            Stereo s = input;
            processInBlocks (fx, s, dry, { 32 });
            // The comparison includes the very first sample, so after prepare the mix must already
            // be at its set value and not glide there from another one.
            EXPECT_TRUE (s == input) << effectNames[type];
        }
}

//==============================================================================
TEST (ChorusEffect, TapsSitBetweenSevenAndElevenAndAHalfMillisecondsTheRightAQuarterCycleAhead)
{
    struct Case
    {
        float depth;
        double leftMs, rightMs;   // the oscillator starts at phase 0: left mid-sweep, right at its longest
    };
    // The figures follow a sweep that begins at 7 ms and is 0.5 + 4 x depth ms long. The left tap
    // starts at its middle and the right at its end: depth 0.5 gives 2.5 ms, so 7 + 1.25 = 8.25
    // and 7 + 2.5 = 9.5.
    const Case cases[] = { { 0.0f, 7.25, 7.5 }, { 0.5f, 8.25, 9.5 }, { 1.0f, 9.25, 11.5 } };
    for (const auto& c : cases)
    {
        ChorusEffect chorus;
        chorus.prepare (48000.0);
        EffectSettings s;
        s.chmix = 1.0f;
        s.chdep = c.depth;
        s.chrate = 0.0f;   // 0.1 Hz: the taps barely move while the impulse passes
        // The impulse sits at sample 0, and the measurements start at sample 1 to leave out
        // whatever dry signal passes there. 48 samples are one millisecond.
        Stereo out = Stereo::impulse (1200);
        processInBlocks (chorus, out, s, { 32 });
        // read (d) returns the input d - 1 samples back.
        EXPECT_NEAR ((centroid (out.left, 1, 1200) + 1.0) / 48.0, c.leftMs, 0.02) << c.depth;
        EXPECT_NEAR ((centroid (out.right, 1, 1200) + 1.0) / 48.0, c.rightMs, 0.02) << c.depth;
        // Interpolation splits the impulse over neighbouring samples with weights that add up to
        // 1, so the sum is near 1 for any fraction. The tolerance leaves room for the slow
        // movement of the tap.
        EXPECT_NEAR (energy (out.left, 1, 1200), 1.0, 2.0e-3);
        EXPECT_NEAR (energy (out.right, 1, 1200), 1.0, 2.0e-3);
    }
}

TEST (ChoirEffect, VoiceCountRoundsHalvesToEvenAndVoicesAreSpacedAndSpread)
{
    struct Case
    {
        float singers;
        int voices;
    };
    // Halves go to the even neighbour: 2.5 and 4.5 round down to 2 and 4, 3.5 and 5.5 round up to
    // 4 and 6. The values 1 and 9 check the limits of 2 and 8.
    const Case cases[] = { { 1.0f, 2 }, { 2.0f, 2 }, { 2.5f, 2 }, { 3.5f, 4 }, { 4.5f, 4 },
                           { 5.5f, 6 }, { 6.0f, 6 }, { 8.0f, 8 }, { 9.0f, 8 } };
    constexpr double sr = 48000.0;
    constexpr int ms = 48;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "singers " << c.singers);
        EXPECT_EQ (ChoirEffect::voiceCount (c.singers), c.voices);

        ChoirEffect choir;
        choir.prepare (sr);
        EffectSettings s;
        s.vxsing = c.singers;
        s.vxmix = 1.0f;
        s.vxdrift = 0.0f;   // drift of 0.5 ms remains
        Stereo out = Stereo::impulse (3840);
        processInBlocks (choir, out, s, { 32 });

        // Voice j answers 12 + 4.5 j ms after the impulse, give or take its drift.
        double inside = 0.0;
        for (int j = 0; j < 8; ++j)
        {
            // Each window reaches 1 ms to either side of its voice, which covers the 0.5 ms drift.
            // With voices 4.5 ms apart the windows never overlap. The last one, for voice 7, ends
            // at 44.5 ms or sample 2136, well inside the buffer.
            const int from = (int) ((11.0 + 4.5 * j) * ms), to = (int) ((13.0 + 4.5 * j) * ms);
            const double both = energy (out.left, from, to) + energy (out.right, from, to);
            inside += both;
            if (j < c.voices)
                EXPECT_GT (both, 0.1) << "voice " << j;
            else
                EXPECT_EQ (both, 0.0) << "voice " << j;
        }
        const double total = energy (out.left, 0, 3840) + energy (out.right, 0, 3840);
        EXPECT_NEAR (inside, total, 1.0e-6 * total);   // all but the dry weight of cos (pi / 2)

        // The first voice is hard left, the last hard right.
        const int firstFrom = 11 * ms, firstTo = 13 * ms;
        const int lastFrom = (int) ((11.0 + 4.5 * (c.voices - 1)) * ms), lastTo = (int) ((13.0 + 4.5 * (c.voices - 1)) * ms);
        EXPECT_LT (energy (out.right, firstFrom, firstTo), 1.0e-6 * energy (out.left, firstFrom, firstTo));
        EXPECT_LT (energy (out.left, lastFrom, lastTo), 1.0e-6 * energy (out.right, lastFrom, lastTo));
        double previous = -1.0;
        for (int j = 1; j < c.voices; ++j)   // and each voice further right than the one before
        {
            const int from = (int) ((11.0 + 4.5 * j) * ms), to = (int) ((13.0 + 4.5 * j) * ms);
            // A share of the voice's own total, so differences in loudness between voices do not
            // matter. The loop starts at voice 1 because voice 0 has just been checked as hard
            // left.
            const double rightShare = energy (out.right, from, to) / (energy (out.left, from, to) + energy (out.right, from, to));
            EXPECT_GT (rightShare, previous) << "voice " << j;
            previous = rightShare;
        }
    }
}

TEST (EnsembleEffect, ThreePhaseRunsThreeVoicesAndLatticeSixSpreadFromLeftToRight)
{
    struct Case
    {
        int type;
        std::vector<double> tapMs;          // with both oscillators at 0.05 cycles and full depth
        std::vector<double> rightOverLeft;  // pan p: right (p + 0.2) over left (1 - p)
    };
    // The delays are a centre plus a sine of the phase 0.05 + j / voices. Type 0 has 6 ms and a
    // swing of 2.25 ms: voice 0 gives 6 + 2.25 x 0.309 = 6.695. Type 1 has 9 ms and 3.25 ms: 9 +
    // 3.25 x 0.309 = 10.004. The pans run evenly from 0 to 0.8, so the six voices step by 0.16; p
    // = 0.16 gives 0.36 / 0.84.
    const Case cases[] = {
        { 0, { 6.695, 7.506, 3.799 }, { 0.2, 1.0, 5.0 } },
        { 1, { 10.004, 12.179, 11.175, 7.996, 5.821, 6.825 },
          { 0.2, 0.36 / 0.84, 0.52 / 0.68, 0.68 / 0.52, 0.84 / 0.36, 5.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type);
        EnsembleEffect ensemble;
        ensemble.prepare (48000.0);
        // Set after prepare and before any audio, since the expected delays hold for this phase
        // only.
        ensemble.slowPhase = ensemble.fastPhase = 0.05f;
        EffectSettings s;
        s.enstype = c.type;
        s.ensdep = 1.0f;
        s.ensmix = 1.0f;
        Stereo out = Stereo::impulse (1000);
        processInBlocks (ensemble, out, s, { 32 });

        // Each tap stands alone within 12 samples of its place; nothing sounds anywhere else.
        double inside = 0.0;
        for (size_t j = 0; j < c.tapMs.size(); ++j)
        {
            // The nearest two taps, 6.695 and 7.506 ms, are about 39 samples apart, so windows of
            // 24 samples cannot overlap and count the same sound twice.
            const int at = (int) std::lround (c.tapMs[j] * 48.0);
            const double left = energy (out.left, at - 12, at + 12), right = energy (out.right, at - 12, at + 12);
            inside += left + right;
            EXPECT_NEAR (centroid (out.left, at - 12, at + 12) / 48.0, c.tapMs[j], 0.15) << "voice " << j;
            EXPECT_NEAR (right / left, c.rightOverLeft[j], 0.01 * c.rightOverLeft[j]) << "voice " << j;
        }
        const double total = energy (out.left, 0, 1000) + energy (out.right, 0, 1000);
        EXPECT_GT (inside, 0.999 * total);
    }
}

//==============================================================================
TEST (RotaryEffect, RotorsGlideToTheirNewSpeedsWithTheirOwnTimeConstants)
{
    struct Case
    {
        bool fast;
        double seconds;
        bool horn;
        double fractionOfTheWay;
    };
    // One time constant covers 1 - 1/e of the way.
    const Case cases[] = {
        { true, 0.45, true, 0.632 },
        { true, 2.5, false, 0.632 },
        { false, 1.0, true, 0.632 },
        { false, 3.5, false, 0.632 },
        { true, 2.0, true, 0.988 },
    };
    for (const auto& c : cases)
    {
        RotaryEffect rotary;
        rotary.prepare (48000.0);
        EffectSettings s;
        s.rotaryFast = ! c.fast;
        // The slowest time constant is 3.5 s, so 40 s are more than eleven of them and the rotor
        // has all but reached the other speed. Starting short of it would shift the measured
        // fraction.
        Stereo settle (48000 * 40);
        processInBlocks (rotary, settle, s, { 32 });   // at the other speed first

        const float from = c.horn ? rotary.hornSpeed : rotary.drumSpeed;
        s.rotaryFast = c.fast;
        Stereo run ((int) (48000 * c.seconds));
        processInBlocks (rotary, run, s, { 32 });
        const float to = c.horn ? (c.fast ? 6.8f : 0.8f) : (c.fast ? 5.9f : 0.65f);
        const float now = c.horn ? rotary.hornSpeed : rotary.drumSpeed;
        // Dividing by the signed distance makes one check serve both directions. A horn slowing
        // from 6.8 to 0.8 should stand near 6.8 - 0.632 x 6 = 3.01 after 1 s. In the last case 2 s
        // are 4.44 time constants of 0.45 s, and 1 - exp (-4.44) = 0.988.
        EXPECT_NEAR ((now - from) / (to - from), c.fractionOfTheWay, 0.005)
            << (c.horn ? "horn " : "drum ") << (c.fast ? "speeding up" : "slowing down");
    }
}

TEST (RotaryEffect, FastHornModulatesATrebleToneAtItsRotorSpeed)
{
    constexpr int sr = 48000;
    RotaryEffect rotary;
    rotary.prepare (sr);
    EffectSettings s;
    s.rotaryFast = true;
    s.rotbal = 1.0f;   // horn loud, drum quiet
    Stereo warmUp (sr * 6);
    for (int i = 0; i < warmUp.size(); ++i)
        warmUp.left[(size_t) i] = warmUp.right[(size_t) i] = 0.5f * std::sin (2.0f * 3.14159265f * 3000.0f * (float) i / sr);
    processInBlocks (rotary, warmUp, s, { 32 });

    // The last 4 s: level per millisecond, then count the level's rises through its mean.
    std::vector<double> level;
    // The first 2 s are skipped so the horn can come close to full speed. A step of 48 samples
    // holds exactly three cycles of the 3 kHz tone, so the level shows the rotor's modulation and
    // not the tone's own ripple.
    for (int start = 2 * sr; start + 48 <= warmUp.size(); start += 48)
    {
        double sum = 0.0;
        for (int i = start; i < start + 48; ++i)
            sum += warmUp.left[(size_t) i] * warmUp.left[(size_t) i];
        level.push_back (std::sqrt (sum / 48.0));
    }
    double mean = 0.0;
    for (double v : level)
        mean += v / (double) level.size();
    int rises = 0;
    for (size_t i = 1; i < level.size(); ++i)
        rises += (level[i - 1] < mean && level[i] >= mean) ? 1 : 0;
    // At 6.8 turns per second about 27 rises fall into the 4 s; the tolerance of 0.5 allows two
    // more or fewer.
    EXPECT_NEAR (rises / 4.0, 6.8, 0.5);
}

TEST (RotaryEffect, ResetKeepsTheRotorsTurning)
{
    RotaryEffect rotary;
    rotary.prepare (48000.0);
    EffectSettings s;
    s.rotaryFast = true;
    Stereo run (48000);
    processInBlocks (rotary, run, s, { 32 });
    // Taken while the horn is still running, so a reset that put speed or phase back to a start
    // value would be noticed. Reset clears the sound, not the motion.
    const float speed = rotary.hornSpeed, phase = rotary.hornPhase;
    rotary.reset();
    EXPECT_EQ (rotary.hornSpeed, speed);
    EXPECT_EQ (rotary.hornPhase, phase);
}

//==============================================================================
TEST (PhaserEffect, BypassLeavesTheBufferUntouchedAndTheSweepFrozen)
{
    PhaserEffect phaser;
    phaser.prepare (48000.0);
    EffectSettings s;
    // Running with the phaser on first moves the sweep and fills its state, so the bypass is
    // tested in the middle of use and not just after prepare.
    Stereo warm = Stereo::noise (1000, 7);
    processInBlocks (phaser, warm, s, { 32 });
    const float phase = phaser.phase;

    s.phbyp = true;
    const Stereo input = Stereo::noise (4800);
    Stereo out = input;
    processInBlocks (phaser, out, s, { 32 });
    EXPECT_TRUE (out == input);
    EXPECT_EQ (phaser.phase, phase);
}

TEST (PhaserEffect, StaysStableAtLowSampleRates)
{
    // Half of these rates is only 3 to 4.45 kHz, which leaves a swept filter little room. Fastest
    // rate and full feedback over 4 s give a slowly growing instability time to pass the limit.
    for (double sr : { 6000.0, 7000.0, 8000.0, 8900.0 })
        for (float depth : { 0.5f, 1.0f })
        {
            PhaserEffect phaser;
            phaser.prepare (sr);
            EffectSettings s;
            s.phdep = depth;
            s.phfb = 1.0f;
            s.phrate = 1.0f;
            Stereo out = Stereo::noise ((int) sr * 4);
            processInBlocks (phaser, out, s, { 32 });
            const float peak = TestSignals::peakOf (out.left, out.right);
            EXPECT_TRUE (std::isfinite (peak)) << sr;
            EXPECT_LT (peak, 4.0f) << sr;
        }
}

//==============================================================================
TEST (TremoloEffect, DepthZeroWithoutPanIsTheIdentity)
{
    TremoloEffect tremolo;
    tremolo.prepare (48000.0);
    EffectSettings s;
    s.trdep = 0.0f;
    s.trpan = 0.0f;
    for (float rate : { 0.0f, 0.5f, 1.0f })
    {
        s.trrate = rate;
        const Stereo input = Stereo::noise (4800);
        Stereo out = input;
        processInBlocks (tremolo, out, s, { 32 });
        // The match is bit for bit, so the gain must be exactly 1 at every sample and at every
        // rate, not merely close to it.
        EXPECT_TRUE (out == input) << rate;
    }
}

TEST (TremoloEffect, FullDepthDipsToSilenceOncePerCycle)
{
    struct Case
    {
        float rate;
        double hz;
    };
    // The rate setting is exponential, 0.5 x 24^rate Hz: 0.5 at the bottom, about 2.45 in the
    // middle and 12 at the top.
    const Case cases[] = { { 0.0f, 0.5 }, { 0.5f, 0.5 * std::sqrt (24.0) }, { 1.0f, 12.0 } };
    for (const auto& c : cases)
    {
        TremoloEffect tremolo;
        tremolo.prepare (48000.0);
        EffectSettings s;
        s.trdep = 1.0f;
        s.trrate = c.rate;
        // Six seconds hold three cycles at the slowest rate of 0.5 Hz, enough for the two falls
        // the measurement needs. On a constant input of 1 the output is the gain itself.
        Stereo out (48000 * 6);
        std::fill (out.left.begin(), out.left.end(), 1.0f);
        std::fill (out.right.begin(), out.right.end(), 1.0f);
        processInBlocks (tremolo, out, s, { 32 });
        float lowest = 1.0f;
        std::vector<int> falls;   // where the gain falls through one half
        for (int i = 1; i < out.size(); ++i)
        {
            lowest = std::min (lowest, out.left[(size_t) i]);
            if (out.left[(size_t) i - 1] >= 0.5f && out.left[(size_t) i] < 0.5f)
                falls.push_back (i);
        }
        EXPECT_LT (lowest, 1.0e-4f) << c.rate;
        ASSERT_GE (falls.size(), 2u);
        // Counted from the first fall to the last, so the part cycles at the ends do not matter; n
        // falls enclose n - 1 cycles. At 0.5 Hz neighbouring falls are 96000 samples apart.
        const double hz = (double) (falls.size() - 1) * 48000.0 / (falls.back() - falls.front());
        EXPECT_NEAR (hz, c.hz, 0.01 * c.hz) << c.rate;
        EXPECT_TRUE (out.left == out.right);
    }
}

TEST (TremoloEffect, PanSwingsTheSidesInOpposition)
{
    TremoloEffect tremolo;
    tremolo.prepare (48000.0);
    EffectSettings s;
    s.trdep = 0.0f;
    s.trpan = 1.0f;
    Stereo out (48000);
    std::fill (out.left.begin(), out.left.end(), 1.0f);
    std::fill (out.right.begin(), out.right.end(), 1.0f);
    processInBlocks (tremolo, out, s, { 32 });
    // What one side gains the other loses, so the sum of the two gains stays at 2. Every 97th
    // sample is enough to follow the slow swing.
    for (int i = 0; i < out.size(); i += 97)
        ASSERT_NEAR (out.left[(size_t) i] + out.right[(size_t) i], 2.0f, 1.0e-5f);
    // Full pan swings the gain by one half around 1. The rate is left at its default, so the
    // one-second buffer must be long enough for the swing to reach both extremes.
    EXPECT_NEAR (*std::min_element (out.left.begin(), out.left.end()), 0.5f, 1.0e-3f);
    EXPECT_NEAR (*std::max_element (out.left.begin(), out.left.end()), 1.5f, 1.0e-3f);
}

// A mix moved from dry to wet between blocks crossfades over the next block instead of jumping.
// Measured right after a reset on a steady input, while the taps still read silence: the output
// is then the dry weight alone.
TEST (ModulationEffects, AMixChangeRampsOverTheNextBlock)
{
    for (const int type : { 2, 3, 5 })
    {
        AnyEffect fx;
        fx.type = type;
        fx.prepare (48000.0);
        auto s = settingsAll (0.0f);
        // The two blocks together are 64 samples or 1.3 ms, shorter than the delay of any tap in
        // these effects, so no wet sound arrives during the test.
        std::vector<float> left (32, 1.0f), right (32, 1.0f);
        fx.process (left.data(), right.data(), 32, s);
        EXPECT_EQ (left[31], 1.0f) << effectNames[type];

        s.ensmix = s.vxmix = s.chmix = 1.0f;
        std::fill (left.begin(), left.end(), 1.0f);
        std::fill (right.begin(), right.end(), 1.0f);
        fx.process (left.data(), right.data(), 32, s);
        float previous = 1.0f, largestStep = 0.0f;
        for (const float x : left)
        {
            largestStep = std::max (largestStep, std::abs (x - previous));
            previous = x;
        }
        // An even ramp from 1 to 0 over 32 samples moves 1/32 per sample, and the limit allows
        // half as much again. A jump would show as a step of 1. The check after this one wants the
        // ramp finished by the block's last sample.
        EXPECT_LT (largestStep, 1.5f / 32.0f) << effectNames[type];
        EXPECT_NEAR (left[31], 0.0f, 1e-6f) << effectNames[type];
    }
}

TEST (ModulationEffects, LanesGiveTheVerySamplesOfTheOneByOneLoop)
{
    EffectSettings voices5, voices3, wide, beyondRange;
    // Odd singer settings ask for voice counts that do not fill groups of four or eight, so the
    // handling of leftover lanes is tested too.
    voices5.vxsing = 5.0f;
    voices3.vxsing = 3.0f;
    voices3.vxdrift = 1.0f;
    wide.rotaryFast = true;
    wide.rotwid = 1.0f;
    wide.rotdrv = 1.0f;
    wide.vxsing = 7.0f;
    // Values past the controls' ranges take the lanes' general paths.
    beyondRange.rotwid = 3.0f;
    beyondRange.vxdrift = 40.0f;
    const EffectSettings settings[] = { EffectSettings(), settingsAll (0.0f), settingsAll (1.0f), voices5, voices3, wide, beyondRange };

    // Noise, then a loud stretch that drives the rotary's shaper into its clipped ends.
    Stereo input = Stereo::noise (12000);
    for (int i = 6000; i < 9000; ++i)
    {
        input.left[(size_t) i] *= 12.0f;
        // Both sides carry the same samples here, so a sum of the channels reaches the full level
        // instead of partly cancelling.
        input.right[(size_t) i] = input.left[(size_t) i];
    }

    // These are the two types useKernel acts on. At 1000 Hz a millisecond is a single sample, so
    // delays shrink to a few samples; 192000 Hz is the opposite end.
    for (const int type : { 1, 3 })
        for (double sr : { 1000.0, 8000.0, 44100.0, 48000.0, 192000.0 })
            for (const auto& setting : settings)
            {
                // One by one, four lanes, then eight where the processor has AVX2 (four otherwise).
                Stereo outputs[3] = { input, input, input };
                constexpr LaneKernel kernels[] = { LaneKernel::scalar, LaneKernel::sse2, LaneKernel::avx2 };
                for (int lanes = 0; lanes < 3; ++lanes)
                {
                    AnyEffect fx;
                    fx.type = type;
                    fx.prepare (sr);
                    fx.useKernel (kernels[lanes]);
                    // A copy for each kernel, because the settings are changed halfway and the
                    // next kernel must start from the same ones.
                    EffectSettings s = setting;
                    // The lengths include 1, 3, 7 and 30, which are not multiples of four or
                    // eight, and 64, which is longer than the usual 32. A kernel that treats the
                    // end of a block differently would give itself away.
                    processInBlocks (fx, outputs[lanes], s, { 32, 7, 64, 1, 3, 30 });
                    // A mix change ramps within a sub-block; the rotors change speed.
                    s.vxmix = 1.0f - s.vxmix;
                    s.rotaryFast = ! s.rotaryFast;
                    Stereo tail = input;
                    processInBlocks (fx, tail, s, { 5, 32, 13 });
                    // The tail is joined on so that one comparison covers the steady run and the
                    // run after the change. It comes from the same effect, so its delay lines and
                    // rotor speeds carry over.
                    outputs[lanes].left.insert (outputs[lanes].left.end(), tail.left.begin(), tail.left.end());
                    outputs[lanes].right.insert (outputs[lanes].right.end(), tail.right.begin(), tail.right.end());
                }
                EXPECT_TRUE (outputs[0] == outputs[1]) << effectNames[type] << " at " << sr << " with " << setting.vxsing << " singers";
                EXPECT_TRUE (outputs[0] == outputs[2]) << effectNames[type] << " at " << sr << " with " << setting.vxsing
                                                       << " singers, eight lanes";
                // Three silent buffers would also be equal; this makes sure that there was sound
                // to compare.
                EXPECT_GT (energy (outputs[1].left, 0, outputs[1].size()), 1.0) << effectNames[type];
            }
}
