#include "engine/Engine.h"
#include "engine/sound/DivideDownLanes.h"
#include "engine/sound/Oscillators.h"

#include "common/TestSignals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace TestSignals;

constexpr double rate = 48000.0;
constexpr float gain = 0.105f;   // the ensemble's output scale

// The generator alone: an engine whose strings play every key, rendered sub-block by sub-block.
struct StringsRig
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    EngineSettings& settings = engine->settings;

    StringsRig()
    {
        engine->prepare (rate, 512);
        settings.sections[EngineSection::organ].on = false;
        settings.sections[EngineSection::synth].on = false;
        auto& strings = settings.sections[EngineSection::strings];
        strings.lo = 0;
        strings.hi = 127;
        settings.str_f16 = 0.0f;
        settings.str_f8 = 1.0f;
        settings.str_f4 = 0.0f;
        settings.str_cresc = 0.005f;
    }

    std::vector<float> render (double seconds)
    {
        std::vector<float> out;
        const auto total = (size_t) (seconds * rate);
        while (out.size() < total)
        {
            const int n = (int) std::min<size_t> (32, total - out.size());
            engine->renderStrings (n);
            const auto& chain = engine->chains[EngineSection::strings];
            for (int i = 0; i < n; ++i)
            {
                EXPECT_EQ (chain.left[(size_t) i], chain.right[(size_t) i]);
                out.push_back (chain.left[(size_t) i]);
            }
        }
        return out;
    }

    // Held from the start: the 5 ms attack is over well before any measuring window.
    std::vector<float> holdAndRender (std::initializer_list<int> keys, double seconds)
    {
        for (int key : keys)
            engine->noteOn (key, 1.0f);
        render (0.05);
        return render (seconds);
    }
};

// Frequency from the saw's falling edges (a drop of more than a quarter of the swing; the
// band-limited edge spreads over two samples and counts once).
double sawFrequency (const std::vector<float>& x, float swing)
{
    double firstEdge = -1.0, lastEdge = -1.0;
    int edges = 0;
    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] - x[i] > 0.25f * swing && (lastEdge < 0.0 || (double) i > lastEdge + 1.0))
        {
            const double at = (double) i;
            if (firstEdge < 0.0)
                firstEdge = at;
            lastEdge = at;
            ++edges;
        }
    }
    return edges > 1 ? (edges - 1) * rate / (lastEdge - firstEdge) : 0.0;
}
} // namespace

TEST (StringsOscillator, SawAndPulseLevels)
{
    StringsRig rig;
    // 440 Hz in one second: a whole number of cycles, so no window is needed.
    const auto saw = rig.holdAndRender ({ 69 }, 1.0);
    EXPECT_NEAR (goertzelAmplitude (saw, 440.0, rate, Window::rectangular), gain * 2.0 / M_PI, gain * 0.01);
    EXPECT_NEAR (goertzelAmplitude (saw, 880.0, rate, Window::rectangular), gain * 1.0 / M_PI, gain * 0.01);
    EXPECT_LT (goertzelAmplitude (saw, 220.0, rate, Window::rectangular), gain * 1.0e-3);

    StringsRig pulse;
    pulse.settings.str_wave = 1;
    pulse.settings.str_pw = 0.5f;
    const auto square = pulse.holdAndRender ({ 69 }, 1.0);
    // A square of amplitude 0.8: fundamental 0.8 * 4 / pi, no even harmonics.
    EXPECT_NEAR (goertzelAmplitude (square, 440.0, rate, Window::rectangular), gain * 0.8 * 4.0 / M_PI, gain * 0.01);
    EXPECT_LT (goertzelAmplitude (square, 880.0, rate, Window::rectangular), gain * 1.0e-3);
    int plateau = 0;
    for (float s : square)
        plateau += std::abs (std::abs (s) - 0.8f * gain) < 1.0e-4f ? 1 : 0;
    EXPECT_GT (plateau, (int) square.size() * 9 / 10);

    StringsRig mix;
    mix.settings.str_wave = 2;
    const auto mixed = mix.holdAndRender ({ 69 }, 1.0);
    EXPECT_GT (goertzelAmplitude (mixed, 440.0, rate, Window::rectangular), gain * 0.3);
    for (float s : mixed)
        ASSERT_LE (std::abs (s), gain * 2.0f);
}

// Aliasing power (everything off the harmonic series) of a saw at a bin-exact pitch.
TEST (StringsOscillator, PolyBlepSawAliasesFarLessThanANaiveSaw)
{
    constexpr int order = 16;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft (order);

    struct Case { int bin; };   // fundamental in FFT bins: 3.5 kHz and 7 kHz at 48 kHz
    for (const auto& c : { Case { 4800 }, Case { 9600 } })
    {
        // bin / size is a short binary fraction, so the float phase repeats exactly.
        const float dt = (float) c.bin / (float) size;
        auto aliasPower = [&] (bool blep)
        {
            std::vector<float> data (2 * size, 0.0f);
            float t = 0.0f;
            for (int i = 0; i < size; ++i)
            {
                data[(size_t) i] = blep ? polyBlepSaw (t, dt) : 2.0f * t - 1.0f;
                t += dt;
                if (t >= 1.0f)
                    t -= 1.0f;
            }
            fft.performFrequencyOnlyForwardTransform (data.data());
            double alias = 0.0;
            for (int k = 1; k < size / 2; ++k)
                if (k % c.bin != 0)
                    alias += (double) data[(size_t) k] * data[(size_t) k];
            return alias;
        };
        const double reductionDb = 10.0 * std::log10 (aliasPower (false) / aliasPower (true));
        EXPECT_GE (reductionDb, 12.0) << "bin " << c.bin;
    }
}

TEST (StringsFootages, OctavesOfOneNoteClassShareTheirMaster)
{
    // The 4' of key 60 and the 8' of key 72 are the same wave at the same phase.
    StringsRig low, high;
    low.settings.str_f8 = 0.0f;
    low.settings.str_f4 = 1.0f;
    const auto a = low.holdAndRender ({ 60 }, 0.5);
    const auto b = high.holdAndRender ({ 72 }, 0.5);
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "sample " << i;
    EXPECT_GT (rms (a, 0, a.size()), 0.01);
}

// Each footage alone is a saw an octave apart at its own level: fundamental 2 / pi of it.
TEST (StringsFootages, EachFootageSoundsAtItsLevel)
{
    struct Case { const char* name; float f16, f8, f4; double hz, level; };
    const Case cases[] = {
        { "16' at 0.4", 0.4f, 0.0f, 0.0f, 220.0, 0.4 },
        { "8' at 0.7", 0.0f, 0.7f, 0.0f, 440.0, 0.7 },
        { "4' at 1", 0.0f, 0.0f, 1.0f, 880.0, 1.0 },
        { "4' at 0.5", 0.0f, 0.0f, 0.5f, 880.0, 0.5 },
        { "4' at 0.2", 0.0f, 0.0f, 0.2f, 880.0, 0.2 },
    };
    for (const auto& c : cases)
    {
        StringsRig rig;
        rig.settings.str_f16 = c.f16;
        rig.settings.str_f8 = c.f8;
        rig.settings.str_f4 = c.f4;
        const auto x = rig.holdAndRender ({ 69 }, 1.0);   // whole cycles of every footage
        const double expected = gain * c.level * 2.0 / M_PI;
        EXPECT_NEAR (goertzelAmplitude (x, c.hz, rate, Window::rectangular), expected, expected * 0.01) << c.name;
        EXPECT_LT (goertzelAmplitude (x, c.hz / 2.0, rate, Window::rectangular), gain * 1.0e-3) << c.name;
    }
}

TEST (StringsFootages, SixteenFootOfTheLowestOctaveIsAFullSawAtHalfTheMaster)
{
    struct Case { int key; };
    for (const auto& c : { Case { 0 }, Case { 5 }, Case { 11 } })
    {
        StringsRig rig;
        rig.settings.str_f16 = 1.0f;
        rig.settings.str_f8 = 0.0f;
        const auto x = rig.holdAndRender ({ c.key }, 4.0);
        EXPECT_NEAR (sawFrequency (x, 2.0f * gain), noteHz (c.key) / 2.0, noteHz (c.key) * 0.01) << "key " << c.key;
        // The whole swing of a saw, not half of it.
        const auto [lo, hi] = std::minmax_element (x.begin(), x.end());
        EXPECT_NEAR (*hi, gain, gain * 0.02) << "key " << c.key;
        EXPECT_NEAR (*lo, -gain, gain * 0.02) << "key " << c.key;
    }
}

TEST (StringsFootages, FootagesAtOrAboveNyquistAreLeftOut)
{
    struct Case { int key; float f16, f8, f4; bool sounds; };
    const Case cases[] = {
        { 127, 0.0f, 0.0f, 1.0f, false },   // the 4' would run above 24 kHz
        { 120, 0.0f, 0.0f, 1.0f, true },    // 16.7 kHz still sounds
        { 127, 0.0f, 1.0f, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        StringsRig rig;
        rig.settings.str_f16 = c.f16;
        rig.settings.str_f8 = c.f8;
        rig.settings.str_f4 = c.f4;
        const auto x = rig.holdAndRender ({ c.key }, 0.2);
        if (c.sounds)
            EXPECT_GT (rms (x, 0, x.size()), 0.01) << "key " << c.key;
        else
            EXPECT_EQ (rms (x, 0, x.size()), 0.0) << "key " << c.key;
    }
}

TEST (StringsFreeMode, DetunesEachKeyWithinItsCents)
{
    const double cents = 10.0;
    double widest = 0.0;
    for (std::uint32_t seed : { 1u, 7u, 99u, 12345u, 0xdeadbeefu, 0x12345678u })
    {
        StringsRig rig;
        rig.settings.str_free = true;
        rig.settings.str_detune = (float) cents;
        rig.engine->randomState = seed;
        const auto x = rig.holdAndRender ({ 69 }, 4.0);
        const double hz = sawFrequency (x, 2.0f * gain);
        const double offset = 1200.0 * std::log2 (hz / 440.0);
        EXPECT_LE (std::abs (offset), cents + 0.5) << "seed " << seed;
        widest = std::max (widest, std::abs (offset));
    }
    EXPECT_GT (widest, 2.0);   // it does detune

    StringsRig still;
    still.settings.str_free = true;
    still.settings.str_detune = 0.0f;
    EXPECT_NEAR (sawFrequency (still.holdAndRender ({ 69 }, 4.0), 2.0f * gain), 440.0, 0.2);
}

TEST (StringsBreath, OnlyTheChoirBreathesAndTheBreathFadesWithTheKey)
{
    struct Case { int voicing; bool breathes; };
    for (const auto& c : { Case { 4, true }, Case { 0, false }, Case { 3, false } })
    {
        StringsRig rig;
        rig.settings.str_f8 = 0.0f;   // noise alone
        rig.settings.str_voicing = c.voicing;
        rig.settings.str_breath = 1.0f;
        rig.settings.str_release = 0.5f;
        const auto held = rig.holdAndRender ({ 60, 64 }, 0.5);
        rig.engine->noteOff (60);
        rig.engine->noteOff (64);
        const auto released = rig.render (2.0);

        const double heldRms = rms (held, 0, held.size());
        if (! c.breathes)
        {
            EXPECT_EQ (heldRms, 0.0) << "voicing " << c.voicing;
            continue;
        }
        EXPECT_GT (heldRms, 0.01);
        EXPECT_LT (rms (released, 12000, 14400), heldRms * 0.2);   // 0.25 s into the release
        EXPECT_EQ (rms (released, released.size() - 4800, released.size()), 0.0);
    }
}

TEST (StringsFilter, PolyFilterPerKeyAndNoneForVowel)
{
    auto play = [] (int mode, int type)
    {
        StringsRig rig;
        auto& s = rig.settings.sections[EngineSection::strings];
        s.fmode = mode;
        s.ftype = type;
        s.cutoff = 300.0f;
        s.fenv = 0.0f;
        s.key = 0.0f;
        s.fvel = 0.0f;
        return rig.holdAndRender ({ 57 }, 1.0);   // 220 Hz
    };
    const auto open = play (0, 0);
    const auto lowPass = play (2, 0);
    const auto vowel = play (2, 5);
    EXPECT_EQ (open, vowel);   // no per-key filter for the vowel type
    // 1.1 kHz, the fifth harmonic, lies more than two octaves above the 300 Hz cutoff of LP24.
    EXPECT_LT (goertzelAmplitude (lowPass, 1100.0, rate, Window::rectangular),
               goertzelAmplitude (open, 1100.0, rate, Window::rectangular) * 0.02);
    EXPECT_GT (goertzelAmplitude (lowPass, 220.0, rate, Window::rectangular),
               goertzelAmplitude (open, 220.0, rate, Window::rectangular) * 0.5);
}

namespace
{
// The kernels this processor runs, the one-by-one loops first.
std::vector<LaneKernel> stringsKernels()
{
    std::vector<LaneKernel> kernels;
    for (auto kernel : { LaneKernel::scalar, LaneKernel::sse2, LaneKernel::avx2 })
        if (stringsLaneKernelAvailable (kernel))
            kernels.push_back (kernel);
    return kernels;
}
} // namespace

// The engine takes the eight-lane forms wherever the processor has them.
TEST (StringsLanes, TheWidestKernelIsTakenWhereThereIsOne)
{
    // The widest built, or the cap where the lanes are capped below it.
    const LaneKernel built = TESK_DIVIDE_DOWN_AVX2 ? LaneKernel::avx2 : LaneKernel::sse2;
    EXPECT_EQ (fastestStringsLaneKernel(), laneKernelRuns (built, laneCap()) ? built : laneCap());
}

// The four- and eight-lane block forms give the very values of their one-by-one loops.
TEST (StringsLanes, DivideDownWaveMatchesTheOneByOneOscillator)
{
    struct Case { int wave; double factor; double increment; float pulseWidth; };
    const Case cases[] = {
        { 0, 0.5, 0.0003, 0.5f },    // 16' of a low key: the whole saw over the master's two cycles
        { 1, 1.0, 0.0091, 0.1f },
        { 2, 4.0, 0.0213, 0.45f },
        { 2, 64.0, 0.0007, 0.9f },
        { 0, 256.0, 0.0017, 0.5f },   // near Nyquist: the corrections cover most of the cycle
        { 1, 2048.0, 0.00012, 0.99f },
    };
    constexpr int n = 37;   // four groups of eight (nine of four) and tails
    for (const auto& c : cases)
    {
        // A run of master phases over [0, 2) that wraps, with phases landing on and a hair around
        // the footage's wraps.
        std::vector<double> master ((size_t) n);
        double phase = 2.0 - 5.5 * c.increment;
        for (int i = 0; i < n; ++i)
        {
            phase += c.increment;
            if (phase >= 2.0)
                phase -= 2.0;
            master[(size_t) i] = i % 9 == 4 ? 1.0 / c.factor : (i % 9 == 5 ? std::nextafter (1.0, 0.0) : phase);
        }
        const float dt = (float) (c.factor * c.increment);
        const bool saw = c.wave != 1, pulse = c.wave != 0;
        std::vector<float> single ((size_t) n);
        divideDownWave (master.data(), c.factor, dt, saw, pulse, c.pulseWidth, single.data(), n, LaneKernel::scalar);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (single[(size_t) i], stringsOscillator (c.factor * master[(size_t) i], dt, saw, pulse, c.pulseWidth));
        for (auto kernel : stringsKernels())
        {
            std::vector<float> lanes ((size_t) n);
            divideDownWave (master.data(), c.factor, dt, saw, pulse, c.pulseWidth, lanes.data(), n, kernel);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (lanes[(size_t) i], single[(size_t) i])
                    << "kernel " << (int) kernel << " wave " << c.wave << " factor " << c.factor << " sample " << i;
        }
    }
}

TEST (StringsLanes, BreathNoiseTakesTheEnginesDrawsInOrder)
{
    struct Case { std::uint32_t seed; int count; };
    const Case cases[] = { { 0x12345678u, 0 }, { 1u, 1 }, { 7u, 3 }, { 0xdeadbeefu, 4 }, { 99u, 5 },
                           { 0x80000000u, 61 * 32 }, { 0xffffffffu, 127 }, { 3u, 16 }, { 5u, 21 } };
    for (const auto& c : cases)
    {
        const float scale = 0.37f;
        Engine engine;
        engine.randomState = c.seed;
        std::vector<float> expected ((size_t) c.count);
        for (auto& x : expected)
            x = ((float) engine.nextRandom() * (2.0f / 4294967296.0f) - 1.0f) * scale;

        for (bool lanes : { true, false })
        {
            std::uint32_t state = c.seed;
            std::vector<float> noise ((size_t) c.count);
            xorshiftNoise (state, noise.data(), c.count, scale, lanes);
            EXPECT_EQ (state, engine.randomState) << "seed " << c.seed << " count " << c.count;
            EXPECT_EQ (noise, expected) << "seed " << c.seed << " count " << c.count << " lanes " << lanes;
        }
    }
}

TEST (StringsLanes, EnvelopesRunSideBySideAsOneByOne)
{
    // Envelopes in every state, some settling or fading within the run, over run lengths that end
    // before, at and after those moments.
    struct Start { Envelope::State state; float value, sustain; };
    const Start starts[] = {
        { Envelope::decay, 0.9f, 0.4f },      { Envelope::decay, 0.40005f, 0.4f },   // settles at once
        { Envelope::sustaining, 0.7f, 0.7f }, { Envelope::releasing, 0.3f, 0.5f },
        { Envelope::releasing, 1.2e-5f, 0.5f },                                   // fades at once
        { Envelope::idle, 0.0f, 0.6f },       { Envelope::attack, 0.98f, 0.5f },
        { Envelope::decay, 0.5f, 0.2f },      { Envelope::releasing, 0.002f, 1.0f },
        { Envelope::decay, 0.0f, 1.0f },      { Envelope::sustaining, 0.2f, 0.3f },
    };
    for (int n : { 0, 1, 5, 32 })
        for (int count : { 1, 4, 8, 11, 16, 37 })
            for (int offset = 0; offset < 3; ++offset)
            {
                std::vector<Envelope> lanes ((size_t) count), single ((size_t) count);
                for (int k = 0; k < count; ++k)
                {
                    const auto& s = starts[(size_t) ((k + offset) % 11)];
                    Envelope e;
                    e.setup (0.01f, 0.0004f * (float) (k + 1), s.sustain, 0.0003f * (float) (k + 2), 48000.0f);
                    e.state = s.state;
                    e.value = s.value;
                    lanes[(size_t) k] = single[(size_t) k] = e;
                }
                auto run = [&] (std::vector<Envelope>& envelopes, bool useLanes)
                {
                    std::vector<Envelope*> pointers;
                    for (auto& e : envelopes)
                        pointers.push_back (&e);
                    std::vector<float> values ((size_t) count);
                    advanceEnvelopes (pointers.data(), count, n, values.data(), useLanes);
                    return values;
                };
                const auto copies = lanes;
                const auto a = run (lanes, true);
                const auto b = run (single, false);
                for (int k = 0; k < count; ++k)
                {
                    const auto where = "n " + std::to_string (n) + " key " + std::to_string (k) + " offset " + std::to_string (offset);
                    EXPECT_EQ (a[(size_t) k], b[(size_t) k]) << where;
                    EXPECT_EQ (lanes[(size_t) k].value, single[(size_t) k].value) << where;
                    EXPECT_EQ (lanes[(size_t) k].state, single[(size_t) k].state) << where;
                }

                // Every tick's value, against tick() one by one.
                if (n == 0)
                    continue;
                auto ticked = copies, alone = copies;
                std::vector<Envelope*> pointers;
                for (auto& e : ticked)
                    pointers.push_back (&e);
                float values[37][32] {};
                tickEnvelopes (pointers.data(), count, n, values);
                for (int k = 0; k < count; ++k)
                {
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (values[k][i], alone[(size_t) k].tick()) << "n " << n << " key " << k << " tick " << i;
                    EXPECT_EQ (ticked[(size_t) k].state, alone[(size_t) k].state) << "n " << n << " key " << k;
                    EXPECT_EQ (ticked[(size_t) k].value, alone[(size_t) k].value) << "n " << n << " key " << k;
                }
            }
}

// Without the per-key filter (whose coefficients follow its envelope once a sub-block) the ensemble
// is the same whatever lengths its sub-blocks have: the four-sample groups and their tails meet.
TEST (StringsLanes, SubBlockLengthsDoNotChangeTheEnsemble)
{
    struct Case { int wave; bool free; int voicing; };
    const Case cases[] = { { 0, false, 0 }, { 1, false, 4 }, { 2, false, 4 }, { 2, true, 0 }, { 0, true, 4 } };
    for (const auto& c : cases)
    {
        auto play = [&c] (bool odd)
        {
            StringsRig rig;
            rig.settings.str_wave = c.wave;
            rig.settings.str_free = c.free;
            rig.settings.str_detune = 8.0f;
            rig.settings.str_voicing = c.voicing;
            rig.settings.str_breath = 0.5f;
            rig.settings.str_f16 = 0.5f;
            rig.settings.str_f4 = 0.7f;
            rig.settings.str_release = 0.05f;
            for (int key : { 24, 31, 60, 67, 100, 115 })
                rig.engine->noteOn (key, 0.9f);
            const int lengths[] = { 1, 3, 4, 5, 7, 32, 13, 2, 31, 6 };
            std::vector<float> out;
            for (int step = 0; out.size() < 9600; ++step)
            {
                if (out.size() == 4800)
                    rig.engine->noteOff (60);   // at the same sample either way
                const int toEvent = (int) ((out.size() < 4800 ? 4800 : 9600) - out.size());
                const int n = std::min (odd ? lengths[step % 10] : 32, toEvent);
                rig.engine->renderStrings (n);
                const auto& left = rig.engine->chains[EngineSection::strings].left;
                out.insert (out.end(), left.begin(), left.begin() + n);
            }
            return out;
        };
        const auto whole = play (false);
        const auto odd = play (true);
        EXPECT_GT (rms (whole, 0, whole.size()), 0.001) << "wave " << c.wave;
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ (whole[i], odd[i]) << "wave " << c.wave << " free " << c.free << " sample " << i;
    }
}

TEST (StringsLanes, MasterPhasesMoveOnAsOneByOne)
{
    // Twelve classes at every pitch from very low to near Nyquist; in one run some start just
    // below their wrap, in the other none comes near it.
    double increment[12], nearWrap[12], farFromWrap[12];
    for (int c = 0; c < 12; ++c)
    {
        increment[c] = 0.0001 * std::pow (2.0, c * 0.9);
        nearWrap[c] = c % 3 == 0 ? 2.0 - 0.5 * increment[c] : 0.17 * c;
        farFromWrap[c] = 0.17 * c;
    }
    // All classes, some of them (the others' rows are not asked for), none.
    const std::uint32_t wanted[] = { 0xfffu, 0x891u, 0x0f0u, 0u };
    for (const double* start : { nearWrap, farFromWrap })
        for (auto kernel : stringsKernels())
            for (std::uint32_t classes : wanted)
                for (int n : { 0, 1, 3, 5, 8, 32 })
                {
                    double a[12], b[12];
                    double masterA[12][32] {}, masterB[12][32] {};
                    std::copy (start, start + 12, a);
                    std::copy (start, start + 12, b);
                    advanceMasterPhases (a, increment, 2.0, masterA, n, kernel, classes);
                    advanceMasterPhases (b, increment, 2.0, masterB, n, LaneKernel::scalar);
                    const auto where = "kernel " + std::to_string ((int) kernel) + " classes " + std::to_string (classes)
                                     + " n " + std::to_string (n) + (start == nearWrap ? " near" : " far");
                    for (int c = 0; c < 12; ++c)
                    {
                        EXPECT_EQ (a[c], b[c]) << where << " class " << c;
                        for (int i = 0; i < n && (classes >> c & 1u) != 0; ++i)
                        {
                            ASSERT_EQ (masterA[c][i], masterB[c][i]) << where << " class " << c << " sample " << i;
                            ASSERT_TRUE (masterB[c][i] >= 0.0 && masterB[c][i] < 2.0);
                        }
                    }
                }
}

TEST (StringsLanes, FreePhasesMoveOnAsOneByOne)
{
    // Twelve free phases: still ones (footages left out), slow and near-Nyquist steps, some just
    // below their wrap, and steps of a cycle or more that wrap more than once.
    double start[12], step[12];
    for (int l = 0; l < 12; ++l)
    {
        step[l] = 0.0007 * std::pow (1.7, l);
        start[l] = l % 3 == 0 ? 1.0 - 0.5 * step[l] : 0.09 * l;
    }
    step[1] = 0.0;
    start[1] = 0.0;
    step[5] = 1.0;
    step[10] = 2.7;
    for (auto kernel : stringsKernels())
        for (int n : { 0, 1, 3, 5, 8, 32 })
        {
            double a[12], b[12];
            double phasesA[12][32] {}, phasesB[12][32] {};
            std::copy (start, start + 12, a);
            std::copy (start, start + 12, b);
            advanceFreePhases (a, step, phasesA, n, kernel);
            // One lane at a time, as a single key's footage moves on.
            for (int l = 0; l < 12; ++l)
                for (int i = 0; i < n; ++i)
                {
                    b[l] += step[l];
                    if (b[l] >= 1.0)
                        b[l] -= 1.0;
                    if (b[l] >= 1.0)
                        b[l] -= std::floor (b[l]);
                    phasesB[l][i] = b[l];
                }
            for (int l = 0; l < 12; ++l)
            {
                EXPECT_EQ (a[l], b[l]) << "kernel " << (int) kernel << " n " << n << " lane " << l;
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (phasesA[l][i], phasesB[l][i]) << "kernel " << (int) kernel << " n " << n << " lane " << l << " sample " << i;
                    ASSERT_TRUE (phasesB[l][i] >= 0.0 && phasesB[l][i] < 1.0);
                }
            }
        }
}

// A key's footages mixed and its envelope applied in one pass give the values of mixing into a
// buffer and then scaling it (POLY keys) or adding it scaled into the sum (the others).
TEST (StringsLanes, FootagesMixAsOneByOne)
{
    constexpr int n = 31, stride = 5;
    std::vector<float> wave[3], noise ((size_t) (n * stride)), ramp ((size_t) n), before ((size_t) n);
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < n; ++i)
            wave[f].push_back (std::sin (0.37f * (float) (i + 11 * f)) * (f == 1 && i == 3 ? -0.0f : 1.0f));
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = 0.01f * std::cos ((float) i);
    for (int i = 0; i < n; ++i)
    {
        ramp[(size_t) i] = 0.013f * (float) (i + 1);
        before[(size_t) i] = 0.2f * std::cos (0.9f * (float) i);
    }
    const float* waves[3] = { wave[0].data(), wave[1].data(), wave[2].data() };
    const float levels[3] = { 0.7f, 1.0f, 0.3f };
    struct Gain { const float* gain; float level; bool add; };
    const Gain gains[] = {
        { nullptr, 1.0f, false },       // the bare mix
        { ramp.data(), 1.0f, false },   // a moving envelope before the filter
        { nullptr, 0.43f, false },      // a held one
        { ramp.data(), 1.0f, true },    // straight into the sum
        { nullptr, 0.43f, true },
    };
    for (auto kernel : stringsKernels())
        for (const auto& g : gains)
            for (int m = 0; m <= 3; ++m)
                for (const float* breath : std::initializer_list<const float*> { nullptr, noise.data() + 2 })
                    for (int length : { 0, 3, 8, 12, n })
                    {
                        const float* const* from = waves + (m == 1 ? 1 : 0);
                        const KeyGain key { g.gain, g.level, g.add };
                        std::vector<float> lanes = before;
                        mixFootages (from, levels, m, breath, stride, key, lanes.data(), length, kernel);

                        // Mixed into a buffer, then the envelope.
                        std::vector<float> expected = before;
                        for (int i = 0; i < length; ++i)
                        {
                            float sum = 0.0f;
                            for (int f = 0; f < m; ++f)
                                sum += levels[f] * from[f][i];
                            if (breath != nullptr)
                                sum += breath[i * stride];
                            const float e = g.gain != nullptr ? g.gain[i] : g.level;
                            if (g.add)
                                expected[(size_t) i] += sum * e;
                            else
                                expected[(size_t) i] = sum * e;
                        }
                        const auto where = "kernel " + std::to_string ((int) kernel) + " m " + std::to_string (m)
                                         + " length " + std::to_string (length) + " add " + std::to_string (g.add);
                        for (int i = 0; i < n; ++i)
                        {
                            // Bit for bit, the sign of a zero too; nothing past the length is touched.
                            ASSERT_EQ (std::signbit (lanes[(size_t) i]), std::signbit (expected[(size_t) i])) << where << " sample " << i;
                            ASSERT_EQ (lanes[(size_t) i], expected[(size_t) i]) << where << " sample " << i;
                        }
                    }
}
