/*
 * Exercises the organ section of the engine, partly by ear-like measurement and partly by exact
 * comparison. A small rig prepares an engine, applies settings, strikes keys and collects the
 * rendered samples; the measuring tests then read amplitudes, decay times and pitch swings from
 * that signal and hold them against computed values. The exact tests compare sample for sample,
 * either with a slow reference organ that starts from a copy of the engine's state or between the
 * scalar and vector kernels. Those rely on both sides seeing the same events, state and order of
 * floating-point sums, so a harmless-looking reordering can fail them.
 */
#include "engine/Engine.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/SineTable.h"
#include "engine/sound/Tonewheels.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace TestSignals;

constexpr double sr = 48000.0;
// The reference organ scales its sum by the same number, 0.026, so the two have to change
// together.
constexpr float fullScale = 0.026f;   // one drawbar at setting 8, one key

// An engine with only the organ in play, over the whole keyboard: every drawbar in, no
// percussion, click, leakage or scanner unless a test asks for them.
struct OrganRig
{
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    // Refers into the engine above, and members are initialised in declaration order, so engine
    // has to stay declared first.
    EngineSettings& s = engine->settings;

    // Leaves every sound source of the organ at zero. A test that sets nothing more and strikes a
    // key gets exact silence, which the level and leakage tests count on.
    OrganRig()
    {
        engine->prepare (sr, 512);
        // The full key range lets keys 0 and 127 reach the organ, where the folding of wheels
        // shows.
        s.sections[EngineSection::organ].lo = 0;
        s.sections[EngineSection::organ].hi = 127;
        s.sections[EngineSection::strings].on = false;
        s.sections[EngineSection::synth].on = false;
        drawbars ({ 0, 0, 0, 0, 0, 0, 0, 0, 0 });
        s.org_perc = false;
        s.org_click = 0.0f;
        s.org_leak = 0.0f;
        s.org_scanner = 0;
    }

    // Takes settings from 0 (silent) to 8 (full) in the order of footageNames, 16' first and 1'
    // last.
    void drawbars (std::array<int, 9> bars)
    {
        int* fields[] = { &s.org_bar1, &s.org_bar2, &s.org_bar3, &s.org_bar4, &s.org_bar5,
                          &s.org_bar6, &s.org_bar7, &s.org_bar8, &s.org_bar9 };
        for (size_t b = 0; b < 9; ++b)
            *fields[b] = bars[b];
    }

    // The organ section's signal, rendered in the engine's 32-sample sub-blocks.
    std::vector<float> render (int samples)
    {
        std::vector<float> out;
        out.reserve ((size_t) samples);
        for (int done = 0; done < samples; done += Engine::subBlockSize)
        {
            // The last sub-block may be short: 240 samples are seven runs of 32 and one of 16.
            const int n = std::min (Engine::subBlockSize, samples - done);
            engine->renderOrgan (n);
            const auto& chain = engine->chains[EngineSection::organ];
            for (int i = 0; i < n; ++i)
            {
                // The organ is expected to be the same on both sides, which is why the left
                // channel alone can stand for the result.
                EXPECT_EQ (chain.left[(size_t) i], chain.right[(size_t) i]);
                out.push_back (chain.left[(size_t) i]);
            }
        }
        return out;
    }

    // Strikes the key and holds it to the end, so sample 0 of the result is the strike itself. The
    // tests' expected levels have no velocity term, though the key is struck at 0.8.
    std::vector<float> play (int key, double seconds)
    {
        engine->noteOn (key, 0.8f);
        return render ((int) (seconds * sr));
    }
};

// Counts drawbars from 0, so onlyBar (2) is the 8' alone at full level; the others are zero from
// the value initialisation.
std::array<int, 9> onlyBar (int b, int setting = 8)
{
    std::array<int, 9> bars {};
    bars[(size_t) b] = setting;
    return bars;
}

// Labels for failure messages, in the same order as the drawbar settings.
const char* footageNames[9] = { "16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'" };
} // namespace

TEST (Organ, FoldTableAtBothEndsOfTheKeyboard)
{
    struct Case { int key; int bar; int wheel; };
    // A key asks for wheel key + offset, and one that is off the generator moves by whole octaves
    // until it lies within 0 to 90. Key 127 with the 1' asks for 127 + 12 = 139 and comes down
    // five octaves to 79; key 0 with the 5 1/3' asks for -17 and goes up two octaves to 7.
    const Case cases[] = {
        { 0, 0, 0 }, { 0, 1, 7 }, { 0, 2, 0 }, { 0, 3, 0 }, { 0, 4, 7 }, { 0, 5, 0 }, { 0, 6, 4 }, { 0, 7, 7 }, { 0, 8, 12 },
        { 127, 0, 79 }, { 127, 1, 86 }, { 127, 2, 79 }, { 127, 3, 79 }, { 127, 4, 86 }, { 127, 5, 79 },
        { 127, 6, 83 }, { 127, 7, 86 }, { 127, 8, 79 },
        // Keys whose wheels all lie on the generator are not folded.
        { 36, 0, 0 }, { 78, 8, 90 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (foldTonewheel (c.key + Tonewheels::drawbarOffset[(size_t) c.bar]), c.wheel)
            << "key " << c.key << " " << footageNames[c.bar];

    // Stands on both sides of each limit: 102 needs one octave down and gives 90, while 103 needs
    // two and gives 79. Likewise -12 goes up one octave to 0 and -13 two to 11.
    struct Edge { int w; int folded; };
    for (const auto& e : { Edge { 90, 90 }, Edge { 91, 79 }, Edge { 102, 90 }, Edge { 103, 79 }, Edge { 0, 0 },
                           Edge { -1, 11 }, Edge { -12, 0 }, Edge { -13, 11 }, Edge { -36, 0 }, Edge { -17, 7 } })
        EXPECT_EQ (foldTonewheel (e.w), e.folded) << e.w;
}

TEST (Organ, EveryKeyAndFootageLandsOnAWheelOfItsPitchClass)
{
    // Percussion and leakage look up wheels through the same fold as the drawbars, so their
    // offsets go through the same check.
    std::vector<int> offsets (Tonewheels::drawbarOffset.begin(), Tonewheels::drawbarOffset.end());
    offsets.insert (offsets.end(), { Tonewheels::percussionSecondOffset, Tonewheels::percussionThirdOffset,
                                     Tonewheels::leakageUpOffset, Tonewheels::leakageDownOffset });
    for (int key = 0; key < 128; ++key)
    {
        for (const int offset : offsets)
        {
            const int w = key + offset;
            const int folded = foldTonewheel (w);
            // The folded number indexes an array of 91 wheels, so a value outside 0 to 90 would
            // read past it.
            ASSERT_GE (folded, 0) << key << " " << offset;
            ASSERT_LE (folded, 90) << key << " " << offset;
            // In C++ the remainder takes the sign of the dividend; adding 12 and reducing again
            // makes a failure print as 0 to 11 semitones off.
            EXPECT_EQ (((folded - w) % 12 + 12) % 12, 0) << "key " << key << " offset " << offset;
            if (w >= 0 && w <= 90)
            {
                EXPECT_EQ (folded, w);
            }
        }
    }
}

TEST (Organ, EachDrawbarAloneSoundsOnePeakAtItsFootage)
{
    // Footage ratios to the 8' pitch, in tempered semitones.
    const double semitones[9] = { -12, 7, 0, 12, 19, 24, 28, 31, 36 };
    struct Case { int key; int bar; double hz; };
    std::vector<Case> cases;
    // Key 69 is 440 Hz at 8', so these run from 220 Hz at 16' to 3520 Hz at 1'.
    for (int b = 0; b < 9; ++b)
        cases.push_back ({ 69, b, 440.0 * std::pow (2.0, semitones[b] / 12.0) });
    cases.push_back ({ 0, 0, noteHz (24) });     // the 16' of key 0 plays the lowest wheel
    // Wheel w sounds the pitch of note w + 24. The 1' of key 127 folds from 139 to wheel 79, hence
    // note 103.
    cases.push_back ({ 127, 8, noteHz (103) });  // the 1' of key 127 repeats the top octave

    for (const auto& c : cases)
    {
        OrganRig rig;
        rig.drawbars (onlyBar (c.bar));
        const auto out = rig.play (c.key, 0.6);
        // Leaves out the first 0.1 s so that the key's attack does not lower the measured level.
        // The 24000 samples after it reach exactly to the end of the 0.6 s rendered.
        const int start = (int) (0.1 * sr), length = (int) (0.5 * sr);
        const double peak = windowedAmplitude (out, c.hz, sr, start, length);
        EXPECT_NEAR (peak, fullScale, fullScale * 0.01) << "key " << c.key << " " << footageNames[c.bar];
        // One component carries all of the signal's power.
        EXPECT_NEAR (rms (out, (size_t) start, (size_t) (start + length)), peak / std::sqrt (2.0), peak * 0.01)
            << "key " << c.key << " " << footageNames[c.bar];
    }
}

TEST (Organ, DrawbarLevelFallsThreeDecibelsPerStep)
{
    struct Case { int setting; double gain; };
    // The gain is 10 to the power (setting - 8) * 3 / 20: setting 7 gives 10^-0.15 = 0.70795 and
    // setting 4 gives 10^-0.6 = 0.25119. Setting 0 leaves that curve, which would give 0.063
    // there, and is silent.
    for (const auto& c : { Case { 8, 1.0 }, Case { 7, 0.70795 }, Case { 4, 0.25119 }, Case { 0, 0.0 } })
    {
        OrganRig rig;
        rig.drawbars (onlyBar (2, c.setting));
        const auto out = rig.play (69, 0.4);
        if (c.setting == 0)
        {
            // Asks for exact zeros, not just a low level, and stops at the first sample that
            // differs.
            for (const float x : out)
                ASSERT_EQ (x, 0.0f);
            continue;
        }
        EXPECT_NEAR (windowedAmplitude (out, 440.0, sr, 4800, 9600), fullScale * c.gain, fullScale * c.gain * 0.01)
            << "setting " << c.setting;
    }
}

TEST (Organ, LeakageSoundsTheEightFootWheelsNeighbours)
{
    OrganRig rig;
    rig.s.org_leak = 1.0f;
    const auto out = rig.play (69, 0.6);
    const int start = (int) (0.1 * sr), length = (int) (0.5 * sr);
    // With the leakage fully up each neighbour sounds at 3 % of a full drawbar, 0.00078. All
    // drawbars are in, so nothing else should be heard.
    const double leak = 0.03 * fullScale;
    const double up = windowedAmplitude (out, noteHz (70), sr, start, length);
    const double down = windowedAmplitude (out, noteHz (68), sr, start, length);
    EXPECT_NEAR (up, leak, leak * 0.01);
    EXPECT_NEAR (down, leak, leak * 0.01);
    // Leakage must bring in the wheels a semitone either side of the 8' wheel and not that wheel
    // itself.
    EXPECT_LT (windowedAmplitude (out, 440.0, sr, start, length), leak * 1.0e-3);
    // Sines of different frequency add by power, and each has half its squared peak, so the total
    // follows from the two measured peaks. A third component would raise it.
    EXPECT_NEAR (rms (out, (size_t) start, (size_t) (start + length)), std::sqrt ((up * up + down * down) / 2.0),
                 leak * 0.01);

    OrganRig dry;
    dry.s.org_leak = 0.0f;
    for (const float x : dry.play (69, 0.2))
        ASSERT_EQ (x, 0.0f);
}

TEST (Organ, PercussionLevelsHarmonicsAndDecayTimes)
{
    // Normal percussion strikes at four full drawbars and lowers the drawbars to 0.708; soft
    // strikes at two and leaves them at full level. The four cases pair these with both harmonics
    // and both decay times without running every combination.
    struct Case { const char* name; bool soft, third, fast; double barGain, percussion, hz, tau; };
    const Case cases[] = {
        { "normal, second, slow", false, false, false, 0.708, 4.0, 880.0, 0.7 },
        { "normal, third, fast", false, true, true, 0.708, 4.0, noteHz (88), 0.18 },
        { "soft, second, fast", true, false, true, 1.0, 2.0, 880.0, 0.18 },
        { "soft, third, slow", true, true, false, 1.0, 2.0, noteHz (88), 0.7 },
    };
    for (const auto& c : cases)
    {
        OrganRig rig;
        // For key 69 these three sound at 220, 659 and 440 Hz. None falls on the second harmonic
        // at 880 Hz or the third at note 88, so the percussion can be measured apart from the
        // drawbars.
        rig.drawbars ({ 8, 8, 8, 0, 0, 0, 0, 0, 0 });
        rig.s.org_perc = true;
        rig.s.org_percsoft = c.soft;
        rig.s.org_perc3 = c.third;
        rig.s.org_percfast = c.fast;
        const auto out = rig.play (69, 0.5);

        const int window = (int) (0.04 * sr);
        EXPECT_NEAR (windowedAmplitude (out, 440.0, sr, (int) (0.1 * sr), window), fullScale * c.barGain,
                     fullScale * c.barGain * 0.01) << c.name;

        // The level follows A * exp (-t / tau), so two readings give tau = (t2 - t1) / ln (a1 /
        // a2). With tau at 0.18 s the second reading is about a quarter of the first, exp (-0.25 /
        // 0.18). The windows are centred on t1 and t2, since the average over a window belongs to
        // its middle.
        const double t1 = 0.1, t2 = 0.35;
        const double a1 = windowedAmplitude (out, c.hz, sr, (int) (t1 * sr) - window / 2, window);
        const double a2 = windowedAmplitude (out, c.hz, sr, (int) (t2 * sr) - window / 2, window);
        const double tau = (t2 - t1) / std::log (a1 / a2);
        EXPECT_NEAR (tau, c.tau, c.tau * 0.05) << c.name;
        // Follows the decay back from t1 to the strike, where the attack would spoil a direct
        // reading.
        const double start = a1 * std::exp (t1 / tau);
        EXPECT_NEAR (start, fullScale * c.percussion, fullScale * c.percussion * 0.05) << c.name;
    }
}

// With every drawbar in at 0 the percussion sounds alone: its level, read back to the key's
// start from the line its logarithm falls along, is four times the key's percussion level, a
// full drawbar's four times over (normal) or twice (soft).
TEST (Organ, PercussionAloneStartsAtFourTimesTheKeysLevel)
{
    // Here start is the level at the strike in full drawbars, so the expected peak is start *
    // 0.026.
    struct Case { const char* name; bool soft, fast; double start; };
    const Case cases[] = {
        { "normal, slow", false, false, 4.0 },
        { "normal, fast", false, true, 4.0 },
        { "soft, slow", true, false, 2.0 },
    };
    for (const auto& c : cases)
    {
        OrganRig rig;
        rig.s.org_perc = true;
        rig.s.org_percsoft = c.soft;
        rig.s.org_percfast = c.fast;
        rig.s.org_perc3 = false;   // the second harmonic, 880 Hz
        const auto out = rig.play (69, 0.4);

        // A least-squares line through the logarithm of 20 ms windows' levels.
        const int window = (int) (0.02 * sr);
        // Running sums for the fit: the count, the times, the log levels, the squared times and
        // the products of time and log level.
        double n = 0.0, st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
        // Begins after 20 ms, clear of the attack, and takes whole windows only: 19 of them fit
        // into the 19200 samples. Fitting them all is what allows a 1 % tolerance where the
        // two-point reading above has 5 %.
        for (int start = (int) (0.02 * sr); start + window <= (int) out.size(); start += window)
        {
            const double t = (start + 0.5 * window) / sr;
            const double l = std::log (windowedAmplitude (out, 880.0, sr, start, window));
            n += 1.0;
            st += t;
            sl += l;
            stt += t * t;
            stl += t * l;
        }
        // The slope is -1 / tau, about -1.43 per second for slow percussion and -5.56 for fast.
        const double slope = (n * stl - st * sl) / (n * stt - st * st);
        // The line's value at time 0 is the logarithm of the level at the strike.
        const double start = std::exp ((sl - slope * st) / n);
        EXPECT_NEAR (start, fullScale * c.start, fullScale * c.start * 0.01) << c.name;
    }
}

TEST (Organ, PercussionSilencesTheOneFootDrawbar)
{
    for (const bool percussion : { false, true })
    {
        OrganRig rig;
        rig.drawbars ({ 0, 0, 0, 0, 0, 0, 0, 0, 8 });
        rig.s.org_perc = percussion;
        // Soft percussion leaves the drawbars at full level, so a missing 1' can only come from
        // its being silenced and not from the normal setting's cut.
        rig.s.org_percsoft = true;
        rig.s.org_perc3 = false;
        const auto out = rig.play (69, 0.3);
        const double oneFoot = windowedAmplitude (out, noteHz (105), sr, 4800, 4800);
        const double struck = windowedAmplitude (out, 880.0, sr, 4800, 4800);
        if (percussion)
        {
            EXPECT_LT (oneFoot, 1.0e-6);
            // The decay setting is left as the engine has it. Even the fast one still has about 2
            // * exp (-0.15 / 0.18) = 0.87 full drawbars in the middle of this window, well above
            // the half asked for.
            EXPECT_GT (struck, 0.5 * fullScale);
        }
        else
        {
            EXPECT_NEAR (oneFoot, fullScale, fullScale * 0.01);
            EXPECT_LT (struck, 1.0e-6);
        }
    }
}

TEST (Organ, ReleasedKeysFallExactlySilentWithinFortyMilliseconds)
{
    // The cases add what could outlast the key's envelope: a long percussion, the click, the
    // scanner's delay and a resonant per-key filter.
    struct Case { const char* name; bool percussion; bool fast; float click; int scanner; int filterMode; };
    const Case cases[] = {
        { "plain", false, false, 0.0f, 0, 0 },
        { "slow percussion", true, false, 0.0f, 0, 0 },
        { "loud click", false, false, 1.0f, 0, 0 },
        { "everything, chorus", true, false, 1.0f, 6, 0 },
        { "everything, vibrato, per-key filter", true, true, 1.0f, 3, 2 },
    };
    for (const auto& c : cases)
    {
        OrganRig rig;
        rig.drawbars ({ 8, 8, 8, 8, 8, 8, 8, 8, 8 });
        rig.s.org_perc = c.percussion;
        rig.s.org_percfast = c.fast;
        rig.s.org_click = c.click;
        rig.s.org_leak = 0.5f;
        rig.s.org_scanner = c.scanner;
        rig.s.sections[EngineSection::organ].fmode = c.filterMode;
        rig.s.sections[EngineSection::organ].res = 0.9f;

        for (const int key : { 36, 60, 64, 67, 96 })
            rig.engine->noteOn (key, 0.9f);
        // Released while click and percussion still sound.
        const auto held = rig.render ((int) (0.005 * sr));
        EXPECT_GT (rms (held), 1.0e-3) << c.name;
        for (const int key : { 36, 60, 64, 67, 96 })
            rig.engine->noteOff (key);

        // A whole second is rendered, far beyond the 40 ms limit, so a tail that comes back late
        // is caught too.
        const auto after = rig.render ((int) (1.0 * sr));
        // Looks for the last sound and not the first zero, because a sum of sines can pass through
        // zero in mid-release. If nothing sounded it stays at -1 and the lower limit below fails.
        int lastSound = -1;
        for (int i = 0; i < (int) after.size(); ++i)
            if (! isExactlyZero (after[(size_t) i]))
                lastSound = i;
        EXPECT_LT (lastSound, (int) (0.04 * sr)) << c.name;
        EXPECT_GT (lastSound, (int) (0.012 * sr)) << c.name << ": the release should still be heard";
        // A silent key could still be taking part in the render, so the envelopes of all keys have
        // to be back at idle as well.
        for (const auto& key : rig.engine->keyVoices)
            EXPECT_EQ (key.organEnvelope.state, Envelope::idle) << c.name;
    }
}

namespace
{
// The organ's dry sum done the plain way: every key looks up every one of its wheels itself,
// sample by sample, key by key. Starts from a copy of an engine's state.
struct ReferenceOrgan
{
    // Copies, not references: the engine and the reference each advance their own envelopes,
    // phases and noise, and comparing them means something only if they start from the same point.
    std::array<KeyVoice, 128> keys;
    std::array<double, 91> phase, increment;
    std::uint32_t random;

    explicit ReferenceOrgan (const Engine& e)
        : keys (e.keyVoices), phase (e.tonewheelPhase), increment (e.tonewheelIncrement), random (e.randomState) {}

    // Renders the drawbars, leakage, percussion and click, with no scanner and no filter. The
    // terms are added in a fixed order because float sums depend on it, and the test compares them
    // bit for bit.
    void render (const EngineSettings& s, float rate, float* out, int n)
    {
        const int bars[9] = { s.org_bar1, s.org_bar2, s.org_bar3, s.org_bar4, s.org_bar5,
                              s.org_bar6, s.org_bar7, s.org_bar8, s.org_bar9 };
        float level[9];
        // Zero has to be singled out, as the formula would give it a small but audible level.
        for (int b = 0; b < 9; ++b)
            level[b] = bars[b] == 0 ? 0.0f : std::pow (10.0f, (float) (bars[b] - 8) * 3.0f / 20.0f);
        // Percussion takes the 1' drawbar away in either setting; the cut to 0.708, about 3 dB,
        // belongs to the normal one alone.
        if (s.org_perc)
        {
            level[8] = 0.0f;
            if (! s.org_percsoft)
                for (auto& l : level)
                    l *= 0.708f;
        }
        // Factor per sample that brings the level down to 1/e after the time constant: 0.7 s is
        // 33600 samples at 48 kHz, and the click's 1.5 ms is 72.
        const float percussionDecay = std::exp (-1.0f / (rate * (s.org_percfast ? 0.18f : 0.7f)));
        const float clickDecay = std::exp (-1.0f / (rate * 0.0015f));
        const float leak = s.org_leak * 0.03f;

        // The keys are chosen once per run, in rising order. A key whose envelope ends within the
        // run stays in the list to its end, and the order decides both the rounding of the sum and
        // which key draws which noise value.
        std::vector<int> collected;
        for (int k = 0; k < 128; ++k)
            if (keys[(size_t) k].organEnvelope.state != 0)
                collected.push_back (k);

        for (int i = 0; i < n; ++i)
        {
            // The wheels turn before they are read, so the first sample already lies one increment
            // on. One subtraction suffices as long as an increment stays below a whole cycle.
            for (auto& p : phase)
            {
                p += increment[(size_t) (&p - phase.data())];
                if (p >= 1.0)
                    p -= 1.0;
            }
            auto wheel = [&] (int w) { return sineAtUnit (phase[(size_t) foldTonewheel (w)]); };
            float sum = 0.0f;
            for (const int k : collected)
            {
                auto& key = keys[(size_t) k];
                float x = 0.0f;
                for (int b = 0; b < 9; ++b)
                    if (level[b] > 0.0f)
                        x += wheel (k + Tonewheels::drawbarOffset[(size_t) b]) * level[b];
                // The 8' wheel is k - 24, so these are its neighbours a semitone up and down.
                x += (wheel (k - 23) + wheel (k - 25)) * leak;
                // Below this level the percussion is neither heard nor decayed any further, so the
                // stored level rests just under the threshold.
                if (key.percussionLevel > 1.0e-4f)
                {
                    // Third harmonic from the wheel of the 2 2/3' drawbar (k - 5), second from
                    // that of the 4' (k - 12).
                    x += wheel (s.org_perc3 ? k - 5 : k - 12) * key.percussionLevel * 4.0f;
                    key.percussionLevel *= percussionDecay;
                }
                // Noise is drawn only while a key's click lasts. From a level of 1 that is about
                // 13.8 ms, 1.5 ms * ln (10000).
                if (key.clickLevel > 1.0e-4f)
                {
                    // A xorshift step on state shared by all keys, so every draw shifts the values
                    // that later keys and samples get.
                    random ^= random << 13;
                    random ^= random >> 17;
                    random ^= random << 5;
                    // Maps the 32-bit value onto -1 to 1.
                    x += (2.0f * (float) random / 4294967296.0f - 1.0f) * key.clickLevel * 6.0f;
                    key.clickLevel *= clickDecay;
                }
                // The envelope covers click and percussion too and moves on once per sample for
                // each listed key, whatever the key is sounding.
                x *= key.organEnvelope.tick();
                sum += x;
            }
            out[i] = sum * 0.026f;
        }
    }
};
} // namespace

TEST (Organ, ScannerOffIsTheDrySumBitForBit)
{
    OrganRig rig;
    rig.drawbars ({ 8, 6, 8, 5, 3, 4, 2, 1, 7 });
    rig.s.org_perc = true;
    rig.s.org_percfast = false;
    rig.s.org_click = 0.9f;
    rig.s.org_leak = 0.7f;
    rig.s.org_scanner = 6;
    for (const int key : { 24, 48, 52, 55, 60, 100, 127 })
        rig.engine->noteOn (key, 1.0f);
    // Three sub-blocks leave the scanner's delay line filled, so the comparison also shows that
    // none of it reaches the dry signal afterwards.
    rig.render ((int) (0.002 * sr));   // the scanner runs, then is switched off
    rig.s.org_scanner = 0;

    // Has to be taken after that render, when phases, envelopes, percussion and noise state have
    // already moved on.
    ReferenceOrgan reference (*rig.engine);
    const float rate = (float) sr;
    float expected[32];
    for (int block = 0; block < 300; ++block)
    {
        if (block == 100)
        {
            rig.engine->noteOff (52);   // a release in the middle of the run
            // The reference has no note handling, so its envelope is released directly, before the
            // same block is rendered on either side.
            reference.keys[52].organEnvelope.release();
        }
        if (block == 150)
        {
            rig.engine->noteOn (72, 1.0f);   // a late key: no percussion, its own click
            // Takes over the freshly struck voice from the engine instead of imitating noteOn. The
            // other voices keep the state the reference worked out by itself.
            reference.keys[72] = rig.engine->keyVoices[72];
        }
        reference.render (rig.s, rate, expected, 32);
        rig.engine->renderOrgan (32);
        const auto& chain = rig.engine->chains[EngineSection::organ];
        for (int i = 0; i < 32; ++i)
        {
            ASSERT_EQ (chain.left[(size_t) i], expected[i]) << "block " << block << " sample " << i;
            ASSERT_EQ (chain.right[(size_t) i], expected[i]);
        }
    }
    // Equal states mean that both sides drew the same noise, even where a draw left no trace in
    // the output.
    EXPECT_EQ (rig.engine->randomState, reference.random);
}

TEST (Organ, ChorusPutsSidebandsAtTheScannerRate)
{
    // The smallest sideband accepted on either side, as a fraction of the carrier; it grows from
    // mode 4 to mode 6.
    struct Case { int mode; double minimumSideband; };
    for (const auto& c : { Case { 0, 0.0 }, Case { 4, 0.05 }, Case { 5, 0.1 }, Case { 6, 0.2 } })
    {
        OrganRig rig;
        rig.drawbars (onlyBar (2));
        rig.s.org_scanner = c.mode;
        const auto out = rig.play (69, 2.5);
        // Two seconds of signal are enough to tell components 3.45 Hz apart.
        const int start = (int) (0.5 * sr), length = (int) (2.0 * sr);
        const double carrier = windowedAmplitude (out, 440.0, sr, start, length);
        const double upper = windowedAmplitude (out, 440.0 + 6.9, sr, start, length) / carrier;
        const double lower = windowedAmplitude (out, 440.0 - 6.9, sr, start, length) / carrier;
        // Halfway between carrier and sideband there should be next to nothing; a level here would
        // mean modulation at another rate or a smeared measurement.
        const double between = windowedAmplitude (out, 440.0 + 3.45, sr, start, length) / carrier;
        if (c.mode == 0)
        {
            EXPECT_LT (upper, 1.0e-4);
            EXPECT_LT (lower, 1.0e-4);
            continue;
        }
        EXPECT_GT (upper, c.minimumSideband) << "mode " << c.mode;
        EXPECT_GT (lower, c.minimumSideband) << "mode " << c.mode;
        EXPECT_LT (between, 0.01) << "mode " << c.mode;
    }
}

TEST (Organ, VibratoModesKeepTheLevel)
{
    auto level = [] (int mode)
    {
        OrganRig rig;
        rig.drawbars ({ 8, 8, 8, 6, 0, 4, 0, 0, 0 });
        rig.s.org_scanner = mode;
        for (const int key : { 48, 55, 64, 72 })
            rig.engine->noteOn (key, 1.0f);
        const auto out = rig.render ((int) (1.2 * sr));
        // Measures one second from 0.2 s on, which ends exactly with the 1.2 s rendered and covers
        // nearly seven turns of the scanner.
        return rms (out, (size_t) (0.2 * sr), (size_t) (0.2 * sr) + (size_t) sr);
    };
    const double dry = level (0);
    // Without this a silent organ would pass, as silence equals silence in each mode.
    ASSERT_GT (dry, 0.01);
    for (const int mode : { 1, 2, 3 })
        EXPECT_NEAR (level (mode), dry, dry * 0.01) << "V" << mode;
}

// The scanner's delay swings from 1.2 ms by its depth at 6.9 Hz, so a key's pitch swings by
// pi * 6.9 Hz * depth either way: 0.25 ms in V1, 0.5 ms in V2, 0.9 ms in V3.
TEST (Organ, VibratoModesSwingThePitchByTheirDepths)
{
    struct Case { int mode; double depthMs; };
    for (const auto& c : { Case { 1, 0.25 }, Case { 2, 0.5 }, Case { 3, 0.9 } })
    {
        OrganRig rig;
        rig.drawbars (onlyBar (2));
        rig.s.org_scanner = c.mode;
        const auto out = rig.play (93, 0.8);   // 1760 Hz
        // The delay moves as a sine over its whole depth, so its amplitude is half the depth and
        // its steepest slope is 2 * pi * 6.9 * depth / 2. That slope is the relative pitch change:
        // 0.0054 in V1 and 0.0195 in V3.
        const double swing = M_PI * 6.9 * c.depthMs * 1.0e-3;
        const auto [up, down] = frequencyDeviation (out, sr, (size_t) (0.1 * sr), 4);
        EXPECT_NEAR (up, swing, 0.05 * swing) << "V" << c.mode;
        EXPECT_NEAR (down, swing, 0.05 * swing) << "V" << c.mode;
    }
}

TEST (Organ, RenderingAllocatesNothing)
{
    OrganRig rig;
    rig.drawbars ({ 8, 8, 8, 8, 8, 8, 8, 8, 8 });
    rig.s.org_perc = true;
    rig.s.org_click = 1.0f;
    rig.s.org_scanner = 6;
    rig.s.sections[EngineSection::organ].fmode = 2;
    // All keys at once with percussion, click, chorus and per-key filters give the render its
    // heaviest load.
    for (int key = 0; key < 128; ++key)
        rig.engine->noteOn (key, 1.0f);
    // Opened after the set-up and the strikes, whose allocations do not count. The first render
    // lies inside, so buffers made on first use would be noticed.
    AllocationCounter::Scope scope;
    for (int block = 0; block < 100; ++block)
        rig.engine->renderOrgan (32);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (Organ, SubBlockLengthsDoNotChangeTheSound)
{
    // Sub-blocks of 32 against runs of other lengths that meet them every 32 samples, where keys
    // are struck and released; a key held throughout keeps the wheels turning sample by sample.
    // (Per-key filters take their cutoff once a run, so they are left out here.)
    struct Case { const char* name; int scanner; };
    const Case cases[] = { { "dry", 0 }, { "chorus", 6 }, { "vibrato", 3 } };
    // The lengths meet the 32-sample grid in three groups: 1 + 7 + 24, 13 + 3 + 16 and 31 + 1. Any
    // change has to keep such groups, or the pieces drift from the points where keys are struck
    // and released.
    const int lengths[] = { 1, 7, 24, 13, 3, 16, 31, 1 };
    for (const auto& c : cases)
    {
        OrganRig whole, pieces;
        for (auto* rig : { &whole, &pieces })
        {
            rig->drawbars ({ 8, 6, 8, 5, 3, 4, 2, 1, 7 });
            rig->s.org_perc = true;
            rig->s.org_click = 0.7f;
            rig->s.org_leak = 0.4f;
            rig->s.org_scanner = c.scanner;
        }
        std::vector<float> a, b;
        auto take = [] (OrganRig& rig, int n, std::vector<float>& out)
        {
            rig.engine->renderOrgan (n);
            const auto& left = rig.engine->chains[EngineSection::organ].left;
            out.insert (out.end(), left.begin(), left.begin() + n);
        };
        // Carries on across blocks, so the pattern of pieces repeats every three blocks.
        int piece = 0;
        for (int block = 0; block < 200; ++block)
        {
            // Both rigs get the same events before either renders the block.
            for (auto* rig : { &whole, &pieces })
            {
                if (block == 0)
                    for (const int key : { 48, 60, 64, 67 })
                        rig->engine->noteOn (key, 0.9f);
                if (block == 63)
                    rig->engine->noteOff (60);
                if (block == 94)
                    rig->engine->noteOn (72, 0.5f);
            }
            take (whole, 32, a);
            // The length just rendered is added to done before piece moves on; the other order
            // would add the next piece's length.
            for (int done = 0; done < 32; done += lengths[(size_t) piece], piece = (piece + 1) % 8)
                take (pieces, lengths[(size_t) piece], b);
        }
        ASSERT_EQ (a.size(), b.size()) << c.name;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ (b[i], a[i]) << c.name << " sample " << i;
        // Guards against two silent signals agreeing.
        EXPECT_GT (rms (a), 1.0e-3) << c.name;
    }
}

TEST (Organ, LaneKernelsMatchThePlainOnesBitForBit)
{
    // A fixed seed makes the inputs, and so any failure, repeatable.
    std::uint32_t seed = 12345;
    auto uniform = [&seed] (float lo, float hi)
    {
        // A linear congruential step that relies on unsigned wrap-around. The upper 24 bits fit a
        // float exactly, which gives a fraction from 0 to just under 1.
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float) (seed >> 8) * (1.0f / 16777216.0f);
    };

    // Wheel turning, each kernel the processor has against the plain one: odd and even counts
    // (every width of a narrow first quad), whole groups and leftovers, every row, some rows or
    // none, block lengths around the four-sample steps; the wheels' own increments (the low ones
    // do not wrap within a sub-block), phases anywhere, some a step short of wrapping.
    struct TurnCase { int count; int n; bool rows; bool some; };
    const TurnCase turns[] = { { 91, 32, true, false }, { 91, 31, true, true }, { 91, 1, true, false }, { 91, 32, false, false },
                               { 91, 32, true, true },  { 16, 5, true, false }, { 17, 4, true, true },  { 3, 7, true, false },
                               { 1, 3, true, false },   { 30, 29, false, false }, { 32, 32, true, true }, { 34, 30, true, false },
                               { 38, 32, true, true },  { 64, 9, true, false },  { 90, 32, true, true }, { 2, 32, true, true } };
    for (const auto kernel : { LaneKernel::sse2, LaneKernel::avx2 })
    {
        if (! Tonewheels::wheelKernelAvailable (kernel))
            continue;   // AVX2 only where the processor has it
        for (const auto& c : turns)
        {
            std::array<double, 91> plainPhase {}, lanePhase {}, increment {};
            std::array<bool, 91> wanted {};
            for (int w = 0; w < c.count; ++w)
            {
                // Semitone steps with up to 10 % of scatter. Wheel 0 turns about 0.02 cycles in 32
                // samples, wheel 90 nearly four.
                increment[(size_t) w] = 0.00068 * std::pow (2.0, (double) w / 12.0) * (double) uniform (0.9f, 1.1f);
                // Every fifth wheel starts half a step below 1, so its very first step wraps to
                // half an increment.
                plainPhase[(size_t) w] = w % 5 == 0 ? 1.0 - increment[(size_t) w] * 0.5 : (double) uniform (0.0f, 0.999f);
                wanted[(size_t) w] = ! c.some || w % 7 == 2 || w % 11 == 0;
            }
            lanePhase = plainPhase;
            // A sine cannot be -7, so a slot written by one kernel and not the other stands out.
            // All 32 slots of a wanted row are compared, also when n is shorter, which catches
            // writes past the run.
            std::vector<float> plainRows ((size_t) c.count * 32, -7.0f), laneRows = plainRows;
            const bool* marks = c.some ? wanted.data() : nullptr;
            Tonewheels::turn (LaneKernel::scalar, plainPhase.data(), increment.data(), c.count, c.n,
                              c.rows ? plainRows.data() : nullptr, 32, marks);
            Tonewheels::turn (kernel, lanePhase.data(), increment.data(), c.count, c.n, c.rows ? laneRows.data() : nullptr, 32, marks);
            const auto where = [&] (int w) { return "kernel " + std::to_string ((int) kernel) + " count " + std::to_string (c.count)
                                                    + " n " + std::to_string (c.n) + " wheel " + std::to_string (w); };
            for (int w = 0; w < c.count; ++w)
            {
                // Phases have to agree for unmarked wheels too: a wheel whose row is not wanted
                // still turns.
                ASSERT_EQ (lanePhase[(size_t) w], plainPhase[(size_t) w]) << where (w);
                for (int i = 0; i < 32 && wanted[(size_t) w]; ++i)
                    ASSERT_EQ (laneRows[(size_t) (w * 32 + i)], plainRows[(size_t) (w * 32 + i)]) << where (w) << " sample " << i;
            }
        }
    }

    // The leap of silent wheels, each kernel against the plain one: whole quads, pairs and single
    // wheels left over, short and long leaps, phases that pass several whole cycles.
    struct LeapCase { int count; int n; };
    // In 100000 samples the lowest wheels pass some 60 to 90 cycles, so a leap has to drop all
    // whole cycles and not just one.
    const LeapCase leaps[] = { { 91, 32 }, { 91, 1 }, { 7, 31 }, { 6, 4096 }, { 5, 1 }, { 1, 32 }, { 4, 100000 } };
    for (const auto& c : leaps)
    {
        std::array<double, 91> plain {}, increment {};
        for (int w = 0; w < c.count; ++w)
        {
            increment[(size_t) w] = 0.00068 * std::pow (2.0, (double) w / 12.0) * (double) uniform (0.9f, 1.1f);
            plain[(size_t) w] = (double) uniform (0.0f, 0.999f);
        }
        const auto start = plain;
        Tonewheels::leap (LaneKernel::scalar, plain.data(), increment.data(), c.count, c.n);
        // Checks the plain result by itself, since the kernels could otherwise agree on a phase
        // outside the cycle.
        for (int w = 0; w < c.count; ++w)
            ASSERT_TRUE (plain[(size_t) w] >= 0.0 && plain[(size_t) w] < 1.0) << "count " << c.count << " wheel " << w;
        for (const auto kernel : { LaneKernel::sse2, LaneKernel::avx2 })
        {
            if (! Tonewheels::wheelKernelAvailable (kernel))
                continue;
            auto lanes = start;
            Tonewheels::leap (kernel, lanes.data(), increment.data(), c.count, c.n);
            for (int w = 0; w < c.count; ++w)
                ASSERT_EQ (lanes[(size_t) w], plain[(size_t) w]) << "kernel " << (int) kernel << " count " << c.count << " wheel " << w;
        }
    }

    // One key's mix: every term on and off, runs of percussion and click ending inside and at the
    // edges of a four-sample step, held and moving envelopes, written and added.
    struct MixCase { int bars; bool leak; int percussion; int click; bool moving; bool accumulate; int n; };
    const MixCase mixes[] = { { 9, true, 32, 32, true, true, 32 },  { 8, true, 17, 3, false, true, 32 },
                              { 1, false, 0, 0, false, false, 32 }, { 0, true, 4, 5, true, false, 32 },
                              { 5, false, 1, 0, true, true, 13 },   { 9, true, 31, 30, false, false, 31 },
                              { 3, true, 2, 2, true, true, 3 } };
    for (const auto& c : mixes)
    {
        // Rows 0 to 8 feed the drawbars, 9 and 10 the leakage, 11 and 12 the percussion, 13 the
        // click and 14 the moving gain; row 15 is what the output holds beforehand. The mix keeps
        // pointers into them, so they have to outlive it.
        std::array<std::array<float, 32>, 16> row;
        for (auto& r : row)
            for (auto& x : r)
                x = uniform (-1.0f, 1.0f);
        Tonewheels::KeyMix mix;
        mix.numBars = c.bars;
        for (int b = 0; b < c.bars; ++b)
        {
            mix.bar[(size_t) b] = row[(size_t) b].data();
            mix.barLevel[(size_t) b] = uniform (0.1f, 1.0f);
        }
        if (c.leak)
        {
            mix.leakUp = row[9].data();
            mix.leakDown = row[10].data();
            mix.leak = 0.021f;
        }
        mix.percussionSine = row[11].data();
        mix.percussionLevel = row[12].data();
        mix.percussionLength = c.percussion;
        mix.click = row[13].data();
        mix.clickLength = c.click;
        mix.gain = c.moving ? row[14].data() : nullptr;
        mix.constantGain = 0.83f;

        // Both outputs start from the same random content, so adding to it and overwriting it can
        // be told apart, and samples beyond n have to come out alike.
        std::array<float, 32> plain = row[15], lanes = row[15];
        Tonewheels::mixKey (mix, plain.data(), c.n, c.accumulate, false);
        Tonewheels::mixKey (mix, lanes.data(), c.n, c.accumulate, true);
        for (size_t i = 0; i < 32; ++i)
            ASSERT_EQ (lanes[i], plain[i]) << "bars " << c.bars << " percussion " << c.percussion << " sample " << i;
    }

    // The scanner's line: delays within reach (read four at a time after the whole run went in),
    // ones reaching back a sample or less, or nearly the whole line (sample by sample), write
    // positions about to wrap, a read between the line's last sample and its first, short runs.
    struct ScanCase { int capacity; int start; float lo, hi; int n; };
    // The range 57.6 to 100.8 is 1.2 to 2.1 ms at 48 kHz, the sweep of the deepest vibrato.
    // Starting at 280 of 292, the writes wrap after 12 samples; starting at 291, after one.
    const ScanCase scans[] = { { 292, 0, 57.6f, 100.8f, 32 }, { 292, 280, 57.6f, 100.8f, 32 }, { 292, 291, 1.5f, 260.0f, 32 },
                               { 40, 35, 1.01f, 8.0f, 31 },   { 292, 100, 0.2f, 3.0f, 32 },    { 292, 5, 250.0f, 291.0f, 32 },
                               { 52, 50, 9.6f, 16.8f, 5 },    { 292, 17, 57.6f, 100.8f, 1 },  { 292, 0, 1.2f, 1.8f, 32 } };
    for (const auto& c : scans)
    {
        DelayLine plainLine;
        plainLine.resize (c.capacity);
        for (auto& x : plainLine.buffer)
            x = uniform (-1.0f, 1.0f);
        plainLine.writeIndex = c.start;
        // Copied before either scan, because scanning writes into the line and moves its position.
        DelayLine laneLine = plainLine;
        std::array<float, 32> in, delay, plain {}, lanes {};
        for (int i = 0; i < 32; ++i)
        {
            in[(size_t) i] = uniform (-1.0f, 1.0f);
            delay[(size_t) i] = uniform (c.lo, c.hi);
        }
        Tonewheels::scan (plainLine, in.data(), delay.data(), plain.data(), c.n, false);
        Tonewheels::scan (laneLine, in.data(), delay.data(), lanes.data(), c.n, true);
        for (size_t i = 0; i < 32; ++i)
            ASSERT_EQ (lanes[i], plain[i]) << "capacity " << c.capacity << " start " << c.start << " sample " << i;
        // Equal output is not enough: the next run reads this line, so its contents and write
        // position have to match as well.
        EXPECT_EQ (laneLine.writeIndex, plainLine.writeIndex);
        EXPECT_EQ (laneLine.buffer, plainLine.buffer);
    }
}
