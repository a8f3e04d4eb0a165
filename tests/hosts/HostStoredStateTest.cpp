#include "HostedPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace HostTest;

// Host states saved by an earlier build of the plug-ins, through the same hosting, kept in
// tests/hosts/states: a session saved last year must open with every setting where it was.
// Each state sits beside the host values every parameter showed when it was saved.
//
// With TESK_HOSTS_RECORD_STATES set to a folder, the test writes the states of the bundles it
// hosts there instead of checking them (how the stored ones were made).
namespace
{
struct StoredState
{
    const char* name;
    int factoryPatch;
    // Edits on top of the factory patch, in real units: a continuous value, whole-number steps,
    // a choice and a switch, so that every kind of parameter is read back.
    std::vector<std::pair<const char*, float>> edits;
};

const std::vector<StoredState>& storedStates()
{
    static const std::vector<StoredState> states {
        { "edited", 3, { { "syn_cutoff", 800.0f }, { "str_level", 0.9f }, { "mst_echo", 0.5f }, { "org_bar4", 6.0f },
                         { "syn_ftype", 3.0f }, { "org_slot2", 5.0f }, { "str_on", 0.0f }, { "syn_lo", 40.0f } } },
        { "factory17", 17, {} },
    };
    return states;
}

juce::File stateFile (const juce::File& folder, Format format, const StoredState& state, const char* extension)
{
    return folder.getChildFile (juce::String (formatName (format)).toLowerCase() + "-" + state.name + extension);
}

class HostStoredState : public HostedFormatTest
{
protected:
    void record (const juce::File& folder)
    {
        folder.createDirectory();
        const auto& expected = expectedParameters();
        for (const auto& state : storedStates())
        {
            auto plugin = loadPlugin();
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (48000.0, 512);
            const auto map = findParameters (format(), *plugin);
            applyFactoryPatch (format(), map, factoryPatches().at ((size_t) state.factoryPatch));
            for (const auto& [id, value] : state.edits)
                for (const auto& p : expected)
                    if (p.id == id)
                        setReal (format(), map, p, value);
            settle (*plugin);

            const auto saved = saveState (*plugin);
            ASSERT_TRUE (stateFile (folder, format(), state, ".state").replaceWithData (saved.getData(), saved.getSize()));
            juce::StringArray lines;
            for (const auto& p : expected)
                if (auto* parameter = map.byIndex.at ((size_t) p.index))
                    lines.add (p.id + "\t" + juce::String (parameter->getValue(), 9));
            ASSERT_TRUE (stateFile (folder, format(), state, ".values").replaceWithText (lines.joinIntoString ("\n") + "\n"));
            say (juce::String ("recorded state \"") + state.name + "\"", stateFile (folder, format(), state, ".state").getFullPathName());
        }
    }
};
} // namespace

TEST_P (HostStoredState, StatesSavedByAnEarlierBuildRestoreEveryParameter)
{
    if (const auto* folder = std::getenv ("TESK_HOSTS_RECORD_STATES"))
        return record (juce::File (juce::String (folder)));

    const juce::File folder (TESK_HOSTS_STORED_STATES);
    for (const auto& state : storedStates())
    {
        SCOPED_TRACE (state.name);
        juce::MemoryBlock stored;
        ASSERT_TRUE (stateFile (folder, format(), state, ".state").loadFileAsData (stored));
        juce::StringArray lines;
        stateFile (folder, format(), state, ".values").readLines (lines);
        lines.removeEmptyStrings();
        ASSERT_EQ (lines.size(), (int) expectedParameters().size()) << "one recorded value per parameter";

        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        settle (*plugin);
        plugin->setStateInformation (stored.getData(), (int) stored.getSize());
        settle (*plugin);

        const auto map = findParameters (format(), *plugin);
        int differing = 0;
        float largest = 0;
        for (const auto& line : lines)
        {
            const auto id = line.upToFirstOccurrenceOf ("\t", false, false);
            const auto recorded = line.fromFirstOccurrenceOf ("\t", false, false).getFloatValue();
            const auto& expected = expectedParameters();
            const auto it = std::find_if (expected.begin(), expected.end(), [&] (const auto& p) { return p.id == id; });
            ASSERT_NE (it, expected.end()) << "the stored state names a parameter this build lacks: " << id;
            auto* parameter = map.byIndex.at ((size_t) it->index);
            ASSERT_NE (parameter, nullptr) << id;
            const auto difference = std::abs (parameter->getValue() - recorded);
            largest = std::max (largest, difference);
            if (difference > 1.0e-6f)
            {
                ++differing;
                ADD_FAILURE() << id << " restores to host value " << parameter->getValue() << ", saved as " << recorded;
            }
        }
        const auto again = saveState (*plugin);
        say (juce::String ("stored state \"") + state.name + "\" restored",
             juce::String (lines.size() - differing) + " of " + juce::String (lines.size())
                 + " parameters where they were saved (largest difference " + juce::String (largest)
                 + "); saved again " + (again == stored ? "byte for byte identical" : "DIFFERENT"));
        EXPECT_EQ (differing, 0);
        EXPECT_TRUE (again == stored) << "the restored instance saves what was stored";
    }
}

TESK_HOSTED_FORMATS (HostStoredState);
