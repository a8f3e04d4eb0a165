#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "common/TempFolder.h"
#include "processor/PatchState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

// A host restores state on its own thread whenever it likes, also while the editor runs a bank
// operation. Whichever comes first, the result must be one of the two whole outcomes: the
// restore followed by the whole operation, or the operation followed by the whole restore.
namespace
{
using namespace PatchTestSupport;

// What a save would hold, read as values: names, current index, live values and every entry's
// values once made complete.
struct Whole
{
    juce::String names;
    int current = 0;
    std::vector<float> live;
    std::vector<std::vector<float>> entries;

    bool operator== (const Whole& other) const
    {
        if (names != other.names || current != other.current || ! same (live, other.live) || entries.size() != other.entries.size())
            return false;
        for (size_t i = 0; i < entries.size(); ++i)
            if (! same (entries[i], other.entries[i]))
                return false;
        return true;
    }

    // Values alike to float rounding: a value read from text and one the parameter snapped
    // differ in their last bits.
    static bool same (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i] - b[i]) > 1.0e-5f * std::max (1.0f, std::abs (a[i])))
                return false;
        return true;
    }
};

std::vector<float> valuesOf (const juce::ValueTree& tree)
{
    std::vector<float> values;
    for (const auto& child : tree)
        values.push_back ((float) (double) child["value"]);
    return values;
}

Whole wholeOf (TeskProcessor& processor)
{
    Whole whole { namesOf (processor), processor.currentPatch, liveValues (processor), {} };
    for (const auto& entry : processor.bank)
        whole.entries.push_back (valuesOf (normalisePatchState (processor.parameters, entry.state)));
    return whole;
}

void restore (TeskProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

// The restore followed by a store-like operation: every slot as restored but the current one,
// which holds the live values under `name`.
bool isStoreAfterRestore (const Whole& outcome, const Whole& restored, const juce::String& name)
{
    if (outcome.current != restored.current || outcome.entries.size() != restored.entries.size())
        return false;

    juce::StringArray expectedNames;
    expectedNames.addTokens (restored.names, "|", "");
    expectedNames.set (restored.current, name);
    if (outcome.names != expectedNames.joinIntoString ("|"))
        return false;

    for (size_t i = 0; i < outcome.entries.size(); ++i)
        if (! Whole::same (outcome.entries[i], (int) i == restored.current ? outcome.live : restored.entries[i]))
            return false;
    return true;
}

class WholeOperations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            TeskProcessor source;
            source.selectPatch (5);
            setLive (source, "org_level", 0.15f);
            startState = stateOf (source);
        }
        {
            TeskProcessor source;
            for (int i = 0; i < 32; ++i)
            {
                source.selectPatch (i);
                setLive (source, "syn_cutoff", 200.0f + 50.0f * (float) i);
                source.storeCurrentPatch ("Host " + juce::String (i));
            }
            source.selectPatch (20);
            setLive (source, "str_cutoff", 777.0f); // a live edit the host saved
            hostState = stateOf (source);
        }
        {
            TeskProcessor source;
            setLive (source, "mst_volume", 0.3f);
            ASSERT_TRUE (source.savePatchFile (patchFile));
            source.selectPatch (0);
            source.storeCurrentPatch ("From The Bank File");
            ASSERT_TRUE (source.saveBankFile (bankFile));
        }
    }

    TempFolder temporary { "tesk-whole-operations" };
    const juce::File patchFile = temporary.get().getChildFile ("From File.teskpatch");
    const juce::File bankFile = temporary.get().getChildFile ("Set.teskbank");
    juce::MemoryBlock startState, hostState;
};
} // namespace

TEST_F (WholeOperations, OperationsRacingAHostRestoreEndAsOneWholeOutcomeOrTheOther)
{
    struct Case
    {
        const char* what;
        std::function<void (TeskProcessor&)> operation;
        const char* storesName; // store-like operations whose values cannot be replayed; else null
    };
    const Case cases[] = {
        { "store", [] (TeskProcessor& p) { p.storeCurrentPatch ("Stored"); }, nullptr },
        { "step", [] (TeskProcessor& p) { p.stepPatch (1); }, nullptr },
        { "select", [] (TeskProcessor& p) { p.selectPatch (9); }, nullptr },
        { "patch file", [this] (TeskProcessor& p) { p.loadPatchFile (patchFile); }, nullptr },
        { "bank file", [this] (TeskProcessor& p) { p.loadBankFile (bankFile); }, nullptr },
        { "save patch file", [this] (TeskProcessor& p) { p.savePatchFile (temporary.get().getChildFile ("Saved")); }, nullptr },
        { "factory bank", [] (TeskProcessor& p) { p.loadFactoryBank(); }, nullptr },
        { "randomise a section", [] (TeskProcessor& p) { p.randomise (1); }, "Host 20" },
        { "randomise all", [] (TeskProcessor& p) { p.randomise (0); }, "Random" },
    };

    TeskProcessor processor;

    // The operation followed by the restore is the restore alone: it sets every slot, the
    // current index and every live value.
    restore (processor, hostState);
    const auto restored = wholeOf (processor);

    // How long a restore takes, so the operation's start can be swept across the whole of it.
    restore (processor, startState);
    const auto started = std::chrono::steady_clock::now();
    restore (processor, hostState);
    const auto restoreTime = std::chrono::steady_clock::now() - started;

    constexpr int rounds = 60;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        Whole operationAfterRestore;
        if (c.storesName == nullptr)
        {
            restore (processor, startState);
            restore (processor, hostState);
            c.operation (processor);
            operationAfterRestore = wholeOf (processor);
        }

        int torn = 0, restoreFirst = 0, operationFirst = 0;
        for (int round = 0; round < rounds; ++round)
        {
            restore (processor, startState);
            std::atomic<bool> go { false };
            std::thread host ([&]
            {
                while (! go.load()) {}
                restore (processor, hostState);
            });

            const auto delay = restoreTime * round / (rounds * 2 / 3);
            go = true;
            std::this_thread::sleep_for (delay);
            c.operation (processor);
            host.join();

            const auto outcome = wholeOf (processor);
            if (outcome == restored)
                ++operationFirst;
            else if (c.storesName != nullptr ? isStoreAfterRestore (outcome, restored, c.storesName)
                                             : outcome == operationAfterRestore)
                ++restoreFirst;
            else
                ++torn;
        }

        std::cout << c.what << ": " << restoreFirst << " restore first, " << operationFirst << " operation first, " << torn << " torn\n";
        EXPECT_EQ (torn, 0) << restoreFirst << " restore first, " << operationFirst << " operation first";
    }
}
