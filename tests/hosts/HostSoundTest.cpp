/*
 * Plays an eleven-note chord through the hosted plug-in and checks that the audio is finite, stays
 * within full scale and is not silent. One test does this for a selection of factory patches, the
 * other with the sections and effects turned up together. Settings go in through the host's
 * parameters and are settled before the chord is rendered. Peak and finiteness are judged over the
 * whole render, loudness only while the keys are held.
 */
#include "HostedPlugin.h"

using namespace HostTest;

namespace
{
class HostSound : public HostedFormatTest
{
protected:
    // A chord across the keyboard, held for a second and let go for half a second, at 48 kHz.
    Level playChord (juce::AudioPluginInstance& plugin, Level& whileHeld)
    {
        // The keys go down at sample 240, inside the first block of 480, and up at 48240, which
        // leaves 23760 samples of release in the render.
        const auto audio = render (plugin, 72000, 480, chord ({ 36, 43, 48, 55, 60, 64, 67, 72, 76, 79, 84 }, 240, 48240));
        // The window opens 4560 samples after the keys go down and closes before they are
        // released, so neither a slow start nor the release pulls the RMS down.
        whileHeld = measure (audio, 4800, 43200);
        return measure (audio);
    }

    static juce::String dB (double gain) { return juce::String (juce::Decibels::gainToDecibels ((float) gain), 1) + " dBFS"; }
};

const ExpectedParameter* parameterWithId (const juce::String& id)
{
    for (const auto& p : expectedParameters())
        if (p.id == id)
            return &p;
    return nullptr;
}
} // namespace

// The host cannot pick one of the instrument's own patches; it can set every parameter to the
// values a patch holds, which is what the patch would do.
TEST_P (HostSound, FactoryPatchesPlayAChordThatIsAudibleFiniteAndWithinFullScale)
{
    const auto& patches = factoryPatches();
    // The indices below go up to 31, so the count has to be right before the loop.
    ASSERT_EQ (patches.size(), 32u);
    for (int index : { 0, 4, 9, 14, 20, 27, 31 })
    {
        const auto& patch = patches[(size_t) index];
        // Each patch gets its own instance, so no echo or reverb left from the previous patch
        // reaches the measurement.
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 480);
        applyFactoryPatch (format(), findParameters (format(), *plugin), patch);
        settle (*plugin, 480);

        Level held;
        const auto whole = playChord (*plugin, held);
        say ("patch " + juce::String (index) + " \"" + patch.name + "\"",
             "peak " + dB (whole.peak) + ", RMS while held " + dB (held.rms) + (whole.finite ? "" : ", NOT FINITE"));
        EXPECT_TRUE (whole.finite) << patch.name;
        EXPECT_LE (whole.peak, 1.0f) << patch.name;
        // An RMS of 0.001 is -60 dBFS. Without this floor, silence would pass both checks above.
        EXPECT_GT (held.rms, 1.0e-3) << patch.name << " is silent through the host";
    }
}

TEST_P (HostSound, EverySectionFlatOutStaysWithinFullScale)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 480);
    const auto map = findParameters (format(), *plugin);
    const auto set = [&] (const juce::String& id, float value)
    {
        // A misspelt ID becomes a failure here, rather than quietly leaving that setting at its
        // old value and making the test milder than it claims.
        if (auto* p = parameterWithId (id))
            setReal (format(), map, *p, value);
        else
            ADD_FAILURE() << "no parameter " << id;
    };
    for (const char* section : { "org_", "str_", "syn_" })
    {
        const juce::String s (section);
        set (s + "on", 1.0f);
        // With limits of 0 and 127, the chord's notes from 36 to 84 all fall inside the section's
        // range.
        set (s + "lo", 0.0f);
        set (s + "hi", 127.0f);
        set (s + "level", 1.0f);
        set (s + "slot1", 7.0f); // drive
        set (s + "drive", 1.0f);
        set (s + "res", 1.0f);
    }
    for (int bar = 1; bar <= 9; ++bar)
        set ("org_bar" + juce::String (bar), 8.0f);
    set ("mst_volume", 1.0f);
    set ("mst_patch", 24.0f);
    set ("mst_echo", 1.0f);
    set ("mst_echofb", 1.0f);
    set ("mst_reverb", 1.0f);
    settle (*plugin, 480);

    Level held;
    const auto whole = playChord (*plugin, held);
    say ("every section on, full level, +24 dB", "peak " + dB (whole.peak) + ", RMS while held " + dB (held.rms));
    EXPECT_TRUE (whole.finite);
    EXPECT_LE (whole.peak, 1.0f);
    EXPECT_GT (held.rms, 1.0e-3) << "silent through the host";
}

TESK_HOSTED_FORMATS (HostSound);
