/*
 * Checks one section's signal path, its filter, the strings' voicing and three effect slots,
 * without going through notes or the mixer. Most tests fill a section chain's buffers through a
 * small rig, run it sub-block by sub-block and compare the result with a reference. That reference
 * is fresh effect or filter objects called by hand, a twin rig with another history, or a gain
 * measured on a steady sine. Filters and effects keep state between calls, so a rig is built anew
 * for a case wherever earlier sound would colour the result. The sleep tests at the end also need
 * denormals flushed and compare a chain that may fall asleep with one held awake.
 */
#include "engine/Engine.h"
#include "engine/SectionChain.h"
#include "engine/dsp/Silence.h"
#include "engine/effects/VoicingEq.h"
#include "engine/effects/VowelFilter.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <xmmintrin.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using namespace TestSignals;

constexpr double sr = 48000.0;
// The largest piece a chain is fed at once. Several reference loops below pass this many samples
// without trimming the last piece, so their signals must be whole multiples of it.
constexpr int block = Engine::subBlockSize;

// Deterministic stereo noise plus a sine, so every filter and effect has something to change.
struct Signal
{
    // Both channels must have the same length: the loops below take their end from the left one
    // and index the right one with it.
    std::vector<float> left, right;

    // The seed is a by-value parameter with a fixed default, so two signals of the same length are
    // equal sample for sample, and a reference can be built from a second one.
    explicit Signal (int length, std::uint32_t seed = 0x2468aceu)
    {
        for (int i = 0; i < length; ++i)
        {
            // Dividing by 2^32 and taking off a half puts the noise between about -0.5 and 0.5.
            // With the tone added, the left channel stays within 0.4 * 0.5 + 0.3 = 0.5 and the
            // right within 0.45.
            const float noise = (float) xorshift32 (seed) / 4294967296.0f - 0.5f;
            const float tone = 0.3f * (float) std::sin (2.0 * M_PI * 330.0 * i / sr);
            left.push_back (0.4f * noise + tone);
            // The noise goes in with opposite sign and another level while the tone is common, so
            // the channels differ and a mix-up of left and right shows.
            right.push_back (-0.3f * noise + tone);
        }
    }

    static Signal sine (double hz, int length, float amplitude = 0.5f)
    {
        // A length of zero leaves both vectors empty, ready to be replaced; the same holds in the
        // helpers below that build a signal piece by piece.
        Signal s (0);
        s.left = sineWave (hz, amplitude, sr, (size_t) length);
        s.right = s.left;
        return s;
    }

    static Signal silence (int length)
    {
        Signal s (0);
        s.left.assign ((size_t) length, 0.0f);
        s.right.assign ((size_t) length, 0.0f);
        return s;
    }
};

// The audio thread's denormal mode, for the life of a test.
struct FlushDenormals
{
    // The member initialiser runs before the constructor body, so this holds the mode from before
    // the change, which the destructor then puts back.
    unsigned int saved = _mm_getcsr();
    // Sets two bits of the SSE control register, 0x8000 to flush denormal results to zero and
    // 0x0040 to read denormal inputs as zero, and leaves the other bits alone. The register
    // belongs to the calling thread.
    FlushDenormals() { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
};

// A prepared engine whose section chains are fed directly, sub-block by sub-block.
struct ChainRig
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();

    ChainRig() { engine->prepare (sr, 512); }

    // Hands out the engine's own settings by reference, so a test's changes are what the next
    // processSectionChain call works from.
    SectionSettings& section (int s) { return engine->settings.sections[(size_t) s]; }

    // Runs a signal of any length through one section and returns the output at the same length.
    // The chain's state carries over from call to call, so two calls in a row act like one longer
    // signal; the sleep tests rely on this.
    Signal process (int s, const Signal& in)
    {
        Signal out (0);
        auto& chain = engine->chains[(size_t) s];
        for (size_t pos = 0; pos < in.left.size(); pos += block)
        {
            const int n = (int) std::min ((size_t) block, in.left.size() - pos);
            // The chain works in place on its own two buffers: the input is copied in, and the
            // output is read back from the same place before the next piece overwrites it.
            std::copy_n (in.left.data() + pos, n, chain.left.data());
            std::copy_n (in.right.data() + pos, n, chain.right.data());
            engine->processSectionChain (s, n);
            out.left.insert (out.left.end(), chain.left.begin(), chain.left.begin() + n);
            out.right.insert (out.right.end(), chain.right.begin(), chain.right.begin() + n);
        }
        return out;
    }
};

// Standalone vowel filter over a whole signal in sub-blocks.
Signal vowel (const Signal& in, float position, float ratio)
{
    // A new filter for each call, so the result depends on the arguments alone and starts from a
    // filter that has heard nothing.
    VowelFilter filter;
    filter.sampleRate = (float) sr;
    Signal out = in;
    for (size_t pos = 0; pos < in.left.size(); pos += block)
    {
        const int n = (int) std::min ((size_t) block, in.left.size() - pos);
        filter.process (out.left.data() + pos, out.right.data() + pos, n, position, ratio);
    }
    return out;
}

// Compares with plain equality, so a positive and a negative zero pass as equal while a NaN fails.
// The ASSERT macros leave only this helper at the first difference; the calling test goes on with
// its next step.
void expectIdentical (const Signal& a, const Signal& b, const std::string& context)
{
    ASSERT_EQ (a.left.size(), b.left.size());
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        ASSERT_EQ (a.left[i], b.left[i]) << context << " left " << i;
        ASSERT_EQ (a.right[i], b.right[i]) << context << " right " << i;
    }
}

// The largest absolute difference over both channels. It takes its length from the first signal,
// so the second must be at least as long.
double largestDifference (const Signal& a, const Signal& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.left.size(); ++i)
        d = std::max ({ d, (double) std::abs (a.left[i] - b.left[i]), (double) std::abs (a.right[i] - b.right[i]) });
    return d;
}
} // namespace

TEST (SectionChain, SlotTriplesRunEachChosenEffectOnceInSlotOrder)
{
    // The slots hold effect numbers as a patch would set them; runs lists the effects that should
    // really process, in order.
    struct Case { int slots[3]; std::vector<int> runs; };
    const Case cases[] = {
        { { 0, 0, 0 }, {} },
        { { 4, 4, 0 }, { 4 } },            // the phaser chosen twice runs once
        { { 5, 5, 5 }, { 5 } },
        { { 0, 7, 1 }, { 7, 1 } },          // an empty slot is skipped
        { { 1, 7, 0 }, { 1, 7 } },
        { { 7, 1, 0 }, { 7, 1 } },
        { { 2, 3, 2 }, { 2, 3 } },          // a repeat keeps the first slot's place
        { { 6, 0, 8 }, { 6, 8 } },
        { { 3, 9, 3 }, { 3 } },
        { { 9, -1, 100 }, {} },             // numbers outside the list are no effect
        { { 8, 6, 5 }, { 8, 6, 5 } },
    };

    // The chain and the reference get the same settings object, so a difference between them can
    // only come from which effects ran and in what order.
    EffectSettings fx;
    fx.rotaryFast = true;
    fx.drive = 0.7f;
    fx.phfb = 0.6f;
    const Signal input (block * 40);

    std::vector<Signal> outputs;
    for (const auto& c : cases)
    {
        // A new rig for each case, since an effect's delay lines and phases from the case before
        // would break the exact comparison.
        ChainRig rig;
        auto& s = rig.section (EngineSection::synth);
        s.slot1 = c.slots[0];
        s.slot2 = c.slots[1];
        s.slot3 = c.slots[2];
        s.effects = fx;
        const Signal out = rig.process (EngineSection::synth, input);

        // The expected order on fresh instances of the effects themselves.
        SectionChain reference;
        reference.prepare (sr, 64);
        // The effects work in place on this copy, so each one's output is the next one's input,
        // just as in a chain. The exact match also demands that the synth's filter stage leaves
        // the signal untouched with its default settings.
        Signal expected = input;
        for (size_t pos = 0; pos < input.left.size(); pos += block)
        {
            float* l = expected.left.data() + pos;
            float* r = expected.right.data() + pos;
            for (const int type : c.runs)
            {
                // Ties the slot numbers to the effects: the chain must give the same number the
                // same meaning.
                switch (type)
                {
                    case 1: reference.rotary.process (l, r, block, fx); break;
                    case 2: reference.ensemble.process (l, r, block, fx); break;
                    case 3: reference.choir.process (l, r, block, fx); break;
                    case 4: reference.phaser.process (l, r, block, fx); break;
                    case 5: reference.chorus.process (l, r, block, fx); break;
                    case 6: reference.tremolo.process (l, r, block, fx); break;
                    case 7: reference.drive.process (l, r, block, fx); break;
                    case 8: reference.amp.process (l, r, block, fx); break;
                    // Guards the table itself: a number in runs that has no effect here ends the
                    // test instead of being skipped unnoticed.
                    default: FAIL();
                }
            }
        }
        const std::string name = "slots " + std::to_string (c.slots[0]) + " " + std::to_string (c.slots[1]) + " "
                               + std::to_string (c.slots[2]);
        expectIdentical (out, expected, name);
        // Stored in the order of the cases, which the check after the loop relies on: entries 4
        // and 5 are the slots 1 7 0 and 7 1 0. A case added before them would shift those indices.
        outputs.push_back (out);
    }

    // The cases would not tell order apart if both orders sounded alike.
    EXPECT_GT (largestDifference (outputs[4], outputs[5]), 1.0e-3);
}

TEST (SectionChain, FilterModeOffWithNoSlotsIsTheIdentity)
{
    const Signal input (block * 20);
    // The strings are left out because their voicing stage changes the sound even when the filter
    // is off.
    for (const int s : { EngineSection::organ, EngineSection::synth })
    {
        for (int type = 0; type <= 5; ++type)
        {
            ChainRig rig;
            rig.section (s).fmode = 0;
            rig.section (s).ftype = type;
            // A low cutoff, so that a filter that ran by mistake would plainly change the noise
            // and the 330 Hz tone.
            rig.section (s).cutoff = 300.0f;
            expectIdentical (rig.process (s, input), input, "section " + std::to_string (s) + " type " + std::to_string (type));
        }
    }
}

TEST (SectionChain, ParaLowPassAttenuatesAboveItsCutoff)
{
    // The limits are in dB relative to the input. 4000 Hz is three octaves above the 500 Hz
    // cutoff, so a 12 dB slope gives about -36 dB, inside -45 to -30, and a 24 dB slope about -72
    // dB, well under -50.
    struct Case { int type; double hz; double minDb; double maxDb; };
    const Case cases[] = {
        { 0, 100.0, -1.0, 1.0 },
        { 0, 4000.0, -200.0, -50.0 },   // LP24: about 24 dB per octave, three octaves up
        { 1, 100.0, -1.0, 1.0 },
        { 1, 4000.0, -45.0, -30.0 },    // LP12: about 12 dB per octave
    };
    for (const auto& c : cases)
    {
        ChainRig rig;
        auto& s = rig.section (EngineSection::organ);
        s.fmode = 1;
        s.ftype = c.type;
        s.cutoff = 500.0f;
        // Resonance, envelope and velocity amounts are set to zero so that the cutoff stays at 500
        // Hz and nothing lifts the response around it.
        s.res = 0.0f;
        s.fenv = 0.0f;
        s.fvel = 0.0f;
        const int length = (int) (0.5 * sr);
        const Signal out = rig.process (EngineSection::organ, Signal::sine (c.hz, length));
        for (const auto* channel : { &out.left, &out.right })
        {
            // Only the second half is measured, after the filter has settled on the sine. Dividing
            // by 0.5, the sine's amplitude, turns the reading into a gain.
            const double db = 20.0 * std::log10 (windowedAmplitude (*channel, c.hz, sr, length / 2, length / 2) / 0.5);
            EXPECT_GE (db, c.minDb) << "type " << c.type << " at " << c.hz;
            EXPECT_LE (db, c.maxDb) << "type " << c.type << " at " << c.hz;
        }
    }
}

TEST (SectionChain, VowelFormantsPeakNearTheirFrequencies)
{
    // Positions a quarter apart land exactly on the five vowels, so 0.75 is row 3 of the formant
    // table. The last case shifts the formants down to 0.7 of their frequencies.
    struct Case { float position; float ratio; int vowel; };
    const Case cases[] = { { 0.0f, 1.0f, 0 }, { 0.25f, 1.0f, 1 }, { 0.5f, 1.0f, 2 }, { 0.75f, 1.0f, 3 },
                           { 1.0f, 1.0f, 4 }, { 0.0f, 0.7f, 0 } };
    // Gain of a fresh filter for one sine, measured over the second half of the run so that the
    // onset does not count.
    auto gain = [] (double hz, float position, float ratio)
    {
        const int length = (int) (0.3 * sr);
        const Signal out = vowel (Signal::sine (hz, length, 0.1f), position, ratio);
        return windowedAmplitude (out.left, hz, sr, length / 2, length / 2) / 0.1;
    };
    for (const auto& c : cases)
    {
        for (int j = 0; j < VowelFilter::numFormants; ++j)
        {
            // A peak is shown by comparison rather than by level: the gain at the formant must
            // beat the gain 10 percent below and 10 percent above it. The ratio moves the expected
            // peak along with the filter's.
            const double hz = VowelFilter::formants[c.vowel][j] * c.ratio;
            const double at = gain (hz, c.position, c.ratio);
            EXPECT_GT (at, gain (hz * 0.9, c.position, c.ratio)) << "vowel " << c.vowel << " formant " << j;
            EXPECT_GT (at, gain (hz * 1.1, c.position, c.ratio)) << "vowel " << c.vowel << " formant " << j;
        }
    }
}

TEST (SectionChain, VowelTypeTakesItsPositionFromCutoffAndLfo)
{
    struct Case { const char* name; int mode; float cutoff, depth, lfo; float position; };
    // The position is log10 (cutoff / 100) / 2, held between 0 and 1, so 1 kHz gives 0.5. In the
    // last two rows the LFO moves 1 kHz an octave: 2 kHz gives log10 (20) / 2 = 0.650515, and 500
    // Hz gives log10 (5) / 2 = 0.349485.
    const Case cases[] = {
        { "100 Hz is A", 1, 100.0f, 0.0f, 0.0f, 0.0f },
        { "below 100 Hz stays A", 2, 40.0f, 0.0f, 0.0f, 0.0f },
        { "1 kHz is halfway", 1, 1000.0f, 0.0f, 0.0f, 0.5f },
        { "10 kHz is the end of U", 2, 10000.0f, 0.0f, 0.0f, 1.0f },
        { "above 10 kHz stays U", 1, 20000.0f, 0.0f, 0.0f, 1.0f },
        { "the LFO sweeps it an octave up", 2, 1000.0f, 0.5f, 1.0f, 0.650515f },
        { "and down", 1, 1000.0f, 0.5f, -1.0f, 0.349485f },
    };
    const Signal input (block * 60);
    for (const auto& c : cases)
    {
        ChainRig rig;
        auto& s = rig.section (EngineSection::organ);
        s.fmode = c.mode;
        s.ftype = 5;
        s.cutoff = c.cutoff;
        s.flfodep = c.depth;
        s.lfoValue = c.lfo;
        const Signal out = rig.process (EngineSection::organ, input);
        // A small tolerance instead of equality, because the chain works its position out from the
        // cutoff while the expected one is a rounded decimal.
        EXPECT_LT (largestDifference (out, vowel (input, c.position, 1.0f)), 1.0e-4) << c.name;
        // The counter-check: a position only 0.05 away must already sound clearly different, or
        // the match above would prove little. The step goes towards the middle so that it stays
        // between 0 and 1.
        EXPECT_GT (largestDifference (out, vowel (input, c.position + (c.position < 0.5f ? 0.05f : -0.05f), 1.0f)), 1.0e-2)
            << c.name;
    }
}

TEST (SectionChain, StringsRunOneVowelFilterOrTheirVoicingEq)
{
    const Signal input (block * 40);

    // The choir voicing takes the chain's vowel filter, even when the filter type asks for it too.
    for (const int mode : { 0, 1, 2 })
    {
        ChainRig rig;
        auto& settings = rig.engine->settings;
        settings.str_voicing = 4;
        settings.str_vowel = 0.35f;
        settings.str_formant = 0.33f;
        rig.section (EngineSection::strings).fmode = mode;
        rig.section (EngineSection::strings).ftype = 5;
        // As a vowel position this cutoff would be about 0.98, far from the 0.35 set for the
        // voicing, so a filter following the cutoff would show up in the comparison.
        rig.section (EngineSection::strings).cutoff = 9000.0f;
        const Signal out = rig.process (EngineSection::strings, input);
        // Formant shift 0.33 scales the formants by 0.7 * (1.7 / 0.7)^0.33.
        EXPECT_LT (largestDifference (out, vowel (input, 0.35f, 0.93813f)), 2.0e-3) << "mode " << mode;
        // Without the formant shift the output must differ, which shows that str_formant really
        // reaches the filter.
        EXPECT_GT (largestDifference (out, vowel (input, 0.35f, 1.0f)), 1.0e-2) << "mode " << mode;
    }

    // Every other voicing runs the EQ, "Full" included.
    for (const int voicing : { 0, 1, 2, 3 })
    {
        ChainRig rig;
        rig.engine->settings.str_voicing = voicing;
        rig.engine->settings.str_brill = 2.5f;
        const Signal out = rig.process (EngineSection::strings, input);
        // The reference is a bare equaliser that starts fresh like the rig's and gets the same
        // sub-blocks, voicing and brilliance, so the samples must match exactly.
        VoicingEq eq;
        eq.sampleRate = (float) sr;
        Signal expected = input;
        for (size_t pos = 0; pos < input.left.size(); pos += block)
            eq.process (expected.left.data() + pos, expected.right.data() + pos, block, voicing, 2.5f);
        expectIdentical (out, expected, "voicing " + std::to_string (voicing));
        // Rules out that both sides agree only because the equaliser did nothing.
        EXPECT_GT (largestDifference (out, input), 1.0e-2) << "voicing " << voicing;
    }
}

TEST (SectionChain, VoicingEqGainsMeasuredWithSteadySines)
{
    // Brilliance is zero in these rows, so the shelf adds nothing to the voicing's own curve. The
    // two cuts fall by 12 dB per octave, hence -24 dB two octaves out and -12 dB one octave out.
    struct Case { const char* name; int voicing; double hz; float brilliance; double db; double tolerance; };
    const Case cases[] = {
        { "violin body peak", 0, 3000.0, 0.0f, 6.0, 1.0 },
        { "viola body peak", 1, 1800.0, 0.0f, 4.0, 1.0 },
        { "cello body peak", 2, 350.0, 0.0f, 4.0, 1.0 },
        { "full body peak", 3, 1200.0, 0.0f, 2.0, 1.0 },
        { "violin low cut, two octaves down", 0, 50.0, 0.0f, -24.0, 1.5 },
        { "cello high cut, one octave up", 2, 6400.0, 0.0f, -12.0, 1.5 },
        { "flat in between", 3, 300.0, 0.0f, 0.0, 0.5 },
    };
    auto gainDb = [] (int voicing, double hz, float brilliance)
    {
        VoicingEq eq;
        eq.sampleRate = (float) sr;
        const int length = (int) (0.4 * sr);
        Signal s = Signal::sine (hz, length, 0.1f);
        // Passes full sub-blocks without trimming, so the length above must stay a whole multiple
        // of the sub-block.
        for (int pos = 0; pos < length; pos += block)
            eq.process (s.left.data() + pos, s.right.data() + pos, block, voicing, brilliance);
        // Both channels got the same sine, so they must come out equal; measuring the left one is
        // then enough.
        EXPECT_EQ (s.left, s.right);
        return 20.0 * std::log10 (windowedAmplitude (s.left, hz, sr, length / 2, length / 2) / 0.1);
    };
    for (const auto& c : cases)
        EXPECT_NEAR (gainDb (c.voicing, c.hz, c.brilliance), c.db, c.tolerance) << c.name;

    // Brilliance is a high shelf above 4 kHz.
    for (const float brilliance : { 6.0f, -6.0f })
    {
        // Subtracting the gain at zero brilliance cancels the voicing's own curve and leaves the
        // shelf alone: all of it at 14 kHz, next to nothing at 1 kHz.
        EXPECT_NEAR (gainDb (3, 14000.0, brilliance) - gainDb (3, 14000.0, 0.0f), brilliance, 0.5) << brilliance;
        EXPECT_NEAR (gainDb (3, 1000.0, brilliance) - gainDb (3, 1000.0, 0.0f), 0.0, 0.5) << brilliance;
    }
}

TEST (SectionChain, VoicingEqLanesGiveTheChannelsOneByOneSamples)
{
    const Signal in (9600);
    for (int voicing = 0; voicing < 4; ++voicing)
    {
        VoicingEq lanes, oneByOne;
        // Only this equaliser is forced onto the scalar kernel; the other keeps its default, and
        // the two must agree to the last bit.
        oneByOne.kernel = LaneKernel::scalar;
        Signal a = in, b = in;
        int pos = 0;
        // Odd lengths make the kernels handle remainders as well as full runs, and the state
        // carries over from one length to the next. With 60 calls per length the position passes
        // 1920, 2220, 3840 and 3900 and ends at 5820, so the brilliance changes during the last
        // run of 32.
        for (const int n : { 32, 5, 27, 1, 32 })
            for (int rounds = 0; rounds < 60 && pos + n <= (int) in.left.size(); ++rounds, pos += n)
            {
                const float brilliance = pos < 4800 ? 0.0f : 4.0f;   // a shelf moved on the way
                for (auto* eq : { &lanes, &oneByOne })
                    eq->sampleRate = (float) sr;
                lanes.process (a.left.data() + pos, a.right.data() + pos, n, voicing, brilliance);
                oneByOne.process (b.left.data() + pos, b.right.data() + pos, n, voicing, brilliance);
            }
        expectIdentical (a, b, "voicing " + std::to_string (voicing));
    }
}

TEST (SectionChain, VoicingEqRecomputesOnlyPastItsThreshold)
{
    VoicingEq eq;
    eq.sampleRate = (float) sr;
    // Silence is enough here, as the test looks at the remembered settings and the coefficients,
    // not at the sound.
    float l[block] {}, r[block] {};

    // Whether a call recomputed shows in the brilliance it remembers.
    struct Step { int voicing; float brilliance; float computedWith; };
    // The rows depend on their order, since each is judged against the brilliance last computed
    // with, not the one last asked for. So 3.011 is kept after 3.02, being 0.009 away, and the
    // final 3.0 recomputes, being 0.011 away from 3.011.
    const Step steps[] = {
        { 0, 3.0f, 3.0f },
        { 0, 3.005f, 3.0f },    // 0.005 dB: kept
        { 0, 3.009f, 3.0f },    // drifting away from what was computed, still within 0.01
        { 0, 3.02f, 3.02f },
        { 0, 3.011f, 3.02f },
        { 1, 3.011f, 3.011f },  // a new voicing always recomputes
        { 1, 3.0f, 3.0f },
    };
    for (const auto& step : steps)
    {
        eq.process (l, r, block, step.voicing, step.brilliance);
        EXPECT_EQ (eq.lastBrilliance, step.computedWith) << step.voicing << " " << step.brilliance;
        EXPECT_EQ (eq.lastVoicing, step.voicing);

        // A new equaliser computed with the expected brilliance must have the same coefficients,
        // so the remembered value and the filters in use cannot drift apart.
        VoicingEq fresh;
        fresh.sampleRate = (float) sr;
        fresh.process (l, r, block, step.voicing, step.computedWith);
        EXPECT_EQ (eq.leftChain[3].b0, fresh.leftChain[3].b0);
        EXPECT_EQ (eq.rightChain[3].a1, fresh.rightChain[3].a1);
        EXPECT_EQ (eq.leftChain[1].b1, fresh.leftChain[1].b1);
    }

    // A new rate forces the next call to compute for it.
    SectionChain chain;
    chain.voicingEq.process (l, r, block, 2, 1.0f);
    const float before = chain.voicingEq.leftChain[0].b0;
    chain.prepare (96000.0, 64);
    // Voicing and brilliance are the same as in the first call, so only the new rate can make the
    // coefficients change.
    chain.voicingEq.process (l, r, block, 2, 1.0f);
    EXPECT_NE (chain.voicingEq.leftChain[0].b0, before);
}

TEST (SectionChain, ResetThenSilenceGivesExactZeros)
{
    // Every filter of the chain and every effect, each section with its own filter path.
    auto configure = [] (ChainRig& rig, const int (&slots)[3][3], int voicing)
    {
        for (int s = 0; s < 3; ++s)
        {
            auto& section = rig.section (s);
            section.slot1 = slots[s][0];
            section.slot2 = slots[s][1];
            section.slot3 = slots[s][2];
            section.res = 0.95f;
            section.fdrive = 0.5f;
            section.effects.drive = 0.9f;
            section.effects.ampgain = 0.9f;
        }
        rig.section (EngineSection::organ).fmode = 1;      // PARA LP24
        rig.section (EngineSection::strings).fmode = 1;    // PARA vowel
        rig.section (EngineSection::strings).ftype = 5;
        rig.section (EngineSection::synth).fmode = 2;      // POLY vowel
        rig.section (EngineSection::synth).ftype = 5;
        rig.engine->settings.str_voicing = voicing;
        // A triggered envelope gives the reset something in motion to deal with, besides the
        // filters' and effects' memories.
        auto& envelope = rig.engine->chains[EngineSection::organ].paraEnvelope;
        envelope.setup (0.01f, 0.2f, 0.5f, 0.3f, (float) sr);
        envelope.trigger();
    };

    // Each section has its own triple of slots. The flag says whether silence must come out as
    // exact zeros or only stay below 1.0e-4.
    struct Case { const char* name; int slots[3][3]; bool silent; };
    const Case cases[] = {
        { "modulation effects", { { 1, 2, 3 }, { 4, 5, 6 }, { 6, 1, 4 } }, true },
        // The drive's and the amp's curves are slightly asymmetric around zero, which leaves silence a
        // DC of about -100 dB; after a reset they must still start from where a fresh chain does. (They
        // come alone: the modulated effects keep their phases over a reset, which would move that DC.)
        { "drive and amp", { { 7, 8, 0 }, { 8, 0, 7 }, { 0, 7, 8 } }, false },
    };
    const Signal loud (block * 200);
    // Longer than the loud part, so that a leftover in a long delay line would still have time to
    // come out.
    const Signal quiet = Signal::silence (block * 300);
    for (const auto& c : cases)
    {
        // Voicing 0 sends the strings through the equaliser and voicing 4 through the vowel
        // filter, so both paths are covered.
        for (const int voicing : { 0, 4 })
        {
            // The two rigs are set up and reset alike, but only one has heard sound. A difference
            // after the reset is therefore state that the reset left behind.
            ChainRig used, fresh;
            configure (used, c.slots, voicing);
            configure (fresh, c.slots, voicing);
            for (int s = 0; s < 3; ++s)
                used.process (s, loud);
            used.engine->reset();
            fresh.engine->reset();
            for (int s = 0; s < 3; ++s)
            {
                const std::string name = std::string (c.name) + ", section " + std::to_string (s) + ", voicing "
                                       + std::to_string (voicing);
                const Signal out = used.process (s, quiet);
                expectIdentical (out, fresh.process (s, quiet), name);
                // The modulation effects may stand at other phases than in the fresh rig, but with
                // empty lines and silent input that cannot be heard, so exact zeros are expected.
                if (c.silent)
                    expectIdentical (out, quiet, name);
                else
                    EXPECT_LT (largestDifference (out, quiet), 1.0e-4) << name;
            }
        }
    }
}

TEST (SectionChain, ProcessingAllocatesNothing)
{
    ChainRig rig;
    for (int s = 0; s < 3; ++s)
    {
        // Over the three sections the slots come to 1 4 7, 2 5 7 and 3 6 8, so each of the eight
        // effects runs at least once.
        rig.section (s).slot1 = 1 + s;
        rig.section (s).slot2 = 4 + s;
        rig.section (s).slot3 = s == 2 ? 8 : 7;
        rig.section (s).fmode = 1 + (s & 1);
        rig.section (s).ftype = s == 0 ? 0 : 5;
    }
    auto& chains = rig.engine->chains;
    // Counting starts only after the rig is built and configured, as setting up may allocate.
    // Nothing that allocates, such as building a string, may go inside the loop.
    AllocationCounter::Scope scope;
    for (int b = 0; b < 50; ++b)
        for (int s = 0; s < 3; ++s)
        {
            // One sample that is not zero in each round keeps the input from being silent, so the
            // chains have real work to do.
            chains[(size_t) s].left[0] = 0.5f;
            rig.engine->processSectionChain (s, block);
        }
    EXPECT_EQ (scope.count(), 0u);
}

// A chain that falls asleep over a silence wakes to the very samples a chain kept awake gives:
// the effects' oscillators and lines moved on exactly, and nothing audible was left in the tails. Under
// flushed denormals, as the audio callback runs, so that the tails die away to exact zeros.
TEST (SectionChainSleep, WakesToTheSamplesAChainKeptAwakeGives)
{
    const FlushDenormals flush;

    struct Case { int section; int slot1, slot2, slot3; int fmode; };
    const Case cases[] = {
        { 0, 1, 0, 0, 0 },   // rotary
        { 1, 2, 0, 0, 0 },   // ensemble after the voicing EQ
        { 2, 3, 4, 0, 1 },   // choir and phaser behind the paraphonic filter
        { 2, 5, 6, 0, 0 },   // chorus and tremolo
        { 1, 3, 1, 2, 0 },   // choir, rotary, ensemble
        { 0, 7, 1, 0, 0 },   // valve drive, then a turning rotor
        { 0, 1, 7, 0, 0 },   // rotary, then drive
        { 0, 8, 0, 0, 0 },   // amp
        { 2, 8, 5, 0, 1 },   // amp, then chorus, behind the paraphonic filter
        { 1, 7, 8, 6, 0 },   // drive into the amp, then tremolo
    };
    const Signal sound (4800);
    // Two seconds at 48 kHz, long enough for the tails to die away and the chain to fall asleep.
    // This length and the sound's must be whole multiples of the sub-block, because keptAwake cuts
    // them into full pieces.
    const Signal quiet = Signal::silence (96000);

    for (const auto& c : cases)
    {
        const std::string name = "section " + std::to_string (c.section) + " slots " + std::to_string (c.slot1)
                               + std::to_string (c.slot2) + std::to_string (c.slot3);
        ChainRig sleeping, awake;
        for (auto* rig : { &sleeping, &awake })
        {
            auto& s = rig->section (c.section);
            s.slot1 = c.slot1;
            s.slot2 = c.slot2;
            s.slot3 = c.slot3;
            s.fmode = c.fmode;
            s.effects.phbyp = false;
        }

        // Feeds the second rig one sub-block at a time and clears its silence counter and sleep
        // flag before each, so the silence it has counted never builds up and it processes
        // throughout. Its state runs on between calls, in step with the sleeping rig's.
        auto keptAwake = [&] (const Signal& in)
        {
            Signal out (0);
            for (size_t pos = 0; pos < in.left.size(); pos += block)
            {
                Signal part (0);
                part.left.assign (in.left.begin() + (long) pos, in.left.begin() + (long) pos + block);
                part.right.assign (in.right.begin() + (long) pos, in.right.begin() + (long) pos + block);
                awake.engine->chains[(size_t) c.section].silentSamples = 0;
                awake.engine->chains[(size_t) c.section].asleep = false;
                const Signal done = awake.process (c.section, part);
                out.left.insert (out.left.end(), done.left.begin(), done.left.end());
                out.right.insert (out.right.end(), done.right.begin(), done.right.end());
            }
            return out;
        };

        // While sound plays both chains are awake, so here the match must be exact.
        expectIdentical (sleeping.process (c.section, sound), keptAwake (sound), name + ", first sound");
        // Awake, a filter may hang on just above the smallest normal number; asleep it is silent.
        EXPECT_LT (largestDifference (sleeping.process (c.section, quiet), keptAwake (quiet)), 1.0e-30) << name;
        // Without this check the test could pass with a chain that never slept, comparing two
        // awake ones.
        EXPECT_TRUE (sleeping.engine->chains[(size_t) c.section].asleep) << name;
        // The sound returns two seconds later, so a rotor, LFO or delay line that had stood still
        // during the sleep would now be out of place and show far above this limit.
        EXPECT_LT (largestDifference (sleeping.process (c.section, sound), keptAwake (sound)), 1.0e-30)
            << name << ", sound after the silence";
    }
}

// The drive and the amp give exact zeros for silence, so their chains fall asleep like any other:
// every model of each, after a sound, whatever the drive.
TEST (SectionChainSleep, ChainsWithADriveOrAnAmpFallAsleepAfterASound)
{
    // Without it, decaying filter states could linger as denormals, and the exact zeros asked for
    // below might not come.
    const FlushDenormals flush;

    struct Case { int slot1, slot2; int drvtype; int amptype; int ampcab; };
    const Case cases[] = {
        { 7, 0, 0, 0, 0 }, { 7, 0, 1, 0, 0 }, { 7, 0, 2, 0, 0 },   // the three drive curves
        { 8, 0, 0, 0, 0 }, { 8, 0, 0, 1, 1 }, { 8, 0, 0, 2, 2 },   // amp models and cabinets
        { 8, 0, 0, 3, 0 }, { 7, 8, 0, 2, 1 }, { 7, 1, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const std::string name = "slots " + std::to_string (c.slot1) + std::to_string (c.slot2) + " drive "
                               + std::to_string (c.drvtype) + " amp " + std::to_string (c.amptype)
                               + std::to_string (c.ampcab);
        ChainRig rig;
        auto& s = rig.section (0);
        s.slot1 = c.slot1;
        s.slot2 = c.slot2;
        s.effects.drvtype = c.drvtype;
        s.effects.drive = 1.0f;
        s.effects.amptype = c.amptype;
        s.effects.ampcab = c.ampcab;
        s.effects.ampgain = 1.0f;
        rig.process (0, Signal (4800));
        // Shows that the chain was awake while the sound played, so that the sleep found
        // afterwards was brought on by the silence.
        EXPECT_FALSE (rig.engine->chains[0].asleep) << name;
        const Signal after = rig.process (0, Signal::silence (48000));
        EXPECT_TRUE (rig.engine->chains[0].asleep) << name;
        // Looks at samples 36000 to 47999, the last quarter of the second of silence, and leaves
        // the tail the time before that to die away.
        EXPECT_EQ (peakOf (after.left.data() + 36000, 12000), 0.0f) << name;
    }
}
