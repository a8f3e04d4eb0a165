/*
 * Drives a synthesizer engine through note, pedal, mode and render calls, then reads its public
 * state and its output samples to check them. Small helpers reduce a key's active flags and
 * envelope state to one Voice value, so that organ, strings and synth can be compared in the same
 * words. Tests of voice handling share a fixture with all sections open to all keys; tests of
 * levels and sends share a second one that leaves a single organ section sounding. Events change
 * the engine at once, while envelopes, LFO phases and meters move only as samples are rendered, so
 * the number of samples between two events is part of each test. Both fixtures build a new engine
 * in SetUp, and many tests call it again to start each table row from the same state.
 */
#include "engine/Engine.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{
// The value inconsistent stands for an active flag and an envelope that contradict each other, for
// example a key marked active whose envelope is already releasing. No test expects it, so it shows
// up as a mismatch.
enum class Voice { silent, held, sustained, releasing, inconsistent };

// Gives the state as a word, so that a failed comparison prints "held" against "releasing" rather
// than two numbers. The inconsistent case breaks out to the final return, which also serves a
// value outside the enum.
const char* describe (Voice v)
{
    switch (v)
    {
        case Voice::silent:    return "silent";
        case Voice::held:      return "held";
        case Voice::sustained: return "sustained";
        case Voice::releasing: return "releasing";
        case Voice::inconsistent: break;
    }
    return "inconsistent";
}

bool sounding (const Envelope& e) { return e.state != Envelope::idle; }
bool releasing (const Envelope& e) { return e.state == Envelope::releasing; }
// Covers each state between the start of a note and its release, so attack and sustaining both
// count as open.
bool open (const Envelope& e) { return sounding (e) && ! releasing (e); }

// Never answers sustained: the pedal does not hold organ voices, so an active organ key must have
// an open envelope. An inactive key may still be releasing, but an envelope that is open without
// the active flag is inconsistent.
Voice organVoice (const Engine& engine, int note)
{
    const auto& key = engine.keyVoices[(size_t) note];
    if (key.organActive)
        return open (key.organEnvelope) ? Voice::held : Voice::inconsistent;
    return releasing (key.organEnvelope) ? Voice::releasing : sounding (key.organEnvelope) ? Voice::inconsistent : Voice::silent;
}

// The active flag stays set while the pedal holds a key that has gone up, and stringsSustained
// tells that case from a key still down. Both need an open envelope.
Voice stringsVoice (const Engine& engine, int note)
{
    const auto& key = engine.keyVoices[(size_t) note];
    if (key.stringsActive)
        return ! open (key.stringsEnvelope) ? Voice::inconsistent : key.stringsSustained ? Voice::sustained : Voice::held;
    return releasing (key.stringsEnvelope) ? Voice::releasing : sounding (key.stringsEnvelope) ? Voice::inconsistent : Voice::silent;
}

// Synth voices come from a shared pool, so the note has to be searched for. A finished voice can
// still carry its old note number, hence the test of active first. Silent is also the answer for a
// key that is down but whose voice was taken by another note.
Voice synthVoice (const Engine& engine, int note)
{
    for (const auto& voice : engine.synthVoices)
    {
        if (! voice.active || voice.note != note)
            continue;
        if (! voice.gate)
            return releasing (voice.ampEnvelope) ? Voice::releasing : Voice::inconsistent;
        if (! open (voice.ampEnvelope))
            return Voice::inconsistent;
        return voice.sustained ? Voice::sustained : Voice::held;
    }
    return Voice::silent;
}

bool noKeyHeld (const Engine& engine)
{
    for (const auto& word : engine.heldKeys)
        if (word.load() != 0)
            return false;
    return true;
}

// The paraphonic envelope of a section is open exactly while keys hold it.
void expectParaphonicEnvelopesFollowTheirCounts (const Engine& engine, const char* context)
{
    for (int s = 0; s < 3; ++s)
    {
        const auto& chain = engine.chains[(size_t) s];
        EXPECT_GE (chain.paraHeldKeys, 0) << context << " section " << s;
        // The equality works both ways: an envelope left open at count 0 fails just as one closed
        // at count 1 does.
        EXPECT_EQ (open (chain.paraEnvelope), chain.paraHeldKeys > 0) << context << " section " << s
                                                                      << " count " << chain.paraHeldKeys;
    }
}

// xorshift32 run backwards: the state whose next draw is `draw`.
std::uint32_t stateBefore (std::uint32_t draw)
{
    // Inverts y = x ^ (x << shift). The lowest shift bits of y are already those of x, and each
    // pass makes the next shift bits right. With a shift of 5 the loop runs 7 times, more than
    // enough for 32 bits; with 13 it runs 3 times.
    auto undoLeft = [] (std::uint32_t y, int shift)
    {
        std::uint32_t x = y;
        for (int i = 0; i < 32 / shift + 1; ++i)
            x = y ^ (x << shift);
        return x;
    };
    // The mirror image for a right shift: here the top bits are right from the start and
    // correctness spreads downwards. A shift of 17 takes 2 passes.
    auto undoRight = [] (std::uint32_t y, int shift)
    {
        std::uint32_t x = y;
        for (int i = 0; i < 32 / shift + 1; ++i)
            x = y ^ (x >> shift);
        return x;
    };
    // The generator shifts left by 13, right by 17, then left by 5, so the steps are undone from
    // the last to the first.
    return undoLeft (undoRight (undoLeft (draw, 5), 17), 13);
}
} // namespace

// A prepared engine in which every section takes every key, all three in PARA mode.
class EngineVoices : public ::testing::Test
{
protected:
    // Also called by hand inside tests to get a fresh engine. It destroys the previous one, so
    // references into the old settings, keys or voices must be taken again afterwards.
    void SetUp() override
    {
        engine = std::make_unique<Engine>();
        engine->prepare (48000.0, 512);
        for (auto& section : engine->settings.sections)
        {
            section.lo = 0;
            section.hi = 127;
            section.fmode = 1;
        }
    }

    // Advances the engine by n samples and discards the sound. Long stretches are cut to the
    // buffer size: 48000 samples become eleven calls of 4096 and one of 2944.
    void render (int n = 64)
    {
        while (n > 0)
        {
            const int c = std::min (n, (int) left.size());
            engine->render (left.data(), right.data(), c);
            n -= c;
        }
    }

    // Changes the settings alone and sends no event, so keys already sounding keep whatever count
    // they took when they started.
    void setModes (int mode)
    {
        for (auto& section : engine->settings.sections)
            section.fmode = mode;
    }

    std::unique_ptr<Engine> engine;
    // Tests that call engine->render themselves write here too, so a single call must not exceed
    // 4096 samples.
    std::array<float, 4096> left {}, right {};
};

TEST_F (EngineVoices, EventSequencesLeaveTheVoicesInTheirStates)
{
    struct Step
    {
        enum Kind { on, off, pedalDown, pedalUp, allOff, mode } kind;
        int value = 60;   // note, or the filter mode of every section
    };
    using S = Step;
    using V = Voice;
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // The note whose three voices are compared at the end. The counts below cover whole
        // sections, so they include other keys as well.
        int probe;
        Voice organ, strings, synth;
        // In section order: organ, strings, synth.
        std::array<int, 3> paraCounts;
    };

    // In the first row each section counts key 60 once; at key up the organ gives its count back
    // while the pedal keeps the other two, hence 0, 1, 1. The last two rows show that a count
    // belongs to the key that took it: key 60 started in mode 1 returns its count even though it
    // goes up in mode 2, and key 60 started in mode 2 took none, so its key up in mode 1 must
    // leave the count of key 64 at 1.
    const Case cases[] = {
        { "KeyUpWithPedalReleasesOnlyTheOrgan", { { S::on }, { S::pedalDown }, { S::off } }, 60,
          V::releasing, V::sustained, V::sustained, { 0, 1, 1 } },
        { "PedalUpReleasesSustainedKeys", { { S::on }, { S::pedalDown }, { S::off }, { S::pedalUp } }, 60,
          V::releasing, V::releasing, V::releasing, { 0, 0, 0 } },
        { "SustainedKeyStruckAgainSurvivesPedalUp",
          { { S::pedalDown }, { S::on }, { S::off }, { S::on }, { S::pedalUp } }, 60,
          V::held, V::held, V::held, { 1, 1, 1 } },
        { "KeyStruckAgainUnderPedalIsCountedOnce",
          { { S::pedalDown }, { S::on }, { S::off }, { S::on }, { S::off }, { S::pedalUp } }, 60,
          V::releasing, V::releasing, V::releasing, { 0, 0, 0 } },
        { "RepeatedNoteOnHoldsOneCount", { { S::on }, { S::on }, { S::on }, { S::off } }, 60,
          V::releasing, V::releasing, V::releasing, { 0, 0, 0 } },
        { "PedalUpWhileKeyDownKeepsItSounding", { { S::pedalDown }, { S::on }, { S::pedalUp } }, 60,
          V::held, V::held, V::held, { 1, 1, 1 } },
        { "KeyUpWithoutPedalReleasesEverySection", { { S::on }, { S::off } }, 60,
          V::releasing, V::releasing, V::releasing, { 0, 0, 0 } },
        { "AllNotesOffReleasesThroughThePedal", { { S::on }, { S::pedalDown }, { S::on, 62 }, { S::off, 62 }, { S::allOff } }, 62,
          V::releasing, V::releasing, V::releasing, { 0, 0, 0 } },
        { "PedalUpAfterAllNotesOffSparesNewKeys",
          { { S::pedalDown }, { S::on }, { S::off }, { S::allOff }, { S::on, 62 }, { S::pedalUp } }, 62,
          V::held, V::held, V::held, { 1, 1, 1 } },
        { "ModeLeftWhileHeldStillGivesItsCountBack", { { S::on }, { S::mode, 2 }, { S::off }, { S::mode, 1 } }, 60,
          V::releasing, V::releasing, V::releasing, { 0, 0, 0 } },
        { "KeyStartedOutsideParaTakesNoOtherKeysCount",
          { { S::on, 64 }, { S::mode, 2 }, { S::on }, { S::mode, 1 }, { S::off } }, 64,
          V::held, V::held, V::held, { 1, 1, 1 } },
    };

    for (const auto& c : cases)
    {
        // Each row needs an engine without keys, pedal or mode changes left by the row before.
        SetUp();
        for (const auto& step : c.steps)
        {
            switch (step.kind)
            {
                case S::on:        engine->noteOn (step.value, 0.8f); break;
                case S::off:       engine->noteOff (step.value); break;
                case S::pedalDown: engine->setSustain (true); break;
                case S::pedalUp:   engine->setSustain (false); break;
                case S::allOff:    engine->allNotesOff(); break;
                case S::mode:      setModes (step.value); break;
            }
            // 64 samples are about 1.3 ms: enough for the envelopes to move, yet short enough that
            // a released voice is still releasing when it is probed.
            render();
        }

        EXPECT_STREQ (describe (organVoice (*engine, c.probe)), describe (c.organ)) << c.name;
        EXPECT_STREQ (describe (stringsVoice (*engine, c.probe)), describe (c.strings)) << c.name;
        EXPECT_STREQ (describe (synthVoice (*engine, c.probe)), describe (c.synth)) << c.name;
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ (engine->chains[(size_t) s].paraHeldKeys, c.paraCounts[(size_t) s]) << c.name << " section " << s;
        expectParaphonicEnvelopesFollowTheirCounts (*engine, c.name);
    }
}

TEST_F (EngineVoices, AllNotesOffReleasesWithoutCuttingAndClearsTheBooks)
{
    // With the pedal down, allNotesOff has to overrule it, for keys still down and for key 52,
    // which only the pedal holds.
    engine->setSustain (true);
    for (int note : { 40, 52, 64, 76 })
        engine->noteOn (note, 1.0f);
    // Lifts the envelopes off zero, without which the checks for a value above zero below could
    // not tell a release from a cut.
    render (256);
    engine->noteOff (52);   // sustained by the pedal (its organ voice releases at once)

    engine->allNotesOff();
    render (64);

    // The pedal state is cleared too, so notes played afterwards are not sustained until the pedal
    // goes down again.
    EXPECT_FALSE (engine->sustainHeld);
    EXPECT_TRUE (noKeyHeld (*engine));
    EXPECT_EQ (engine->organHeldKeys, 0);
    EXPECT_EQ (engine->stringsHeldKeys, 0);
    for (const auto& chain : engine->chains)
        EXPECT_EQ (chain.paraHeldKeys, 0);

    for (int note : { 40, 52, 64, 76 })
    {
        const auto& key = engine->keyVoices[(size_t) note];
        // A voice that was cut would be idle or at zero. Releasing with a level left means it
        // fades out from where it stood.
        EXPECT_TRUE (releasing (key.organEnvelope) && key.organEnvelope.value > 0.0f) << note;
        EXPECT_TRUE (releasing (key.stringsEnvelope) && key.stringsEnvelope.value > 0.0f) << note;
        EXPECT_EQ (synthVoice (*engine, note), Voice::releasing) << note;
    }
    for (const auto& voice : engine->synthVoices)
        if (voice.active)
        {
            EXPECT_GT (voice.ampEnvelope.value, 0.0f);
        }
}

TEST_F (EngineVoices, RepeatedNoteOnRestartsTheSynthVoiceButNotTheKeyVoices)
{
    engine->noteOn (60, 0.8f);
    // 0.1 s takes the organ envelope to its sustain and the synth envelope out of its attack. An
    // attack seen after the second strike can then come only from a restart.
    render (4800);
    // A copy, because the same key is read again after the second strike and has to be compared
    // with its earlier values.
    const auto key = engine->keyVoices[60];
    ASSERT_EQ (key.organEnvelope.state, Envelope::sustaining);
    // The search relies on the note-on above having put note 60 into a voice; that is what ends
    // the loop.
    int voiceIndex = 0;
    while (engine->synthVoices[(size_t) voiceIndex].note != 60)
        ++voiceIndex;
    ASSERT_NE (engine->synthVoices[(size_t) voiceIndex].ampEnvelope.state, Envelope::attack);
    const auto order = engine->synthVoices[(size_t) voiceIndex].startOrder;

    engine->noteOn (60, 0.3f);

    const auto& again = engine->keyVoices[60];
    EXPECT_EQ (again.organEnvelope.state, Envelope::sustaining);
    EXPECT_EQ (again.stringsDetune, key.stringsDetune);   // drawn afresh only when a voice starts
    // The organ and strings keep the velocity of the first strike, 0.8, while the synth voice
    // below takes the new one, 0.3.
    EXPECT_EQ (again.velocity, key.velocity);
    // The key was struck twice but is one key, so one key up must be enough to bring this back to
    // 0.
    EXPECT_EQ (engine->organHeldKeys, 1);
    EXPECT_EQ (engine->stringsHeldKeys, 1);

    const auto& voice = engine->synthVoices[(size_t) voiceIndex];
    // Exactly one start was recorded, in the same voice, so the strike neither started a second
    // voice nor restarted this one twice.
    EXPECT_EQ (voice.startOrder, order + 1);
    EXPECT_EQ (voice.ampEnvelope.state, Envelope::attack);
    EXPECT_EQ (voice.velocity, 0.3f);
    int activeVoices = 0;
    for (const auto& v : engine->synthVoices)
        activeVoices += v.active ? 1 : 0;
    EXPECT_EQ (activeVoices, 1);
}

TEST_F (EngineVoices, OrganPercussionArmsOnlyWithinTheFirstKeysWindow)
{
    // The level is what a first key gets at the moment it is struck: 1.0 normally, 0.5 with the
    // soft setting.
    struct Case { bool soft; float level; };
    for (const auto& c : { Case { false, 1.0f }, Case { true, 0.5f } })
    {
        SetUp();
        engine->settings.org_perc = true;
        engine->settings.org_percsoft = c.soft;
        for (int note : { 60, 64, 67 })   // a chord within 30 ms
        {
            engine->noteOn (note, 1.0f);
            render (256);
        }
        // Together with the three stretches of 256 this makes 2816 samples, about 59 ms after the
        // first key, so the window has closed while the chord is still held.
        render (2048);
        engine->noteOn (72, 1.0f);   // a legato key after the window

        // Compared with zero only, since the level of these keys has had time to decay since they
        // were struck.
        for (int note : { 60, 64, 67 })
            EXPECT_EQ (engine->keyVoices[(size_t) note].percussionLevel > 0.0f, true) << note;
        EXPECT_EQ (engine->keyVoices[72].percussionLevel, 0.0f);

        // With all four keys up the next one counts as a first key. Nothing is rendered in
        // between, so it is the lack of held keys that arms the percussion again, not the passing
        // of time.
        for (int note : { 60, 64, 67, 72 })
            engine->noteOff (note);
        engine->noteOn (48, 1.0f);   // a first key again
        // An exact comparison works here because no sample has been rendered since the strike.
        EXPECT_EQ (engine->keyVoices[48].percussionLevel, c.level);
    }
}

TEST_F (EngineVoices, SuccessiveSynthVoicesAlternatePan)
{
    engine->settings.syn_spread = 0.4f;
    // The first voice goes to the negative side and the sign flips with each start. The notes
    // differ, so no call reuses an earlier voice.
    const float expected[] = { -0.4f, 0.4f, -0.4f };
    int note = 60;
    for (float pan : expected)
    {
        const int v = engine->allocateSynthVoice (note++, 1.0f);
        EXPECT_FLOAT_EQ (engine->synthVoices[(size_t) v].pan, pan);
    }
}

TEST_F (EngineVoices, GlideStartsFromTheLastNoteStarted)
{
    engine->settings.syn_glide = 0.5f;
    // Nothing is rendered before the checks, so pitch still holds the starting point of the glide
    // and targetPitch its end. On a new engine that starting point is note 60.
    const int first = engine->allocateSynthVoice (67, 1.0f);
    EXPECT_EQ (engine->synthVoices[(size_t) first].pitch, 60.0f);   // nothing played yet
    EXPECT_EQ (engine->synthVoices[(size_t) first].targetPitch, 67.0f);

    engine->noteOff (67);
    render (48000);   // long released
    // The start is 67 although that voice ended long ago: the glide follows the last note started,
    // not a note still sounding.
    const int second = engine->allocateSynthVoice (70, 1.0f);
    EXPECT_EQ (engine->synthVoices[(size_t) second].pitch, 67.0f);

    engine->settings.syn_glide = 0.0f;
    // With a glide time of 0 the voice starts on its own pitch, not on the 70 played before it.
    const int third = engine->allocateSynthVoice (50, 1.0f);
    EXPECT_EQ (engine->synthVoices[(size_t) third].pitch, 50.0f);
}

TEST_F (EngineVoices, SeventeenthNoteStealsTheOldestVoiceKeepingItsState)
{
    // Sixteen notes, 40 to 55, fill the pool. Rendering between them gives each envelope a level
    // above zero before the steal.
    for (int note = 40; note < 56; ++note)
    {
        engine->noteOn (note, 1.0f);
        render (64);
    }
    int oldest = -1;
    for (int v = 0; v < Engine::numSynthVoices; ++v)
        if (engine->synthVoices[(size_t) v].note == 40)
            oldest = v;
    ASSERT_GE (oldest, 0);
    // A copy again, since the voice is about to be overwritten by the new note.
    const auto before = engine->synthVoices[(size_t) oldest];
    ASSERT_GT (before.ampEnvelope.value, 0.0f);

    engine->noteOn (56, 1.0f);

    const auto& stolen = engine->synthVoices[(size_t) oldest];
    EXPECT_EQ (stolen.note, 56);
    // Level and oscillator phase carry on, so the stolen voice does not jump to zero or to another
    // point of its waveform when the new note takes over.
    EXPECT_EQ (stolen.ampEnvelope.value, before.ampEnvelope.value);   // restarts from where it was
    EXPECT_EQ (stolen.ampEnvelope.state, Envelope::attack);
    EXPECT_EQ (stolen.osc1Phase, before.osc1Phase);
    EXPECT_EQ (synthVoice (*engine, 40), Voice::silent);
    // The steal gives back the count of note 40 and takes one for note 56: 16 - 1 + 1 = 16.
    EXPECT_EQ (engine->chains[2].paraHeldKeys, 16);   // one count per voice

    // Seventeen keys go up against sixteen counts. Key 40 lost its voice and its count to the
    // steal, so its key up must subtract nothing, or the total would end at -1.
    for (int note = 40; note <= 56; ++note)
        engine->noteOff (note);
    EXPECT_EQ (engine->chains[2].paraHeldKeys, 0);
    expectParaphonicEnvelopesFollowTheirCounts (*engine, "after the stolen voice's key went up");
}

TEST_F (EngineVoices, SameNoteReusesItsVoiceAndIdleStartsGetNewPhases)
{
    const int first = engine->allocateSynthVoice (60, 1.0f);
    // Held as a copy, so the phases of the first start are still there to compare after the voice
    // has been reused and freed.
    const auto phases = engine->synthVoices[(size_t) first].osc1Phase;
    for (float p : phases)
    {
        EXPECT_GE (p, 0.0f);
        EXPECT_LT (p, 1.0f);
    }
    EXPECT_EQ (engine->synthVoices[(size_t) first].osc2Phase, 0.0f);
    EXPECT_EQ (engine->synthVoices[(size_t) first].subPhase, 0.0f);

    engine->noteOff (60);
    // About 5 ms, too short for the release to end, so the note still owns its voice.
    render (256);
    const int reused = engine->allocateSynthVoice (60, 1.0f);   // while it still releases
    EXPECT_EQ (reused, first);

    engine->noteOff (60);
    render (96000);   // the release ends, the voice is free
    // Must hold before going on: the checks below concern a start from an idle voice, and one
    // still sounding would keep its level.
    ASSERT_FALSE (engine->synthVoices[(size_t) first].active);

    const int fresh = engine->allocateSynthVoice (60, 1.0f);
    EXPECT_EQ (engine->synthVoices[(size_t) fresh].ampEnvelope.value, 0.0f);
    // The arrays differ as soon as one element does, so it is enough that some oscillator phase
    // was drawn anew.
    EXPECT_NE (engine->synthVoices[(size_t) fresh].osc1Phase, phases);
}

TEST_F (EngineVoices, RandomDrawsStayBelowOne)
{
    // These values sit around the rounding limit of float, whose steps just below 2^32 are 256
    // wide. 0xffffffff and 0xffffff80 round up to 2^32, which scaled by 2^-32 would give exactly
    // 1.0; 0xffffff7f rounds down to 2^32 - 256, and 0xfffffe00 is exact. Draw 1 covers the low
    // end.
    for (std::uint32_t draw : { 0xffffffffu, 0xffffff80u, 0xffffff7fu, 0xfffffe00u, 1u })
    {
        engine->randomState = stateBefore (draw);
        const auto probe = engine->randomState;
        // Checks the backwards step as well as the generator. The call advances the state, which
        // is why the saved one is put back before randomUnit.
        ASSERT_EQ (engine->nextRandom(), draw);
        engine->randomState = probe;
        const float u = engine->randomUnit();
        EXPECT_GE (u, 0.0f) << draw;
        EXPECT_LT (u, 1.0f) << draw;
    }

    // The largest draw as a voice's start phase still lies inside the cycle.
    engine->randomState = stateBefore (0xffffffffu);
    const int v = engine->allocateSynthVoice (60, 1.0f);
    EXPECT_LT (engine->synthVoices[(size_t) v].osc1Phase[0], 1.0f);
}

TEST_F (EngineVoices, NotesOutsideTheKeyboardAreIgnored)
{
    // Values just outside 0 to 127 and far from it, on both sides. Keys are looked up by note
    // number, so none of these may reach the arrays.
    for (int note : { -1, -200, 128, 1000 })
    {
        engine->noteOn (note, 1.0f);
        engine->noteOff (note);
        engine->releaseKey (note);
    }
    EXPECT_TRUE (noKeyHeld (*engine));
    EXPECT_EQ (engine->organHeldKeys, 0);
    // No synth voice was started either, not even one released again at once.
    EXPECT_EQ (engine->voiceCounter, 0u);
}

TEST_F (EngineVoices, RandomStreamsNeverLeakACount)
{
    for (std::uint32_t seed = 1; seed <= 6; ++seed)
    {
        SetUp();
        // Taken after SetUp, which has just replaced the engine these settings belong to.
        auto& sections = engine->settings.sections;
        // The ranges overlap only in part: key 40 plays organ and synth, key 90 strings and synth.
        // Notes are drawn from 25 to 105, so some keys belong to no section at all.
        sections[0].lo = 30;
        sections[0].hi = 80;
        sections[1].lo = 50;
        sections[1].hi = 100;
        sections[2].lo = 30;
        sections[2].hi = 100;

        // A fixed seed makes a failing stream repeatable with the same standard library. The
        // distributions may map the same numbers differently in another one.
        std::mt19937 random (seed);
        // The test's own record of which keys are down. Being a set, it holds a re-struck key
        // once, as the engine must count it.
        std::set<int> down;
        bool pedal = false;
        size_t mostDown = 0;
        auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); };
        // Needs at least one key in the set; both callers check that first.
        auto anyDown = [&] { return *std::next (down.begin(), pick (0, (int) down.size() - 1)); };

        for (int step = 0; step < 6000; ++step)
        {
            // Phases that pile keys up (well past sixteen) alternate with phases that drain them.
            const int ons = (step / 300) % 2 == 0 ? 560 : 220;
            // One number out of 1000 picks the action. While keys pile up, 560 of them strike and
            // 200 lift; while they drain, 220 strike and 540 lift. The rest is the same in both
            // phases: 100 for the pedal, 60 for a mode change, 5 for all notes off and 75 for
            // rendering.
            const int what = pick (0, 999);
            if (what < ons)
            {
                // Mostly new keys, often one already down (a re-strike), so that far more than
                // sixteen synth notes are held at times.
                const int note = (! down.empty() && what < 100) ? anyDown() : pick (25, 105);
                engine->noteOn (note, (float) pick (1, 127) / 127.0f);
                down.insert (note);
                mostDown = std::max (mostDown, down.size());
            }
            else if (what < 760)
            {
                if (! down.empty())
                {
                    const int note = anyDown();
                    engine->noteOff (note);
                    down.erase (note);
                }
            }
            else if (what < 860)
            {
                // The new position may equal the old one, so repeated pedal messages are part of
                // the stream.
                pedal = pick (0, 1) == 1;
                engine->setSustain (pedal);
            }
            else if (what < 920)
                sections[(size_t) pick (0, 2)].fmode = pick (0, 2);
            else if (what < 925)
            {
                // The engine drops the pedal as well, so the record follows. The keys stay in the
                // set on purpose: a player's fingers are still on them, and their later key ups
                // must not take a count away a second time.
                engine->allNotesOff();
                pedal = false;
            }
            else
                render (pick (1, 200));

            ASSERT_GE (engine->organHeldKeys, 0);
            ASSERT_GE (engine->stringsHeldKeys, 0);
            for (const auto& chain : engine->chains)
                ASSERT_GE (chain.paraHeldKeys, 0);
            expectParaphonicEnvelopesFollowTheirCounts (*engine, "during the stream");
            // Checked in this direction only. After all notes off the set can still hold keys
            // while the counts are rightly 0, so a non-empty set says nothing about them.
            if (down.empty() && ! pedal)   // nothing holds anything
            {
                EXPECT_EQ (engine->organHeldKeys, 0);
                EXPECT_EQ (engine->stringsHeldKeys, 0);
                for (const auto& chain : engine->chains)
                    EXPECT_EQ (chain.paraHeldKeys, 0);
            }
            // Turns a failed EXPECT from this step, including one inside the helper, into a stop
            // that names the seed and step, instead of thousands of follow-on failures.
            if (HasFailure())
                FAIL() << "seed " << seed << " step " << step;
        }

        // Guards the test itself: unless more than sixteen keys were down at some time, the stream
        // would not have put the stealing of voices to the test.
        EXPECT_GT (mostDown, 16u) << "seed " << seed << " never stole a voice";

        for (int note : down)
            engine->noteOff (note);
        // Comes after the key ups, so notes that the pedal caught in the loop above are let go
        // here and the counts can reach 0.
        engine->setSustain (false);

        EXPECT_EQ (engine->organHeldKeys, 0) << seed;
        EXPECT_EQ (engine->stringsHeldKeys, 0) << seed;
        for (int s = 0; s < 3; ++s)
        {
            EXPECT_EQ (engine->chains[(size_t) s].paraHeldKeys, 0) << seed << " section " << s;
            EXPECT_FALSE (open (engine->chains[(size_t) s].paraEnvelope)) << seed << " section " << s;
        }
        EXPECT_TRUE (noKeyHeld (*engine));

        // Counts drop at once, but voices fall silent only when their release has run out. Five
        // seconds leave time for that.
        render (5 * 48000);
        for (int note = 0; note < 128; ++note)
        {
            EXPECT_EQ (organVoice (*engine, note), Voice::silent) << note;
            EXPECT_EQ (stringsVoice (*engine, note), Voice::silent) << note;
        }
        for (const auto& voice : engine->synthVoices)
            EXPECT_FALSE (voice.active);
    }
}

TEST_F (EngineVoices, PrepareSilencesEveryVoiceAndKeepsTheRest)
{
    engine->settings.syn_glide = 0.2f;
    engine->setSustain (true);
    for (int note : { 48, 60, 72 })
        engine->noteOn (note, 1.0f);
    engine->noteOff (60);
    // Moves the LFO and tonewheel phases away from their starting values, so that keeping them can
    // be told from resetting them.
    render (1000);
    // Set after rendering, because render updates the meters itself.
    engine->peakLeft = 0.5f;

    const auto voiceCounter = engine->voiceCounter;
    const auto panSign = engine->panSpreadSign;
    const auto lastNote = engine->lastNote;
    const auto randomState = engine->randomState;
    const auto lfoPhase = engine->chains[1].lfoPhase;
    const auto tonewheel = engine->tonewheelPhase;
    const auto percussionWindow = engine->percussionWindow;
    const auto glide = engine->settings.syn_glide;
    const auto phases = engine->synthVoices[0].osc1Phase;

    // Both arguments differ from the first call, so this is a real change of rate and not a
    // repeat.
    engine->prepare (44100.0, 256);

    for (int note = 0; note < 128; ++note)
    {
        EXPECT_EQ (organVoice (*engine, note), Voice::silent);
        EXPECT_EQ (stringsVoice (*engine, note), Voice::silent);
        // The sustained mark goes even though the pedal itself stays down, as checked further on;
        // otherwise a later pedal up would act on a voice that no longer exists.
        EXPECT_FALSE (engine->keyVoices[(size_t) note].stringsSustained);
    }
    for (const auto& voice : engine->synthVoices)
    {
        EXPECT_FALSE (voice.active);
        EXPECT_EQ (voice.ampEnvelope.value, 0.0f);
    }
    EXPECT_TRUE (noKeyHeld (*engine));
    EXPECT_EQ (engine->organHeldKeys, 0);
    EXPECT_EQ (engine->stringsHeldKeys, 0);
    for (const auto& chain : engine->chains)
    {
        EXPECT_EQ (chain.paraHeldKeys, 0);
        EXPECT_EQ (chain.paraEnvelope.state, Envelope::idle);
    }

    EXPECT_EQ (engine->sampleRate, 44100.0);
    EXPECT_EQ (engine->voiceCounter, voiceCounter);
    EXPECT_EQ (engine->panSpreadSign, panSign);
    EXPECT_EQ (engine->lastNote, lastNote);
    EXPECT_EQ (engine->randomState, randomState);
    EXPECT_EQ (engine->chains[1].lfoPhase, lfoPhase);
    EXPECT_EQ (engine->tonewheelPhase, tonewheel);
    EXPECT_EQ (engine->percussionWindow, percussionWindow);
    EXPECT_EQ (engine->settings.syn_glide, glide);
    EXPECT_EQ (engine->synthVoices[0].osc1Phase, phases);
    EXPECT_TRUE (engine->sustainHeld);
    EXPECT_EQ (engine->peakLeft.load(), 0.5f);

    // A rate that is no rate leaves it all as it was.
    engine->noteOn (60, 1.0f);
    // Zero, negative, not a number, infinite, and finite but far too high. A plain test for rate >
    // 0 would let the last two through.
    for (double rate : { 0.0, -48000.0, std::nan (""), HUGE_VAL, 1.0e9 })
    {
        engine->prepare (rate, 512);
        EXPECT_EQ (engine->sampleRate, 44100.0) << rate;
        // The held note shows that a refused rate returns before any voice is silenced, not just
        // before the rate is stored.
        EXPECT_EQ (organVoice (*engine, 60), Voice::held) << rate;
    }
}

TEST_F (EngineVoices, FreshEnginesFedTheSameEventsRenderTheSameSamples)
{
    // Block sizes run from 100 to 451 samples, within the 512 of the buffers, so events fall at
    // uneven distances.
    auto play = [] (Engine& e, std::vector<float>& out)
    {
        e.prepare (48000.0, 512);
        for (auto& section : e.settings.sections)
        {
            section.lo = 24;
            section.hi = 108;
            section.flfodep = 0.5f;
            // Shape 4 is sample and hold, which draws random numbers while rendering. The runs
            // agree only if both generators start alike and are used in the same order.
            section.flfoshape = 4;
        }
        std::array<float, 512> l {}, r {};
        for (int block = 0; block < 40; ++block)
        {
            if (block % 3 == 0)
                e.noteOn (36 + block, 0.7f);
            // Just three of these key ups, for notes 36, 51 and 66, meet a key struck earlier; the
            // others lift keys that were never down.
            if (block % 5 == 4)
                e.noteOff (36 + block - 4);
            e.setSustain (block % 7 < 3);
            e.render (l.data(), r.data(), 100 + block * 9);
            out.insert (out.end(), l.begin(), l.begin() + 100 + block * 9);
            out.insert (out.end(), r.begin(), r.begin() + 100 + block * 9);
        }
    };

    auto a = std::make_unique<Engine>();
    auto b = std::make_unique<Engine>();
    std::vector<float> outA, outB;
    play (*a, outA);
    play (*b, outB);
    ASSERT_EQ (outA.size(), outB.size());
    // Compares the bytes, so the smallest rounding difference fails, and even 0.0 against -0.0
    // would.
    EXPECT_EQ (std::memcmp (outA.data(), outB.data(), outA.size() * sizeof (float)), 0);
    EXPECT_EQ (a->randomState, b->randomState);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ (a->chains[(size_t) s].lfoHeld, b->chains[(size_t) s].lfoHeld);
}

// The meters fall by 0.9 every 10 ms of silence (about 0.35 after 100 ms), whether the host
// renders large blocks, small ones, or blocks that dense MIDI splits into many short calls.
TEST_F (EngineVoices, MeterFallsByATenthEveryTenMillisecondsWhateverTheBlocks)
{
    struct Case
    {
        const char* what;
        double rate;
        std::vector<int> calls; // one 10 ms stretch of audio, as render calls
    };
    // Adds up to 480 samples: 1 + 1 + 2, then 43 pieces of 11 and a last one of 3.
    const std::vector<int> splitByMidi = [] {
        std::vector<int> pieces { 1, 1, 2 }; // events a sample or two apart, then every 11 samples
        for (int rest = 476; rest > 0; rest -= 11)
            pieces.push_back (std::min (rest, 11));
        return pieces;
    }();
    // The calls of each row last 10 ms: 480 samples at 48 kHz, 441 at 44.1 kHz. The expected fall
    // is therefore the same for all rows.
    const Case cases[] = {
        { "one 480-sample block", 48000.0, { 480 } },
        { "sub-blocks of 32", 48000.0, std::vector<int> (15, 32) },
        { "blocks of 64 and one of 288", 48000.0, { 64, 64, 64, 288 } },
        { "a block split at 45 MIDI events", 48000.0, splitByMidi },
        { "single samples", 48000.0, std::vector<int> (480, 1) },
        { "441-sample blocks at 44.1 kHz", 44100.0, { 441 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        engine->prepare (c.rate, 512);
        // The meters have to be set by hand after prepare, which leaves them where the previous
        // row ended.
        engine->peakLeft = 1.0f;
        engine->peakRight = 1.0f;
        for (int stretch = 1; stretch <= 10; ++stretch)
        {
            for (auto n : c.calls)
                engine->render (left.data(), right.data(), n);
            if (stretch == 1)
            {
                EXPECT_NEAR (engine->peakLeft.load(), 0.9f, 1e-4f) << "after 10 ms";
                EXPECT_NEAR (engine->peakRight.load(), 0.9f, 1e-4f) << "after 10 ms";
            }
        }
        // Ten stretches give 0.9^10 = 0.3487. Rounding each call to whole steps would drift away
        // from this in the rows with many short calls.
        EXPECT_NEAR (engine->peakLeft.load(), 0.3487f, 1e-3f) << "after 100 ms";
        EXPECT_NEAR (engine->peakRight.load(), 0.3487f, 1e-3f) << "after 100 ms";
    }

    // A 2048-sample block (42.7 ms at 48 kHz) falls as far as those 42.7 ms do.
    engine->prepare (48000.0, 2048);
    engine->peakLeft = 1.0f;
    engine->render (left.data(), right.data(), 2048);
    // 2048 / 480 is about 4.27 steps, so the meter ends near 0.638. The fraction counts: four
    // whole steps would leave 0.656.
    EXPECT_NEAR (engine->peakLeft.load(), std::pow (0.9f, 2048.0f / 480.0f), 1e-4f);
}

TEST_F (EngineVoices, FilterLfoShapesAndSampleAndHold)
{
    // 187.5 Hz at 48 kHz: each 32-sample sub-block moves the phase by exactly 1/8 of a cycle.
    struct Case { int shape; int subBlocks; float value; };
    // The phase is subBlocks / 8, and the value is the one after the last sub-block. Shape 0 is a
    // sine, 1 a triangle rising from -1 to 1 at half the cycle, 2 a square that turns negative at
    // exactly one half, 3 a falling ramp. The triangle at 7/8 gives 1 - 4 * 3/8 = -0.5.
    const Case cases[] = {
        { 0, 2, 1.0f }, { 0, 6, -1.0f }, { 0, 4, 0.0f },
        { 1, 2, 0.0f }, { 1, 4, 1.0f }, { 1, 7, -0.5f },
        { 2, 1, 1.0f }, { 2, 3, 1.0f }, { 2, 4, -1.0f }, { 2, 7, -1.0f },
        { 3, 2, 0.5f }, { 3, 6, -0.5f },
    };
    for (const auto& c : cases)
    {
        SetUp();
        auto& section = engine->settings.sections[1];
        section.flforate = 187.5f;
        section.flfoshape = c.shape;
        render (32 * c.subBlocks);
        EXPECT_NEAR (engine->settings.sections[1].lfoValue, c.value, 1e-5f) << c.shape << " " << c.subBlocks;
        // The value is also published through an atomic, which must match the one in the settings
        // once render returns.
        EXPECT_EQ (engine->filterLfoValue[1].load(), engine->settings.sections[1].lfoValue);
    }

    SetUp();
    auto& section = engine->settings.sections[2];
    section.flforate = 187.5f;
    section.flfoshape = 4;
    std::set<float> held;
    // Stops at phase 7/8, one sub-block short of the wrap, so that each pass of the loop below
    // starts with a new value.
    render (32 * 7);
    for (int cycle = 0; cycle < 6; ++cycle)
    {
        render (32);   // the wrap: a new value is drawn
        const float value = engine->settings.sections[2].lfoValue;
        EXPECT_GE (value, -1.0f);
        EXPECT_LT (value, 1.0f);
        held.insert (value);
        // The seven sub-blocks from phase 1/8 to 7/8 must repeat the value; the eighth is the wrap
        // at the top of the next pass.
        for (int sub = 1; sub < 8; ++sub)
        {
            render (32);
            EXPECT_EQ (engine->settings.sections[2].lfoValue, value) << cycle << " " << sub;
        }
    }
    // Six cycles gave six different values, so each wrap really drew one.
    EXPECT_EQ (held.size(), 6u);
}

TEST_F (EngineVoices, SyncedLfoRateFollowsTheTempo)
{
    struct Case { double tempo; float beats; int samples; float phase; };
    // A beat lasts 60 / tempo seconds. At 120 that is 24000 samples, so 6000 make a quarter cycle;
    // at 180 half a beat is 8000 samples, so 1600 make 0.2. Had the 7 Hz rate been used, 6000
    // samples would give 0.875.
    for (const auto& c : { Case { 120.0, 1.0f, 6000, 0.25f }, { 60.0, 1.0f, 6000, 0.125f }, { 120.0, 4.0f, 24000, 0.25f },
                           { 180.0, 0.5f, 1600, 0.2f } })
    {
        SetUp();
        engine->settings.tempo = c.tempo;
        auto& section = engine->settings.sections[0];
        section.flfosync = true;
        section.divisionBeats = c.beats;
        section.flforate = 7.0f;   // ignored while synced
        render (c.samples);
        EXPECT_NEAR (engine->chains[0].lfoPhase, c.phase, 1e-4f) << c.tempo << " " << c.beats;
    }
}

TEST_F (EngineVoices, NoteHandlingAndRenderingAllocateNothing)
{
    // Rendered before counting starts, so anything set up on a first call is left out of the
    // measurement.
    render (512);
    AllocationCounter::Scope scope;
    for (int round = 0; round < 4; ++round)
    {
        engine->setSustain (round % 2 == 0);
        // Twenty notes, four more than there are synth voices, so stealing is covered by the count
        // too.
        for (int note = 30; note < 90; note += 3)
            engine->noteOn (note, 0.9f);
        render (300);
        // Lifts every second key. In the rounds with the pedal down these notes are sustained, in
        // the others they release, and allNotesOff then ends both kinds.
        for (int note = 30; note < 90; note += 6)
            engine->noteOff (note);
        render (700);
        engine->allNotesOff();
        render (100);
    }
    EXPECT_EQ (scope.count(), 0u);
}

TEST (EngineUnprepared, RendersSilence)
{
    auto engine = std::make_unique<Engine>();
    engine->noteOn (60, 1.0f);
    // Filled with values other than zero, so the test fails if render returns early without
    // writing to the buffers.
    std::vector<float> left (256, 1.0f), right (256, -1.0f);
    engine->render (left.data(), right.data(), 256);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], 0.0f);
        ASSERT_EQ (right[i], 0.0f);
    }
}

// One organ key through an otherwise silent mix, measured after its attack.
class EngineMix : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<Engine>();
        engine->prepare (48000.0, 512);
        auto& sections = engine->settings.sections;
        sections[1].on = false;
        sections[2].on = false;
        for (auto& section : sections)
        {
            // Without sends only the direct path sounds, so level ratios are not blurred by echo
            // or reverb from earlier samples.
            section.echo = 0.0f;
            section.reverb = 0.0f;
            section.level = 0.4f;
        }
        engine->settings.org_scanner = 0;
    }

    // RMS of both channels over `samples` after `skip` samples.
    std::pair<double, double> measure (int skip, int samples)
    {
        // Renders on from where the engine stands, so a second call on the same engine measures
        // later audio. The skipped part is rendered and stored but left out of the RMS.
        std::vector<float> left ((size_t) (skip + samples)), right ((size_t) (skip + samples));
        for (int done = 0; done < skip + samples; done += 480)
            engine->render (left.data() + done, right.data() + done, std::min (480, skip + samples - done));
        const auto from = (size_t) skip, to = (size_t) (skip + samples);
        return { TestSignals::rms (left, from, to), TestSignals::rms (right, from, to) };
    }

    std::unique_ptr<Engine> engine;
};

TEST_F (EngineMix, PanIsABalanceAndLevelScales)
{
    struct Case { float pan; float level; double leftRatio; double rightRatio; };
    SetUp();
    engine->noteOn (60, 1.0f);
    // Skips 0.1 s and measures 0.2 s. The cases below use the same note and the same stretch on a
    // new engine, so the setting under test is what makes the ratio.
    const auto reference = measure (4800, 9600);   // centre, level 0.4
    // Later results are divided by this, so a silent reference has to stop the test here.
    ASSERT_GT (reference.first, 1.0e-3);
    ASSERT_NEAR (reference.first, reference.second, reference.first * 1e-6);

    // Panning lowers the far side and never raises the near one: at 0.5 the left falls to 1 - 0.5
    // while the right stays at 1, and at -0.25 the right falls to 0.75. Halving the level from 0.4
    // to 0.2 halves both.
    for (const auto& c : { Case { -1.0f, 0.4f, 1.0, 0.0 }, { 1.0f, 0.4f, 0.0, 1.0 }, { 0.5f, 0.4f, 0.5, 1.0 },
                           { -0.25f, 0.4f, 1.0, 0.75 }, { 0.0f, 0.2f, 0.5, 0.5 } })
    {
        SetUp();
        engine->settings.sections[0].pan = c.pan;
        engine->settings.sections[0].level = c.level;
        engine->noteOn (60, 1.0f);
        const auto rms = measure (4800, 9600);
        EXPECT_NEAR (rms.first / reference.first, c.leftRatio, 1e-3) << c.pan << " " << c.level;
        EXPECT_NEAR (rms.second / reference.second, c.rightRatio, 1e-3) << c.pan << " " << c.level;
    }
}

TEST_F (EngineMix, MasterGainsScaleTheOutput)
{
    struct Case { float volume; float patchGain; double ratio; };
    SetUp();
    engine->settings.mst_volume = 0.5f;
    engine->noteOn (60, 1.0f);
    const double reference = measure (4800, 9600).first;

    // Both gains are linear and multiply: a volume of 0.25 against the reference 0.5 gives half,
    // and so does a patch gain of 0.5. Either one at 0 mutes the output.
    for (const auto& c : { Case { 0.25f, 1.0f, 0.5 }, { 0.5f, 0.5f, 0.5 }, { 0.5f, 0.0f, 0.0 }, { 0.0f, 1.0f, 0.0 } })
    {
        SetUp();
        engine->settings.mst_volume = c.volume;
        engine->settings.patchGain = c.patchGain;
        engine->noteOn (60, 1.0f);
        EXPECT_NEAR (measure (4800, 9600).first / reference, c.ratio, 1e-3) << c.volume << " " << c.patchGain;
    }
}

TEST_F (EngineMix, SendsCarryASectionIntoTheEchoAndReverbReturns)
{
    // A 10 ms blip, then silence: only the returns can sound 0.2 s later.
    struct Case { float echoSend; float reverbSend; bool tail; };
    for (const auto& c : { Case { 0.0f, 0.0f, false }, { 0.0f, 0.8f, true }, { 0.8f, 0.0f, true } })
    {
        SetUp();
        engine->settings.sections[0].echo = c.echoSend;
        engine->settings.sections[0].reverb = c.reverbSend;
        // With both returns fully open, the section's send alone decides whether a tail is heard.
        engine->settings.mst_echo = 1.0f;
        engine->settings.mst_reverb = 1.0f;
        engine->settings.org_perc = false;
        engine->settings.org_click = 0.0f;
        engine->noteOn (60, 1.0f);
        measure (0, 480);
        engine->noteOff (60);
        const auto tail = measure (9600, 24000);   // from 0.21 s to 0.71 s (the echo comes at 0.375 s)
        // The threshold separates a real tail from none, and expects the sound to be missing as
        // firmly as it expects it to be there.
        EXPECT_EQ (tail.first > 1.0e-5, c.tail) << c.echoSend << " " << c.reverbSend;
        if (! c.tail)
        {
            // Exactly zero, not merely quiet: the organ's release must have ended by then and
            // unused returns must add nothing.
            EXPECT_EQ (tail.first, 0.0);
        }
    }
}
