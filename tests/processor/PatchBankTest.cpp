/*
 * Tests how the bank of 32 entries and the live parameters affect each other. Stored trees are
 * normalised into live values on selection, storing copies the live values back into the current
 * entry, and reloading replaces the whole bank. Most tests compare against a second, untouched
 * processor instead of written-out values. Where the panic request matters, it is cleared just
 * before the call under test, so the flag read afterwards belongs to that call. The last test runs
 * saves on another thread while the bank is changing.
 */
#include <gtest/gtest.h>

#include "processor/PatchState.h"
#include "PatchTestSupport.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

namespace
{
using namespace PatchTestSupport;

// Builds one stored parameter. A void value leaves the property out altogether, which differs from
// storing empty text. Many cases pass text because a tree read from XML carries its attributes as
// strings.
juce::ValueTree paramChild (const juce::String& id, const juce::var& value, const char* type = "PARAM")
{
    juce::ValueTree child (type);
    child.setProperty ("id", id, nullptr);
    if (! value.isVoid())
        child.setProperty ("value", value, nullptr);
    return child;
}

// Children keep the order given, which the case with two children of one id depends on.
juce::ValueTree treeOf (std::initializer_list<juce::ValueTree> children, const char* type = "Tesk")
{
    juce::ValueTree tree (type);
    for (const auto& child : children)
        tree.appendChild (child, nullptr);
    return tree;
}
} // namespace

TEST (PatchBank, NormalisedTreeHoldsEveryParameterInLayoutOrder)
{
    TeskProcessor processor;
    // An invalid tree goes in, so whatever comes out has to be filled in from the definitions.
    const auto tree = normalisePatchState (processor.parameters, {});
    EXPECT_EQ (tree.getType(), patchTreeType);
    EXPECT_EQ (processor.parameters.state.getType(), patchTreeType);

    const auto& definitions = parameterDefinitions();
    ASSERT_EQ (tree.getNumChildren(), numParameters);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        // Property order becomes attribute order when the tree is written as XML, so swapping the
        // two would change the bytes of saved documents.
        EXPECT_EQ (child.getPropertyName (0).toString(), "id");
        EXPECT_EQ (child.getPropertyName (1).toString(), "value");
        EXPECT_EQ (child["id"].toString(), definitions[(size_t) i].id);
        // The value has to be a number, not text that merely reads as one.
        EXPECT_TRUE (child["value"].isDouble());
        const double expected = definitions[(size_t) i].defaultValue;
        EXPECT_NEAR ((double) child["value"], expected, 1.0e-5 * std::max (1.0, std::abs (expected))) << definitions[(size_t) i].id;
    }
}

TEST (PatchBank, StoredTreesBecomeLiveValuesByTheseRules)
{
    // One stored tree and the live values it has to produce. The tree is made by a function, so it
    // is built when its case runs. A parameter not listed as expected has to be at its default.
    struct Case
    {
        const char* what;
        std::function<juce::ValueTree()> stored;
        std::map<juce::String, float> expected; // live values after selecting the entry
    };
    // Two rules carry most cases. Text without a usable number counts as 0 and is then brought
    // into range, so "abc" gives 0 for str_pan but 20 for org_cutoff, whose range starts there.
    // Numbers are limited and then put on the step: "200" becomes 127 for org_hi, and "3.6"
    // becomes 4 for a drawbar.
    const Case cases[] = {
        { "invalid tree gives the defaults", [] { return juce::ValueTree(); },
          { { "org_lo", 36 }, { "org_cutoff", 2000 }, { "str_pan", -0.2f }, { "mst_patch", 0 } } },
        { "missing parameters get defaults, not the previous live values",
          [] { return treeOf ({ paramChild ("org_level", "0.3") }); },
          { { "org_level", 0.3f }, { "org_lo", 36 }, { "org_hi", 59 }, { "str_on", 1 }, { "mst_patch", 0 } } },
        { "unknown and case-mismatched ids are dropped, other child types apply by id",
          [] { return treeOf ({ paramChild ("no_such_param", "1"), paramChild ("ORG_LEVEL", "0.1"),
                                paramChild ("org_level", "0.4", "Other") }, "AnyType"); },
          { { "org_level", 0.4f } } },
        { "children without id are dropped",
          [] { auto tree = treeOf ({ paramChild ("syn_fine", "12") });
               // The value is there but the id is not, so there is nothing to apply it to, and it
               // must not end up in another parameter.
               juce::ValueTree noId ("PARAM");
               noId.setProperty ("value", "3", nullptr);
               tree.appendChild (noId, nullptr);
               return tree; },
          { { "syn_fine", 12 } } },
        { "the later of two children with one id wins",
          [] { return treeOf ({ paramChild ("org_level", "0.2"), paramChild ("org_level", "0.6") }); },
          { { "org_level", 0.6f } } },
        { "a valueless child reads as the legal value nearest 0",
          [] { return treeOf ({ paramChild ("syn_fine", {}), paramChild ("org_cutoff", {}), paramChild ("str_pw", {}) }); },
          { { "syn_fine", 0 }, { "org_cutoff", 20 }, { "str_pw", 0.1f } } },
        { "non-numeric text reads as the legal value nearest 0",
          [] { return treeOf ({ paramChild ("org_cutoff", "abc"), paramChild ("str_pan", "x"), paramChild ("org_lo", "") }); },
          { { "org_cutoff", 20 }, { "str_pan", 0 }, { "org_lo", 0 } } },
        { "text that starts with a number reads as that number",
          [] { return treeOf ({ paramChild ("syn_fine", "12abc"), paramChild ("org_lo", " 7"), paramChild ("org_hi", "+90.4"),
                                paramChild ("str_brill", "-2.5e0x") }); },
          { { "syn_fine", 12 }, { "org_lo", 7 }, { "org_hi", 90 }, { "str_brill", -2.5f } } },
        { "out-of-range values are limited to the range and step",
          [] { return treeOf ({ paramChild ("org_level", "5"), paramChild ("org_lo", "-7"), paramChild ("org_hi", "200"),
                                paramChild ("org_bar4", "3.6"), paramChild ("syn_w1", 1000.0) }); },
          { { "org_level", 1 }, { "org_lo", 0 }, { "org_hi", 127 }, { "org_bar4", 4 }, { "syn_w1", 63 } } },
        { "values that are not finite numbers read like non-numeric text",
          [] { return treeOf ({ paramChild ("org_cutoff", "nan"), paramChild ("org_level", "NaN"), paramChild ("str_pan", "inf"),
                                paramChild ("syn_fine", "-inf"), paramChild ("mst_patch", "1e999"),
                                paramChild ("str_brill", "1e9999999999"), paramChild ("syn_sweep", "-4e-99999999999999"),
                                paramChild ("str_cresc", std::numeric_limits<double>::quiet_NaN()) }); },
          { { "org_cutoff", 20 }, { "org_level", 0 }, { "str_pan", 0 }, { "syn_fine", 0 }, { "mst_patch", 0 },
            { "str_cresc", 0.005f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TeskProcessor processor;
        // Written straight into the bank, not through storeCurrentPatch(), so that selectPatch()
        // meets the tree exactly as the case made it.
        processor.bank[5] = { "Probe", c.stored() };
        processor.panicRequested = false;
        processor.selectPatch (5);
        EXPECT_TRUE (processor.panicRequested.load());

        for (const auto& def : parameterDefinitions())
        {
            const auto it = c.expected.find (def.id);
            const float want = it != c.expected.end() ? it->second : def.defaultValue;
            const float got = processor.parameterValue (def.id);
            // Stops at the first value that is not finite and names its parameter.
            ASSERT_TRUE (std::isfinite (got)) << def.id;
            EXPECT_NEAR (got, want, 1.0e-4f * std::max (1.0f, std::abs (want))) << def.id;
        }

        // Nothing that is not a number reaches the live values the host saves next (the entry
        // itself keeps its text as stored).
        const auto live = blobText (stateOf (processor)).fromFirstOccurrenceOf ("<TeskState>", false, false)
                                              .upToFirstOccurrenceOf ("<Bank", false, false);
        // Proves that the cut found the live tree. An empty string would pass the two searches
        // below without testing anything.
        EXPECT_TRUE (live.startsWith ("<Tesk>"));
        // The closing quote ties the match to the end of an attribute's text, so these letters
        // inside a longer id do no harm.
        EXPECT_FALSE (live.containsIgnoreCase ("nan\""));
        EXPECT_FALSE (live.containsIgnoreCase ("inf\""));
    }
}

TEST (PatchBank, SelectPatchLimitsTheIndexAndRaisesThePanicRequest)
{
    struct Case { int requested, selected; };
    // Indices outside the bank go to the nearest end: -5 selects 0 and 40 selects 31.
    for (const auto c : { Case { -5, 0 }, Case { 40, 31 }, Case { 7, 7 }, Case { 31, 31 } })
    {
        TeskProcessor processor;
        // Entry 10 is none of the expected results, so the index has to change in each case.
        processor.selectPatch (10);
        processor.panicRequested = false;

        processor.selectPatch (c.requested);
        EXPECT_EQ (processor.currentPatch, c.selected) << c.requested;
        EXPECT_TRUE (processor.panicRequested.load());

        TeskProcessor reference;
        // The reference gets the same entry without selectPatch(), by normalising its tree and
        // replacing the state, which makes the comparison independent of the call under test.
        reference.parameters.replaceState (normalisePatchState (reference.parameters, reference.bank[(size_t) c.selected].state));
        EXPECT_EQ (liveValues (processor), liveValues (reference)) << c.requested;
    }
}

TEST (PatchBank, StepPatchWrapsAroundTheBankAndSelects)
{
    struct Case { int from, delta, to; };
    // The last two go round more than once: 3 + 64 = 67 wraps to 3, and 3 - 33 = -30 wraps to 2.
    // The remainder of a negative number is negative in C++, so a bare % 32 would not do. The step
    // of 64 ends where it began, yet still has to reload the entry and raise the request.
    const Case cases[] = {
        { 31, 1, 0 }, { 0, -1, 31 }, { 5, 1, 6 }, { 5, -1, 4 }, { 3, 64, 3 }, { 3, -33, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " by " + juce::String (c.delta));
        TeskProcessor processor;
        processor.selectPatch (c.from);
        setLive (processor, "org_level", 0.05f); // an unsaved edit the step discards
        processor.panicRequested = false;

        processor.stepPatch (c.delta);
        EXPECT_EQ (processor.currentPatch, c.to);
        EXPECT_TRUE (processor.panicRequested.load());

        // The reference never had the edit, so equal values show that the step dropped it.
        TeskProcessor reference;
        reference.selectPatch (c.to);
        EXPECT_EQ (liveValues (processor), liveValues (reference));
    }
}

TEST (PatchBank, PatchListCopiesEveryNameAndTheCurrentIndex)
{
    TeskProcessor processor;
    processor.selectPatch (20);
    processor.storeCurrentPatch ("Twenty One");
    // Moves away from the renamed entry, so the list has to show the new name for an entry that is
    // no longer current.
    processor.selectPatch (7);

    const auto list = processor.patchList();
    EXPECT_EQ (list.current, 7);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ (list.names[i], processor.bank[i].name) << i;
    EXPECT_EQ (list.names[0], "Jazz Organ");
    EXPECT_EQ (list.names[20], "Twenty One");
}

TEST (PatchBank, StoreThenSelectKeepsEveryValueAndSharesNothingWithTheLiveTree)
{
    TeskProcessor processor;
    processor.selectPatch (12);
    setLive (processor, "str_cutoff", 440.0f);
    setLive (processor, "org_bar5", 6.0f);
    setLive (processor, "mst_patch", -3.0f);
    // Taken before the store and used twice: storing must not disturb the live values, and
    // selecting the entry again must bring them back.
    const auto edited = liveValues (processor);

    processor.panicRequested = false;
    processor.storeCurrentPatch ("Mine");
    EXPECT_EQ (processor.bank[12].name, "Mine");
    EXPECT_EQ (processor.currentPatch, 12);
    // Storing leaves the sound as it is, so unlike a selection it must not ask for a panic.
    EXPECT_FALSE (processor.panicRequested.load());
    EXPECT_EQ (liveValues (processor), edited);

    // Editing after the store leaves the entry alone.
    setLive (processor, "str_cutoff", 3000.0f);
    // Copies of a ValueTree share their data. Had the bank kept the live tree itself instead of a
    // deep copy, the edit to 3000 would show up here in place of 440.
    EXPECT_NEAR ((double) processor.bank[12].state.getChildWithProperty ("id", "str_cutoff")["value"], 440.0, 0.01);

    processor.selectPatch (12);
    EXPECT_EQ (liveValues (processor), edited);
}

TEST (PatchBank, FactoryReloadReplacesEveryEntryAndPlaysJazzOrgan)
{
    TeskProcessor fresh;
    TeskProcessor processor;
    // Edits the first entry, one in between and the last, so a reload that misses either end of
    // the bank is noticed.
    for (int i : { 0, 4, 31 })
    {
        processor.selectPatch (i);
        setLive (processor, "org_level", 0.1f);
        processor.storeCurrentPatch ("Edited " + juce::String (i));
    }
    // Leaves another entry selected with an unsaved edit, so the reload has to reset the index and
    // the live values as well as the bank.
    processor.selectPatch (9);
    setLive (processor, "syn_cutoff", 100.0f);
    processor.panicRequested = false;

    processor.loadFactoryBank();

    ASSERT_EQ (processor.bank.size(), 32u);
    for (size_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ (processor.bank[i].name, fresh.bank[i].name);
        // isEquivalentTo() compares contents. The == operator of ValueTree asks whether both refer
        // to the same data, which is never so for two processors.
        EXPECT_TRUE (processor.bank[i].state.isEquivalentTo (fresh.bank[i].state)) << i;
    }
    EXPECT_EQ (processor.currentPatch, 0);
    EXPECT_TRUE (processor.panicRequested.load());
    EXPECT_EQ (liveValues (processor), liveValues (fresh));
}

TEST (PatchBank, DisplayNameNumbersTheCurrentEntryFromOne)
{
    struct Case { int index; const char* name; const char* shown; };
    // The number is the index plus one, padded to two digits: index 8 shows as 09 and index 9 as
    // 10. An empty name still leaves the space after the number.
    const Case cases[] = {
        { 0, "Jazz Organ", "01 Jazz Organ" },
        { 8, "String Machine", "09 String Machine" },
        { 9, "Cello Section", "10 Cello Section" },
        { 31, "", "32 " },
    };

    TeskProcessor processor;
    for (const auto& c : cases)
    {
        processor.selectPatch (c.index);
        // Stored under the case's own name, so the result does not hang on what the factory calls
        // that entry.
        processor.storeCurrentPatch (c.name);
        EXPECT_EQ (processor.patchDisplayName(), c.shown);
    }
}

// A host may save state on its own thread while the user reloads the factory bank: every blob
// it gets must hold the whole bank.
TEST (PatchBank, HostSavingDuringFactoryReloadsAlwaysGetsThirtyTwoEntries)
{
    TeskProcessor processor;
    // These atomics are the test's own link between the threads. The host thread just counts, and
    // the checks are made after it has ended.
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 }, shortBanks { 0 };

    std::thread host ([&]
    {
        while (! done.load())
        {
            const auto text = blobText (stateOf (processor));
            int patches = 0;
            // The space after the tag name keeps the search from matching longer element names
            // that begin the same way. Each search resumes one character past the last match, so
            // it moves on and ends at -1.
            for (int at = text.indexOf ("<Patch "); at >= 0; at = text.indexOf (at + 1, "<Patch "))
                ++patches;
            if (patches != 32)
                ++shortBanks;
            ++saves;
        }
    });

    // Runs at least 60 rounds and goes on until 20 saves are finished, so a host thread that
    // starts late still overlaps with the changes.
    for (int i = 0; i < 60 || saves.load() < 20; ++i)
    {
        processor.loadFactoryBank();
        processor.selectPatch (i % 32);
        // Storing is part of the round, so saves also meet entries that are being replaced one at
        // a time, not just whole reloads.
        processor.storeCurrentPatch ("Edit " + juce::String (i));
    }
    // Has to come before the join, because the host thread loops until it sees this flag.
    done = true;
    host.join();

    // After the join nothing else touches the processor, so the bank can be read directly.
    EXPECT_EQ (shortBanks.load(), 0);
    EXPECT_EQ (processor.bank.size(), 32u);
}
