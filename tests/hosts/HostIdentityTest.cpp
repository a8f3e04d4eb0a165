/*
 * Checks what a host learns about the plug-in without playing a note: its name, MIDI and bus
 * layout, its tail, and its latency at several sample rates. Both tests load an instance through
 * the format under test and stop if none comes back. They print what the host reads beside the
 * expectation, so the log is a record even when the test passes. Checks that hold for VST3 alone
 * sit behind format().
 */
#include "HostedPlugin.h"

using namespace HostTest;

namespace
{
class HostIdentity : public HostedFormatTest
{
};

juce::String yesNo (bool value) { return value ? "yes" : "no"; }
} // namespace

TEST_P (HostIdentity, LoadsAsAStereoInstrumentWithMidiIn)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    const auto description = plugin->getPluginDescription();

    say ("name", plugin->getName());
    EXPECT_EQ (plugin->getName(), "Tesk");
    say ("instrument", yesNo (description.isInstrument));
    EXPECT_TRUE (description.isInstrument);
    say ("MIDI in / MIDI out", yesNo (plugin->acceptsMidi()) + " / " + yesNo (plugin->producesMidi()));
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    say ("buses in / out", juce::String (plugin->getBusCount (true)) + " / " + juce::String (plugin->getBusCount (false)));
    EXPECT_EQ (plugin->getBusCount (true), 0);
    // This one stops the test, because the layout is read through the pointer getBus returns, and
    // without an output bus there is nothing to point at.
    ASSERT_EQ (plugin->getBusCount (false), 1);
    const auto layout = plugin->getBus (false, 0)->getCurrentLayout();
    say ("output", layout.getDescription() + ", " + juce::String (plugin->getTotalNumOutputChannels()) + " channels");
    EXPECT_EQ (layout, juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);

    if (format() == Format::vst3)
    {
        say ("vendor / category", description.manufacturerName + " / " + description.category);
        EXPECT_EQ (description.manufacturerName, "Mervane");
        EXPECT_TRUE (description.category.contains ("Instrument")) << description.category;
    }

    plugin->prepareToPlay (48000.0, 512);
    const auto tail = plugin->getTailLengthSeconds();
    // An LV2 plug-in has no way to tell its host a tail length; the framework's LV2 host says 0.
    say ("tail", juce::String (tail) + " s" + (format() == Format::lv2 ? " (LV2 carries no tail length)" : ""));
    if (format() == Format::vst3)
    {
        EXPECT_DOUBLE_EQ (tail, 8.0);
    }
}

TEST_P (HostIdentity, ReportsTheLimiterWindowAsLatencyAtEveryRate)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    struct Case { double sampleRate; int latency; };
    // The latencies are 1.5 ms in whole samples: 48000 * 0.0015 = 72, and 44100 * 0.0015 = 66.15
    // gives 66. The same instance goes through all the rates and ends where it began, so a fall
    // from 288 back to 66 is checked as well as the rises.
    for (const auto& c : { Case { 44100.0, 66 }, Case { 48000.0, 72 }, Case { 96000.0, 144 }, Case { 88200.0, 132 },
                           Case { 192000.0, 288 }, Case { 44100.0, 66 } })
    {
        plugin->prepareToPlay (c.sampleRate, 512);
        // The VST3 plug-in announces a new latency through its host's message thread, the LV2
        // plug-in on its latency port after a run: give both a moment to arrive.
        for (int attempt = 0; attempt < 100 && plugin->getLatencySamples() != c.latency; ++attempt)
            settle (*plugin);
        say ("latency at " + juce::String (c.sampleRate / 1000.0, 1) + " kHz",
             juce::String (plugin->getLatencySamples()) + " samples");
        // The wait above simply ends after 100 tries, so a latency that never arrives is reported
        // here.
        EXPECT_EQ (plugin->getLatencySamples(), c.latency) << c.sampleRate;
    }
}

TESK_HOSTED_FORMATS (HostIdentity);
