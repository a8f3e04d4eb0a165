/*
 * Drives the processor's randomiser with real random draws and checks the outcome by statistics
 * and limits instead of fixed values. Sets of parameter ids built by hand say what each scope may
 * touch. One test compares the live values before and after each run with these sets, another
 * holds 300 full draws against ranges and slot rules, and the last looks at the bank entry, its
 * name and the panic flag. No seed is set here, so run counts and margins are chosen to keep
 * chance failures rare.
 */
#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "engine/dsp/ExactCompare.h"

#include <cmath>
#include <set>

namespace
{
using namespace PatchTestSupport;

std::set<juce::String> organIds()
{
    std::set<juce::String> ids { "org_perc", "org_perc3", "org_percfast", "org_percsoft", "org_click", "org_leak", "org_scanner" };
    for (int i = 1; i <= 9; ++i)
        ids.insert ("org_bar" + juce::String (i));
    return ids;
}

std::set<juce::String> stringsIds()
{
    return { "str_f16", "str_f8", "str_f4", "str_wave", "str_pw", "str_voicing", "str_brill", "str_cresc",
             "str_release", "str_free", "str_detune", "str_vowel", "str_formant", "str_breath" };
}

std::set<juce::String> synthIds()
{
    return { "syn_w1", "syn_width", "syn_move", "syn_w2", "syn_pd", "syn_oct1", "syn_oct2", "syn_coarse", "syn_fine", "syn_sync",
             "syn_m1", "syn_m2", "syn_sub", "syn_noise", "syn_ring", "syn_a", "syn_d", "syn_s", "syn_r", "syn_ftype", "syn_cutoff",
             "syn_res", "syn_fenv", "syn_key", "syn_fa", "syn_fd", "syn_fs", "syn_fr", "syn_lfopitch", "syn_spread" };
}

// Ids of the per-section effect settings: 16 suffixes for each of three sections make 48, and
// fmode for the two sections other than the synth brings the set to 50.
std::set<juce::String> routingIds()
{
    std::set<juce::String> ids;
    for (int s = 0; s < 3; ++s)
    {
        for (auto* suffix : { "slot1", "slot2", "slot3", "rotbal", "ensdep", "ensmix", "vxdrift", "vxsing", "phrate", "chrate",
                              "chmix", "trrate", "trdep", "drive", "echo", "reverb" })
            ids.insert (makeParamId (s, suffix));
        if (s != synthSection)
            ids.insert (makeParamId (s, "fmode"));
    }
    return ids;
}

// Merges the sets, dropping duplicates. An id listed in two groups would therefore leave the union
// smaller than the sum of its parts, which the size check on scope 0 would catch.
std::set<juce::String> unite (std::initializer_list<std::set<juce::String>> sets)
{
    std::set<juce::String> all;
    for (const auto& s : sets)
        all.insert (s.begin(), s.end());
    return all;
}
} // namespace

// A scope must stay inside its set on every run, and over all the runs together it must cover that
// set.
TEST (Randomiser, EachScopeChangesItsOwnParametersAndNothingElse)
{
    // The count is written out by hand next to the set, so a mistyped duplicate or an overlap
    // between groups fails before anything is drawn: 16 + 14 + 30 + 50 = 110. Scopes 5 and -1 have
    // empty sets, so for them a single changed value is a failure.
    struct Case { int scope; std::set<juce::String> ids; size_t count; };
    const Case cases[] = {
        { 0, unite ({ organIds(), stringsIds(), synthIds(), routingIds() }), 110 },
        { 1, organIds(), 16 },
        { 2, stringsIds(), 14 },
        { 3, synthIds(), 30 },
        { 4, routingIds(), 50 },
        { 5, {}, 0 },
        { -1, {}, 0 },
    };
    const auto& definitions = parameterDefinitions();

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("scope " + std::to_string (c.scope));
        ASSERT_EQ (c.ids.size(), c.count);
        TeskProcessor processor;
        std::set<juce::String> changed;

        // One run is not enough to see every parameter move, since a draw may land on the value
        // already there, as a switch easily does. Changes are collected across the runs and
        // checked for completeness afterwards.
        for (int run = 0; run < 200; ++run)
        {
            const auto before = liveValues (processor);
            processor.randomise (c.scope);
            const auto after = liveValues (processor);

            for (size_t i = 0; i < before.size(); ++i)
            {
                if (exactlyEqual (after[i], before[i]))
                    continue;
                changed.insert (definitions[i].id);
                // Index i must mean the same parameter in the definitions and in the live values,
                // both taken in host order; otherwise a change is blamed on the wrong id.
                ASSERT_EQ (c.ids.count (definitions[i].id), 1u) << definitions[i].id << " changed outside the scope";
            }
        }

        // Over 200 runs every parameter of the scope has moved at least once.
        for (const auto& id : c.ids)
            EXPECT_EQ (changed.count (id), 1u) << id << " never changed";
    }
}

TEST (Randomiser, DrawnValuesKeepTheirMusicalLimits)
{
    // Values in real units; zeroAllowed marks draws that leave a part silent by chance.
    struct Range { const char* id; float lo, hi; bool zeroAllowed; };
    const Range ranges[] = {
        { "org_click", 0.1f, 0.7f, false }, { "org_leak", 0.0f, 0.4f, false }, { "org_scanner", 0, 6, false },
        { "str_f16", 0.3f, 1.0f, true }, { "str_f8", 0.5f, 1.0f, false }, { "str_f4", 0.3f, 1.0f, true },
        { "str_pw", 0.12f, 0.5f, false }, { "str_brill", -6, 6, false }, { "str_cresc", 0.02f, 2, false },
        { "str_release", 0.3f, 4, false }, { "str_detune", 3, 15, false }, { "str_formant", 0.15f, 0.85f, false },
        { "str_breath", 0, 0.35f, false }, { "syn_width", 0, 0.6f, false }, { "syn_fine", -12, 12, false },
        { "syn_m1", 0.4f, 1, false }, { "syn_m2", 0, 0.8f, false }, { "syn_sub", 0, 0.5f, false },
        { "syn_noise", 0, 0.3f, false }, { "syn_ring", 0, 0.5f, false }, { "syn_a", 0.002f, 1.5f, false },
        { "syn_d", 0.1f, 3, false }, { "syn_r", 0.05f, 3, false }, { "syn_cutoff", 250, 6000, false },
        { "syn_res", 0, 0.7f, false }, { "syn_fenv", -1, 4, false }, { "syn_key", 0.2f, 0.8f, false },
        { "syn_fa", 0.002f, 1, false }, { "syn_fd", 0.05f, 2, false }, { "syn_fr", 0.05f, 2, false },
        { "syn_lfopitch", 0, 0.3f, false },
    };
    // These ids are suffixes. Each is joined to a section by makeParamId, so the ten rows give
    // thirty checks per run.
    const Range sectionRanges[] = {
        { "ensdep", 0.4f, 1, false }, { "ensmix", 0.4f, 0.9f, false }, { "vxsing", 3, 8, false },
        { "phrate", 0, 0.6f, false }, { "chrate", 0, 0.6f, false }, { "chmix", 0.2f, 0.6f, false },
        { "trdep", 0.1f, 0.6f, false }, { "drive", 0, 0.6f, false }, { "echo", 0.1f, 0.5f, true },
        { "reverb", 0.1f, 0.6f, false },
    };
    const auto expectInside = [] (const TeskProcessor& p, const juce::String& id, const Range& r)
    {
        const float v = p.parameterValue (id);
        // The slack grows with the upper bound but never falls below 0.0001, to absorb float
        // rounding: syn_cutoff, up to 6000, may miss by 0.6, while org_click, up to 0.7, may miss
        // by 0.0001.
        const float tolerance = 1.0e-4f * std::max (1.0f, std::abs (r.hi));
        // Only an exact zero is excused. For str_f16 a 0 passes, but 0.1 fails against the lower
        // bound of 0.3.
        if (r.zeroAllowed && isExactlyZero (v))
            return;
        EXPECT_GE (v, r.lo - tolerance) << id;
        EXPECT_LE (v, r.hi + tolerance) << id;
    };
    // Lookups in these sets compare floats exactly, so a drawn choice must read back as a whole
    // number. Filter type 4 is left out on purpose and must not be drawn.
    const std::set<float> octaves { -1, 0, 1 }, coarse { -12, 0, 7, 12, 19 }, filterTypes { 0, 1, 2, 3, 5 };

    TeskProcessor processor;
    // Read before the first draw, because the synth's filter mode belongs to no scope and must
    // keep this value through all the runs.
    const float synthFilterMode = processor.parameterValue ("syn_fmode");
    int organRotaryInSlot2 = 0;
    const int runs = 300;

    for (int run = 0; run < runs; ++run)
    {
        processor.randomise (0);

        for (int i = 1; i <= 9; ++i)
        {
            const float bar = processor.parameterValue ("org_bar" + juce::String (i));
            // A drawbar is either fully in or at least 2, so a value of 1 fails.
            EXPECT_TRUE (isExactlyZero (bar) || (bar >= 2.0f && bar <= 8.0f)) << "drawbar " << i << " = " << bar;
        }
        for (const auto& r : ranges)
            expectInside (processor, r.id, r);
        EXPECT_EQ (octaves.count (processor.parameterValue ("syn_oct1")), 1u);
        EXPECT_EQ (octaves.count (processor.parameterValue ("syn_oct2")), 1u);
        EXPECT_EQ (coarse.count (processor.parameterValue ("syn_coarse")), 1u);
        EXPECT_EQ (filterTypes.count (processor.parameterValue ("syn_ftype")), 1u) << "Notch drawn";
        EXPECT_EQ (processor.parameterValue ("syn_fmode"), synthFilterMode);

        for (int s = 0; s < 3; ++s)
        {
            const float slot1 = processor.parameterValue (makeParamId (s, "slot1"));
            const float slot2 = processor.parameterValue (makeParamId (s, "slot2"));
            const float slot3 = processor.parameterValue (makeParamId (s, "slot3"));
            // Slot 2 must hold an effect, while slots 1 and 3 may be empty. Effects in use must
            // differ within a section: 0, 5, 0 passes, and 5, 5, 0 fails.
            EXPECT_NE (slot2, 0.0f) << "section " << s;
            EXPECT_TRUE (isExactlyZero (slot1) || ! exactlyEqual (slot1, slot2)) << "section " << s;
            EXPECT_TRUE (isExactlyZero (slot3) || (! exactlyEqual (slot3, slot2) && ! exactlyEqual (slot3, slot1))) << "section " << s;
            if (s != synthSection)
            {
                const float mode = processor.parameterValue (makeParamId (s, "fmode"));
                EXPECT_TRUE (isExactlyZero (mode) || exactlyEqual (mode, 1.0f) || exactlyEqual (mode, 2.0f));
            }
            for (const auto& r : sectionRanges)
                expectInside (processor, makeParamId (s, r.id), r);
        }
        organRotaryInSlot2 += exactlyEqual (processor.parameterValue ("org_slot2"), 1.0f) ? 1 : 0;
    }

    // The usual effect takes slot 2 about 82 times in a hundred (0.8, plus a random draw of it).
    EXPECT_GT (organRotaryInSlot2, runs * 70 / 100);
    // With 300 runs about 246 hits are expected, with a standard deviation near 6.7. The limits of
    // 210 and 285 lie more than five deviations away, so chance alone hardly ever breaks them.
    EXPECT_LT (organRotaryInSlot2, runs * 95 / 100);
}

// Only scope 0 renames the entry; the others, out-of-range ones included, leave the name that slot
// 8 starts with.
TEST (Randomiser, StoresTheResultUnderTheScopesNameWithoutPanic)
{
    struct Case { int scope; bool renamed; };
    for (const auto c : { Case { 0, true }, Case { 1, false }, Case { 2, false }, Case { 3, false }, Case { 4, false },
                          Case { 5, false }, Case { -1, false } })
    {
        SCOPED_TRACE ("scope " + std::to_string (c.scope));
        TeskProcessor processor;
        processor.selectPatch (8);
        // A new processor starts with a panic pending. Clearing the flag after the patch is
        // selected means that a set flag below can only come from randomise.
        processor.panicRequested = false;

        processor.randomise (c.scope);

        EXPECT_EQ (processor.currentPatch, 8);
        EXPECT_EQ (processor.bank[8].name, c.renamed ? "Random" : "String Machine");
        EXPECT_FALSE (processor.panicRequested.load());
        // The entry holds the whole live state.
        EXPECT_TRUE (processor.bank[8].state.isEquivalentTo (processor.parameters.copyState()));
    }
}
