/*
 * Hosts the built VST3 and LV2 bundles through JUCE's own hosting classes and gives tests the
 * tools to drive them and compare them with tables written at build time. The first load() builds
 * the shared Hosting object, which finds both plug-ins and records why one could not be found.
 * From there findParameters() pairs the host's parameters with the table rows, setReal() converts
 * real values to host values and writes them, and render() and measure() turn blocks into figures.
 * Message dispatch is explicit, so a caller runs settle() after parameter changes. Instances
 * should be gone before shutdownHosting() drops the formats.
 */
#include "HostedPlugin.h"

#include "common/TempFolder.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>

namespace HostTest
{
namespace
{
// The framework's LV2 host looks for bundles only in ~/.lv2 and the system folders (LV2_PATH is
// not read), so the test runs with a HOME of its own holding a link to the built bundle.
struct Hosting
{
    // ctest runs several host-test processes at once: each gets a home of its own.
    TempFolder temporaryHome { "tesk-hosts-home" };
    // Must stay below temporaryHome: members are initialised in declaration order, and this one
    // calls get() on it.
    const juce::File& home = temporaryHome.get();
    std::unique_ptr<juce::VST3PluginFormat> vst3;
    std::unique_ptr<juce::LV2PluginFormat> lv2;
    juce::PluginDescription vst3Description, lv2Description;
    // An empty text means that the format's description was filled in; load() hands a non-empty
    // one to its caller as the error.
    juce::String vst3Problem, lv2Problem;

    // A problem with one format is only recorded, so the other can still be loaded and tested.
    Hosting()
    {
        vst3 = std::make_unique<juce::VST3PluginFormat>();
        juce::OwnedArray<juce::PluginDescription> found;
        // Checking for the folder first tells a bundle that was never built from one that the host
        // rejects.
        if (! juce::File (bundlePath (Format::vst3)).isDirectory())
            vst3Problem = "no bundle at " + bundlePath (Format::vst3);
        else
        {
            vst3->findAllTypesForFile (found, bundlePath (Format::vst3));
            if (found.isEmpty())
                vst3Problem = "the VST3 host finds no plug-in in " + bundlePath (Format::vst3);
            else
                vst3Description = *found[0];
        }

        const juce::File bundle (bundlePath (Format::lv2));
        if (! bundle.isDirectory())
            lv2Problem = "no bundle at " + bundle.getFullPathName();
        else if (! home.getChildFile (".lv2").createDirectory()
                 || ! bundle.createSymbolicLink (home.getChildFile (".lv2").getChildFile ("Tesk.lv2"), true))
            lv2Problem = "cannot link the bundle into " + home.getFullPathName();
        // HOME has to change before the LV2 format is created and searches ~/.lv2. The final 1
        // overwrites an existing value, and the change holds for the whole process.
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        lv2 = std::make_unique<juce::LV2PluginFormat>();
        if (lv2Problem.isEmpty())
        {
            // The array still owns the VST3 results. Without clearing it, found[0] below could be
            // the VST3 description; the one needed was already copied by value.
            found.clear();
            lv2->findAllTypesForFile (found, "urn:mervane:tesk");
            if (found.isEmpty())
                lv2Problem = "the LV2 host finds no plug-in urn:mervane:tesk";
            else
                lv2Description = *found[0];
        }
    }

    ~Hosting()
    {
        // The formats go first, while the temporary home and its link to the LV2 bundle still
        // exist.
        lv2.reset();
        vst3.reset();
    }
};

// Shared by both formats and by every load() until shutdownHosting() resets it; a load() after
// that would build a new one.
std::unique_ptr<Hosting> hosting;

// The tab-separated rows of one of the tables written at build time.
std::vector<juce::StringArray> rowsOf (const char* name)
{
    juce::StringArray lines;
    juce::File (TESK_HOSTS_DATA_DIR).getChildFile (name).readLines (lines);
    std::vector<juce::StringArray> rows;
    for (const auto& line : lines)
    {
        // No quote characters are given, so quotes in a name stay plain text. A blank line yields
        // no fields, which the callers' size checks drop.
        juce::StringArray fields;
        fields.addTokens (line, "\t", "");
        rows.push_back (fields);
    }
    return rows;
}
} // namespace

void shutdownHosting() { hosting.reset(); }

std::string formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

juce::String bundlePath (Format format)
{
    // The VST3 binary sits in <bundle>/Contents/<architecture>/.
    return format == Format::vst3 ? juce::File (TESK_HOSTS_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName()
                                  : juce::String (TESK_HOSTS_LV2_BUNDLE);
}

const std::vector<ExpectedParameter>& expectedParameters()
{
    // Read once on first use; callers may keep the reference, as the table then stays unchanged
    // until the process ends.
    static const std::vector<ExpectedParameter> table = []
    {
        std::vector<ExpectedParameter> rows;
        for (const auto& f : rowsOf ("parameters.tsv"))
        {
            // HostTables writes 14 columns. The kind (3) and the normalised values (9, 11, 13) are
            // not read here, since hostValueFor() works out host values from the real ones.
            if (f.size() != 14)
                continue;
            ExpectedParameter row;
            row.index = f[0].getIntValue();
            row.id = f[1];
            row.name = f[2];
            row.range = { f[4].getFloatValue(), f[5].getFloatValue(), f[6].getFloatValue(), f[7].getFloatValue() };
            row.defaultReal = f[8].getFloatValue();
            row.initialReal = f[10].getFloatValue();
            row.probeReal = f[12].getFloatValue();
            rows.push_back (row);
        }
        return rows;
    }();
    return table;
}

const std::vector<FactoryPatch>& factoryPatches()
{
    static const std::vector<FactoryPatch> table = []
    {
        std::vector<FactoryPatch> patches;
        for (const auto& f : rowsOf ("factory.tsv"))
        {
            if (f.size() < 2)
                continue;
            FactoryPatch patch;
            patch.index = f[0].getIntValue();
            patch.name = f[1];
            // Everything after index and name is a value in host order, so a row of 238 fields
            // gives 236 values.
            for (int i = 2; i < f.size(); ++i)
                patch.values.push_back (f[i].getFloatValue());
            patches.push_back (std::move (patch));
        }
        return patches;
    }();
    return table;
}

juce::StringArray recordedParameterIds()
{
    juce::StringArray ids;
    juce::File (TESK_HOSTS_PARAMETER_IDS).readLines (ids);
    // Trimming comes before removing empty strings, so lines of spaces go too and positions in the
    // result match host order.
    ids.trim();
    ids.removeEmptyStrings();
    return ids;
}

// Runs on the message thread and needs a live message manager. It adds about 60 ms to each
// instance's release; a null Plugin skips it, because unique_ptr calls no deleter for null.
void ReleaseAfterMessages::operator() (juce::AudioPluginInstance* instance) const
{
    pumpMessages (60);
    delete instance;
}

Plugin load (Format format, double sampleRate, int blockSize, juce::String& error)
{
    if (hosting == nullptr)
        hosting = std::make_unique<Hosting>();

    const auto& problem = format == Format::vst3 ? hosting->vst3Problem : hosting->lv2Problem;
    if (problem.isNotEmpty())
    {
        error = problem;
        return nullptr;
    }
    auto& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (*hosting->vst3)
                                                : static_cast<juce::AudioPluginFormat&> (*hosting->lv2);
    const auto& description = format == Format::vst3 ? hosting->vst3Description : hosting->lv2Description;
    // Releasing the host's unique_ptr moves ownership into one with the ReleaseAfterMessages
    // deleter. If creation fails the result is null and the host has put its reason in error.
    return Plugin (pluginFormat.createInstanceFromDescription (description, sampleRate, blockSize, error).release());
}

juce::String hostIdOf (juce::AudioProcessorParameter* parameter)
{
    if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*> (parameter))
        return hosted->getParameterID();
    return {};
}

bool hostIdNames (Format format, const juce::String& hostId, const juce::String& stableId)
{
    // A hash of -1 becomes 0xffffffff unsigned and 2147483647 once masked, so the ID is compared
    // as a non-negative decimal number.
    if (format == Format::vst3)
        // The framework's client keeps the top bit clear for hosts that reject negative IDs.
        return hostId == juce::String ((juce::uint32) stableId.hashCode() & 0x7fffffffu);
    // Matching the whole URI prefix keeps a short ID from matching the tail of a longer one: "pan"
    // does not name "urn:mervane:tesk:syn_pan".
    return hostId.endsWith ("urn:mervane:tesk:" + stableId);
}

// The map holds plain pointers owned by the instance, so it must not be used after the instance is
// released.
ParameterMap findParameters (Format format, juce::AudioPluginInstance& instance)
{
    ParameterMap result;
    for (auto* parameter : instance.getParameters())
    {
        // The VST3 wrapper's stand-ins for MIDI controllers are the only parameters it does not
        // let a host automate.
        if (parameter == instance.getBypassParameter() || ! parameter->isAutomatable())
            ++result.addedByWrapper;
        else
            result.listed.push_back (parameter);
    }
    std::map<juce::String, juce::AudioProcessorParameter*> byHostId;
    for (auto* parameter : result.listed)
        byHostId[hostIdOf (parameter)] = parameter;
    for (const auto& expected : expectedParameters())
    {
        juce::AudioProcessorParameter* match = nullptr;
        if (format == Format::vst3)
        {
            // Has to use the same hash and mask as hostIdNames(), or the two would disagree on
            // which parameter is which.
            const auto it = byHostId.find (juce::String ((juce::uint32) expected.id.hashCode() & 0x7fffffffu));
            match = it != byHostId.end() ? it->second : nullptr;
        }
        else
        {
            // A URI is matched by its ending, which a map lookup cannot do, hence the scan.
            for (auto* parameter : result.listed)
                if (hostIdNames (format, hostIdOf (parameter), expected.id))
                    match = parameter;
        }
        // Nulls are pushed too, so positions stay equal to table rows; setReal() uses the row's
        // index as the position.
        result.byIndex.push_back (match);
    }
    return result;
}

// The formats differ once a range is skewed. For 0..10 with skew 0.5, a real 2.5 is a quarter of
// the way: VST3 gets 0.25^0.5 = 0.5, LV2 gets 0.25.
float hostValueFor (Format format, const ExpectedParameter& p, float real)
{
    if (format == Format::vst3)
        return p.range.convertTo0to1 (real);
    return juce::jlimit (0.0f, 1.0f, (real - p.range.start) / (p.range.end - p.range.start));
}

// Inverse of hostValueFor() within the range: in that example 0.5 from VST3 and 0.25 from LV2 both
// give 2.5.
float realFromHost (Format format, const ExpectedParameter& p, float hostValue)
{
    if (format == Format::vst3)
        return p.range.convertFrom0to1 (hostValue);
    return p.range.start + hostValue * (p.range.end - p.range.start);
}

void setReal (Format format, const ParameterMap& parameters, const ExpectedParameter& p, float real)
{
    // A parameter the host does not have is skipped silently, so a test that depends on the write
    // must check byIndex itself.
    if (juce::isPositiveAndBelow (p.index, (int) parameters.byIndex.size()))
        if (auto* parameter = parameters.byIndex[(size_t) p.index])
            parameter->setValueNotifyingHost (hostValueFor (format, p, real));
}

void applyFactoryPatch (Format format, const ParameterMap& parameters, const FactoryPatch& patch)
{
    const auto& expected = expectedParameters();
    // Pairs values with parameters by position and stops at the shorter list. Nothing is
    // dispatched here.
    for (size_t i = 0; i < expected.size() && i < patch.values.size(); ++i)
        setReal (format, parameters, expected[i], patch.values[i]);
}

void settle (juce::AudioPluginInstance& instance, int blockSize)
{
    for (int i = 0; i < 3; ++i)
    {
        // Audio runs before the messages, so what the plug-in posts while processing is dispatched
        // in the same round. With 512-sample blocks the instance advances 1536 samples.
        render (instance, blockSize, blockSize, {});
        pumpMessages (20);
    }
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, int numSamples, int blockSize,
                                 const std::vector<TimedMessage>& messages)
{
    // processBlock() reads input and writes output in one buffer, so it needs the larger of the
    // two channel counts.
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (channels, numSamples);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int n = juce::jmin (blockSize, numSamples - start);
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488. The
        // final true keeps the memory already allocated.
        block.setSize (channels, n, false, false, true);
        block.clear();
        midi.clear();
        // The half-open test puts a message in one block only, with its time made relative: sample
        // 700 lands in the second block at 188. Messages at or past numSamples are never sent.
        for (const auto& m : messages)
            if (m.sample >= start && m.sample < start + n)
                midi.addEvent (m.message, m.sample - start);
        instance.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }
    return output;
}

std::vector<TimedMessage> chord (const std::vector<int>& notes, int onAt, int offAt, float velocity)
{
    std::vector<TimedMessage> messages;
    for (int note : notes)
        messages.push_back ({ onAt, juce::MidiMessage::noteOn (1, note, velocity) });
    for (int note : notes)
        messages.push_back ({ offAt, juce::MidiMessage::noteOff (1, note) });
    return messages;
}

Level measure (const juce::AudioBuffer<float>& buffer, int start, int count)
{
    if (count < 0)
        count = buffer.getNumSamples() - start;
    Level level;
    double sum = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* data = buffer.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
        {
            // One NaN would spoil the sum, so such samples only clear the flag; they still count
            // in the divisor below.
            if (! std::isfinite (data[i]))
            {
                level.finite = false;
                continue;
            }
            level.peak = std::max (level.peak, std::abs (data[i]));
            sum += (double) data[i] * data[i];
        }
    }
    // The mean runs over all channels together: one channel at 1.0 and one silent give sqrt(0.5),
    // about 0.707. An empty stretch gives 0 rather than 0/0.
    const auto values = (double) count * buffer.getNumChannels();
    level.rms = values > 0 ? std::sqrt (sum / values) : 0.0;
    return level;
}

juce::MemoryBlock saveState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

Plugin HostedFormatTest::loadPlugin (double sampleRate, int blockSize)
{
    juce::String error;
    auto instance = load (format(), sampleRate, blockSize, error);
    // ADD_FAILURE() does not end the test, so the caller must still check for null.
    if (instance == nullptr)
        ADD_FAILURE() << formatName (format()) << " host could not load the plug-in: " << error;
    return instance;
}

std::string testNameOf (const ::testing::TestParamInfo<Format>& info) { return formatName (info.param); }

void report (Format format, const juce::String& check, const juce::String& outcome)
{
    // std::endl flushes, so the line is already out if a later check crashes the process.
    std::cout << "[" << formatName (format) << "] " << check << ": " << outcome << std::endl;
}
} // namespace HostTest
