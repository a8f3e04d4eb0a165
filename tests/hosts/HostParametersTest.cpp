/*
 * Checks that a host sees the instrument's parameters as the table from expectedParameters()
 * describes them: IDs, names, defaults, the values after loading, and values carried through a
 * saved state. findParameters pairs the table with the host's parameter objects, byIndex in table
 * order and listed in the host's own order. Host values go through realFromHost before they are
 * compared, so the tolerances are in real units. The two counting helpers add a failure for each
 * wrong value and return the number of right ones for the printed report.
 */
#include "HostedPlugin.h"

using namespace HostTest;

namespace
{
class HostParameters : public HostedFormatTest
{
};

// How close a value read back through a host must come, in real units.
float toleranceFor (const ExpectedParameter& p) { return 1.0e-5f * (p.range.end - p.range.start) + 1.0e-6f; }

juce::String countOf (int good, size_t all) { return juce::String (good) + " of " + juce::String ((int) all); }

// How many parameters the host shows at their probe value; each other one is a failure.
int countAtProbe (HostTest::Format format, const ParameterMap& found, const char* howItFailed)
{
    int matching = 0;
    for (const auto& p : expectedParameters())
    {
        // An empty slot means the host showed no such parameter. It is passed over here and only
        // lowers the count; ListsEveryParameterWithItsIdAndName is the test that fails for it.
        auto* parameter = found.byIndex[(size_t) p.index];
        if (parameter == nullptr)
            continue;
        const auto value = realFromHost (format, p, parameter->getValue());
        // The tolerance grows with the range: a span of 1 allows 0.000011, a span of 127 allows
        // 0.001271. This leaves room for the rounding of a float that goes to the host's scale and
        // back.
        if (std::abs (value - p.probeReal) <= toleranceFor (p))
            ++matching;
        else
            ADD_FAILURE() << p.id << " " << howItFailed << " " << value << ", not " << p.probeReal;
    }
    return matching;
}

// How many parameters the host reads at `values` (real units, host order); each other one is a
// failure.
int countReading (HostTest::Format format, const ParameterMap& found, const std::vector<float>& values, const char* when)
{
    const auto& expected = expectedParameters();
    int reading = 0;
    // Table, values and host parameters are matched by position alone, so `values` must be in
    // table order. The loop ends with the shortest of the three.
    for (size_t i = 0; i < expected.size() && i < values.size() && i < found.byIndex.size(); ++i)
    {
        auto* parameter = found.byIndex[i];
        if (parameter == nullptr)
            continue;
        const auto hostValue = realFromHost (format, expected[i], parameter->getValue());
        if (std::abs (hostValue - values[i]) <= toleranceFor (expected[i]))
            ++reading;
        else
            ADD_FAILURE() << expected[i].id << ": the host reads " << hostValue << " " << when << ", not " << values[i];
    }
    return reading;
}
} // namespace

TEST (HostParameterTable, AgreesWithTheRecordedIds)
{
    const auto& expected = expectedParameters();
    const auto recorded = recordedParameterIds();
    ASSERT_EQ (expected.size(), 236u) << "the table written at build time is missing or short";
    // With both sizes fixed at 236, the loop below can index the recorded list by table position
    // without running past its end.
    ASSERT_EQ (recorded.size(), 236);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (expected[i].id, recorded[(int) i]) << "position " << i;
}

TEST_P (HostParameters, ListsEveryParameterWithItsIdAndName)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    const auto& expected = expectedParameters();
    ASSERT_EQ (expected.size(), 236u);
    const auto found = findParameters (format(), *plugin);

    say ("parameters", juce::String ((int) found.listed.size()) + " of the instrument's, "
                           + juce::String (found.addedByWrapper) + " more added by the format's wrapper");
    EXPECT_EQ (found.listed.size(), expected.size());

    int named = 0, identified = 0, inPlace = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto* parameter = found.byIndex[i];
        if (parameter == nullptr)
        {
            ADD_FAILURE() << "the host shows no parameter " << expected[i].id;
            continue;
        }
        ++identified;
        // The length limit is far above what a parameter name needs, so that a shortened name is
        // not mistaken for a wrong one.
        if (parameter->getName (1024) == expected[i].name)
            ++named;
        else
            ADD_FAILURE() << expected[i].id << " is named \"" << parameter->getName (1024) << "\" by the host";
        // Compares the objects themselves, not their names: the parameter the host lists at
        // position i must be the one found for table entry i. The size check comes first because
        // the host may list fewer than the table holds.
        if (i < found.listed.size() && found.listed[i] == parameter)
            ++inPlace;
    }
    say ("IDs", countOf (identified, expected.size()) + (format() == Format::vst3 ? " (as the hash of the stable ID)" : " (as URIs)"));
    say ("names", countOf (named, expected.size()));
    if (format() == Format::vst3)
    {
        say ("order", countOf (inPlace, expected.size()) + " in the parameter set's order");
        EXPECT_EQ (inPlace, (int) expected.size());
    }
    else
    {
        // LV2 parameters are properties of the plug-in, not numbered ports: the format has no
        // order for them and the framework's host lists them by URI.
        say ("order", countOf (inPlace, expected.size()) + " in the parameter set's order (LV2 parameters carry no order)");
    }
}

TEST_P (HostParameters, ShowsEveryDefaultAndTheFirstPatchsValues)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    settle (*plugin);
    const auto& expected = expectedParameters();
    const auto found = findParameters (format(), *plugin);
    // The loop below indexes byIndex by table position, so the sizes must agree before it starts.
    ASSERT_EQ (found.byIndex.size(), expected.size());

    int defaults = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& p = expected[i];
        auto* parameter = found.byIndex[i];
        if (parameter == nullptr)
            continue;
        // The default is converted to real units first, because both the table's default and the
        // tolerance are in those units.
        const auto hostDefault = realFromHost (format(), p, parameter->getDefaultValue());
        if (std::abs (hostDefault - p.defaultReal) <= toleranceFor (p))
            ++defaults;
        else
            ADD_FAILURE() << p.id << ": the host reads the default as " << hostDefault << ", not " << p.defaultReal;
    }
    say ("defaults", countOf (defaults, expected.size()) + " as the parameter set defines them");

    // Right after loading the host reads the values the instrument plays, also where the first
    // factory patch differs from a default (an LV2 host would otherwise show the default).
    std::vector<float> initial;
    // Walking the table in order gives countReading the order it relies on.
    for (const auto& p : expected)
        initial.push_back (p.initialReal);
    say ("values after loading", countOf (countReading (format(), found, initial, "after loading"), expected.size())
                                     + " as the first factory patch sets them");
}

// A fresh instance whose state the host restores: right after the restore the host reads the
// restored values, also those that match what the instance played before.
TEST_P (HostParameters, ReadsTheRestoredValuesRightAfterARestore)
{
    const auto& patches = factoryPatches();
    // Index 16 needs at least 17 patches.
    ASSERT_GT (patches.size(), 16u);
    const auto& restoredPatch = patches[16];

    juce::MemoryBlock state;
    {
        // The source instance lives only in this block. Nothing but the saved state outlasts it,
        // so the second instance cannot pick up a value any other way.
        auto source = loadPlugin();
        ASSERT_NE (source, nullptr);
        source->prepareToPlay (48000.0, 512);
        applyFactoryPatch (format(), findParameters (format(), *source), restoredPatch);
        // Settling between the edits and the save gives values set through the host time to reach
        // the plug-in before its state is taken.
        settle (*source);
        state = saveState (*source);
    }

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    settle (*plugin);

    const auto found = findParameters (format(), *plugin);
    say ("values right after a restore", countOf (countReading (format(), found, restoredPatch.values, "after the restore"),
                                                  expectedParameters().size()) + " as restored");
}

TEST_P (HostParameters, EveryParameterTakesAValueAndKeepsItThroughTheState)
{
    const auto& expected = expectedParameters();
    juce::MemoryBlock state;
    {
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        const auto found = findParameters (format(), *plugin);
        for (const auto& p : expected)
            setReal (format(), found, p, p.probeReal);
        // Read back before settling, so this covers what the host shows straight after setting.
        // The restored instance below covers what the plug-in itself took in and saved.
        say ("set and read back", countOf (countAtProbe (format(), found, "reads back as"), expected.size()));
        settle (*plugin);
        state = saveState (*plugin);
    }

    // A new instance starts from the first factory patch, not from the probe values, so a
    // parameter that the state fails to carry shows up as a mismatch wherever the two differ.
    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (48000.0, 512);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    settle (*restored);
    // The parameters are looked up again because the earlier map belongs to the first instance,
    // which is gone by now.
    const auto kept = countAtProbe (format(), findParameters (format(), *restored), "comes back from the state as");
    say ("kept through the plug-in and its state", countOf (kept, expected.size()));
}

TESK_HOSTED_FORMATS (HostParameters);
