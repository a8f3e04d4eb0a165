/*
 * Checks that a saved state holds everything the instrument's settings need: it restores to the
 * same bytes, it makes a second instance sound like the first, and it can be taken while audio
 * runs. The tests start from editedPlugin, whose settings differ from those of a fresh instance,
 * so a restore that did nothing would be noticed. States are compared as raw bytes, which relies
 * on equal settings being saved identically. Instances are prepared before a state is restored
 * into them and settled afterwards.
 */
#include "HostedPlugin.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace HostTest;

namespace
{
class HostState : public HostedFormatTest
{
protected:
    // A prepared instance whose live settings differ from anything stored: a factory patch with
    // a few edits on top, sent through the host.
    Plugin editedPlugin()
    {
        auto plugin = loadPlugin();
        // The null is handed on, and the tests assert on it; gtest's ASSERT macros cannot be used
        // in a function that returns a value.
        if (plugin == nullptr)
            return plugin;
        plugin->prepareToPlay (48000.0, 512);
        const auto map = findParameters (format(), *plugin);
        const auto& patches = factoryPatches();
        if (patches.size() > 3)
            applyFactoryPatch (format(), map, patches[3]);
        const auto& expected = expectedParameters();
        const auto edit = [&] (const char* id, float value)
        {
            for (const auto& p : expected)
                if (p.id == id)
                    setReal (format(), map, p, value);
        };
        // The edits must follow the patch, which sets the parameters itself and would overwrite
        // them.
        edit ("syn_cutoff", 800.0f);
        edit ("str_level", 0.9f);
        edit ("mst_echo", 0.5f);
        edit ("org_bar4", 6.0f);
        settle (*plugin);
        return plugin;
    }

    void restore (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
    {
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        settle (plugin);
    }
};

// Notes in every section's default range, the pedal, a bend and a release.
std::vector<TimedMessage> phrase()
{
    auto messages = chord ({ 36, 43, 48, 60, 64, 67, 72, 79 }, 100, 48000);
    // The pedal goes down while the keys are held and comes up at 60000, so the notes released at
    // 48000 are sustained for another 12000 samples. The bend to 12000 is above the wheel's centre
    // of 8192 and is not taken back, so the release is played bent too.
    messages.push_back ({ 2000, juce::MidiMessage::controllerEvent (1, 64, 127) });
    messages.push_back ({ 30000, juce::MidiMessage::pitchWheel (1, 12000) });
    messages.push_back ({ 60000, juce::MidiMessage::controllerEvent (1, 64, 0) });
    return messages;
}
} // namespace

TEST_P (HostState, RestoresIntoAFreshInstanceByteForByte)
{
    auto original = editedPlugin();
    ASSERT_NE (original, nullptr);
    const auto saved = saveState (*original);

    auto fresh = loadPlugin();
    ASSERT_NE (fresh, nullptr);
    fresh->prepareToPlay (48000.0, 512);
    settle (*fresh);
    // If a fresh instance already saved these bytes, the comparison after the restore would prove
    // nothing.
    EXPECT_NE (saveState (*fresh), saved) << "the edits should show in the state";

    restore (*fresh, saved);
    const auto again = saveState (*fresh);
    say ("state saved, restored into a fresh instance and saved again",
         juce::String ((int) saved.getSize()) + " bytes, " + (again == saved ? "identical" : "DIFFERENT"));
    EXPECT_EQ (again.getSize(), saved.getSize());
    EXPECT_TRUE (again == saved);
}

TEST_P (HostState, RestoredInstanceRendersWhatTheOriginalRenders)
{
    auto original = editedPlugin();
    ASSERT_NE (original, nullptr);
    auto copy = loadPlugin();
    ASSERT_NE (copy, nullptr);
    copy->prepareToPlay (48000.0, 512);
    restore (*copy, saveState (*original));

    // Both renders use the same length, block size and messages, so a difference can come only
    // from the instances. The 96000 samples run 36000 past the pedal's release, so the decay is
    // compared as well.
    const auto a = render (*original, 96000, 512, phrase());
    const auto b = render (*copy, 96000, 512, phrase());
    float largestDifference = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largestDifference = std::max (largestDifference, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    const auto level = measure (a);
    say ("restored instance against the original, same MIDI",
         "largest difference " + juce::String (largestDifference) + " at an RMS of "
             + juce::String (juce::Decibels::gainToDecibels ((float) level.rms), 1) + " dBFS"
             + (std::fpclassify (level.rms) == FP_ZERO ? " (both silent)" : ""));
    EXPECT_TRUE (level.finite);
    // One millionth of full scale is -120 dBFS, which allows for float rounding but not for a
    // setting that differs audibly.
    EXPECT_LE (largestDifference, 1.0e-6f);
}

TEST_P (HostState, SavesWhileAnotherThreadProcessesAudio)
{
    auto plugin = editedPlugin();
    ASSERT_NE (plugin, nullptr);
    // Taken before the audio thread starts, so it is the state at rest that the later saves are
    // measured against.
    const auto reference = saveState (*plugin);

    // Both threads use these, hence the atomics. `clean` only ever goes from true to false, so one
    // bad block is enough to fail the test.
    std::atomic<bool> stop { false }, clean { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop; ++block)
        {
            buffer.clear();
            midi.clear();
            // The notes start in block 0 of every 40 and end in block 20, so with blocks of 256
            // they are held for 5120 samples and then released for as long. The saves can
            // therefore meet sounding, releasing and starting voices.
            if (block % 40 == 0)
                for (int note : { 48, 60, 64, 67 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 10);
            if (block % 40 == 20)
                for (int note : { 48, 60, 64, 67 })
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 10);
            plugin->processBlock (buffer, midi);
            const auto level = measure (buffer);
            if (! level.finite || level.peak > 1.0f)
                clean = false;
            ++blocks;
        }
    });

    int identical = 0;
    juce::MemoryBlock last;
    constexpr int saves = 25;
    // No ASSERT may stand between the start of the thread and the join: it would return from the
    // test, and destroying a std::thread that is still joinable ends the whole program.
    for (int i = 0; i < saves; ++i)
    {
        last = saveState (*plugin);
        identical += last == reference ? 1 : 0;
        pumpMessages (4);
    }
    stop = true;
    // The join comes before the results are read, so the block count and `clean` are final, and
    // before the plug-in the thread uses can go away.
    audio.join();

    say ("states saved while audio runs", juce::String (identical) + " of " + juce::String (saves)
                                              + " identical to the one saved at rest, over "
                                              + juce::String (blocks.load()) + " blocks");
    EXPECT_EQ (identical, saves);
    EXPECT_TRUE (clean) << "the audio went beyond -1..1 or stopped being finite while the state was saved";

    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->prepareToPlay (48000.0, 512);
    // Restores the last state saved during processing, not the reference, so that the state's
    // effect on a new instance is checked along with its bytes.
    restore (*restored, last);
    EXPECT_TRUE (saveState (*restored) == reference) << "a state saved during processing restores to the same settings";
}

TESK_HOSTED_FORMATS (HostState);
