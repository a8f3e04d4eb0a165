#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

// The built plug-ins as the framework's own VST3 and LV2 hosting sees them, and what the
// instrument's own processor says they should show (written at build time by HostTables).
namespace HostTest
{
enum class Format { vst3, lv2 };

std::string formatName (Format);
juce::String bundlePath (Format);

// One line of the parameter table, host order.
struct ExpectedParameter
{
    int index = 0;
    juce::String id, name;
    juce::NormalisableRange<float> range;
    float defaultReal = 0;
    float initialReal = 0; // after construction: the first factory patch's value
    float probeReal = 0;   // a legal value away from the initial one
};

struct FactoryPatch
{
    int index = 0;
    juce::String name;
    std::vector<float> values; // real units, host order
};

const std::vector<ExpectedParameter>& expectedParameters();
const std::vector<FactoryPatch>& factoryPatches();
// The stable IDs as the repository records them, one per line in host order.
juce::StringArray recordedParameterIds();

// Drops the formats (and the temporary home) before the framework shuts down.
void shutdownHosting();

// Deletes an instance only after the message loop has run: the framework's VST3 host queues the
// plug-in's restart requests (a latency change after prepare) with a plain pointer to the
// instance, and dispatching one after the instance is gone crashes the host.
struct ReleaseAfterMessages
{
    void operator() (juce::AudioPluginInstance*) const;
};
using Plugin = std::unique_ptr<juce::AudioPluginInstance, ReleaseAfterMessages>;

// A fresh instance, or nullptr with the host's reason in `error`.
Plugin load (Format, double sampleRate, int blockSize, juce::String& error);

// The instrument's parameters as a host lists them: `listed` in the host's order, without what
// the format's wrapper adds on its own (the VST3 bypass switch and MIDI controller stand-ins, the
// LV2 enable port); `byIndex` holds, for each expected parameter, the host's parameter with its
// ID (nullptr when the host has none).
struct ParameterMap
{
    std::vector<juce::AudioProcessorParameter*> listed, byIndex;
    int addedByWrapper = 0;
};
ParameterMap findParameters (Format, juce::AudioPluginInstance&);
juce::String hostIdOf (juce::AudioProcessorParameter*);
// Whether a host's parameter ID names the stable ID: a VST3 host stores the ID's hash, as the
// framework's client makes it; the LV2 host names the parameter by its URI.
bool hostIdNames (Format, const juce::String& hostId, const juce::String& stableId);

// VST3 hosts see the plug-in's own normalised values; the LV2 host spreads the real range
// linearly over 0..1.
float hostValueFor (Format, const ExpectedParameter&, float real);
float realFromHost (Format, const ExpectedParameter&, float hostValue);

void setReal (Format, const ParameterMap&, const ExpectedParameter&, float real);
void applyFactoryPatch (Format, const ParameterMap&, const FactoryPatch&);
// A few silent blocks and the message loop, so parameter changes reach the plug-in and what it
// reports back reaches the host.
void settle (juce::AudioPluginInstance&, int blockSize = 512);

// Lets the host's and the plug-in's message-thread work (parameter dispatch, async updates) happen.
void pumpMessages (int milliseconds);

struct TimedMessage
{
    int sample;
    juce::MidiMessage message;
};

// Renders `numSamples` in blocks of `blockSize`, the messages placed at their sample positions.
juce::AudioBuffer<float> render (juce::AudioPluginInstance&, int numSamples, int blockSize,
                                 const std::vector<TimedMessage>& messages);

std::vector<TimedMessage> chord (const std::vector<int>& notes, int onAt, int offAt, float velocity = 0.8f);

struct Level
{
    bool finite = true;
    float peak = 0;
    double rms = 0;
};
Level measure (const juce::AudioBuffer<float>&, int start = 0, int count = -1);

juce::MemoryBlock saveState (juce::AudioPluginInstance&);

// Prints one line per check, so a run reads as a report of what each host saw.
void report (Format, const juce::String& check, const juce::String& outcome);

// Every host test runs once per format.
class HostedFormatTest : public ::testing::TestWithParam<Format>
{
protected:
    Format format() const { return GetParam(); }
    // A fresh instance; records a failure and returns nullptr when the host cannot make one.
    Plugin loadPlugin (double sampleRate = 48000.0, int blockSize = 512);
    void say (const juce::String& check, const juce::String& outcome) const { report (format(), check, outcome); }
};

std::string testNameOf (const ::testing::TestParamInfo<Format>&);
inline void PrintTo (Format format, std::ostream* out) { *out << formatName (format); }
} // namespace HostTest

#define TESK_HOSTED_FORMATS(suite) \
    INSTANTIATE_TEST_SUITE_P (Formats, suite, ::testing::Values (HostTest::Format::vst3, HostTest::Format::lv2), \
                              HostTest::testNameOf)
