#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/Engine.h"
#include "processor/ParameterLayout.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

struct EngineSettings;

// One slot of the patch bank: a name and a parameter tree, made complete when it becomes live.
struct BankEntry
{
    juce::String name;
    juce::ValueTree state;
};

class TeskProcessor : public juce::AudioProcessor
{
public:
    TeskProcessor();
    ~TeskProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    // Whether the values are still to go out again to an LV2 wrapper (see Lv2Reannouncement).
    bool lv2ReannouncementWaiting() const { return lv2Reannouncement.waiting(); }

    // Current raw value of a parameter in real units (choices as index, bools as 0 or 1); one
    // atomic load, no lock. Unknown IDs read as 0.
    float parameterValue (const juce::String& parameterId) const;
    // The same by host-order position, without any string work: what the audio thread uses.
    float parameterValue (int parameterIndex) const noexcept
    {
        return rawValues[(size_t) parameterIndex]->load (std::memory_order_relaxed);
    }

    // Patch bank.
    void selectPatch (int index);
    // Selects the patch `delta` places from the current one, wrapping around the bank.
    void stepPatch (int delta);
    void storeCurrentPatch (const juce::String& name);
    void loadFactoryBank();
    juce::String patchDisplayName() const;
    void randomise (int scope);

    // The bank's names and the current index, copied together.
    struct PatchList
    {
        std::array<juce::String, 32> names;
        int current = 0;
    };
    PatchList patchList() const;

    // Patch and bank files.
    bool savePatchFile (const juce::File& file);
    bool loadPatchFile (const juce::File& file);
    bool saveBankFile (const juce::File& file);
    bool loadBankFile (const juce::File& file);

    // The snapshot of every parameter the engine plays from, built on the audio thread.
    EngineSettings buildSettings (double tempo, float pitchBend) const;

    // Counts parameter changes. The framework tells the processor's listeners after the
    // parameter's own, so by the time the count moves the new raw value is readable.
    std::atomic<unsigned> parameterChanges { 0 };

    // What the engine's snapshot was built from: it is built again only when the count or the
    // tempo moved, and at once when a bend or the wheel switch changes it (those two change only
    // on the audio thread, inside a block).
    struct SnapshotSource
    {
        unsigned changes = 0;
        double tempo = 0.0;
        bool built = false;
    };
    SnapshotSource snapshotSource;

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::atomic<bool> panicRequested { false };
    // Guards `bank` and `currentPatch` against a host saving or restoring state on its own thread
    // while the message thread edits the bank. Never taken on the audio thread, never held while
    // the parameter tree's own lock is taken.
    mutable juce::CriticalSection bankLock;
    std::vector<BankEntry> bank;
    int currentPatch = 0;
    Engine engine;
    float pitchBend = 0.0f;
    bool modWheelSwitch = false;
    juce::AudioBuffer<float> monoScratch;
    // False from a prepare at a rate the engine cannot run until one at a rate it can: the
    // engine still holds the previous rate, and playing that would sound at the wrong pitch.
    bool sampleRateUsable = true;

private:
    // An LV2 host knows a parameter's value only from the plug-in's description (its default)
    // and from the values the plug-in sends it, and the framework's LV2 wrapper sends only
    // changes. So in an LV2 wrapper every value is sent once the wrapper listens (a new
    // instance) and after every restore; other formats' hosts read the values themselves and get
    // no unsolicited edits.
    void announceValuesToLv2Host();
    void sendValuesToLv2Host();
    // The bank's trees slot by slot, copied under bankLock, for a read to take over unchanged.
    std::vector<juce::ValueTree> heldBankTrees() const;
    std::atomic<bool> announcedToLv2Host { false };

    // A host may run a block before it listens to the event output: Ardour runs one at set-up to
    // read the latency and never reads what the plug-in sent in it, so the values announced at
    // set-up are spent there. The wrapper's ports are out of the processor's sight, so after
    // each announcement the values go out again, on the message thread, each time the host has
    // run a block since they last went out, a few times over. The audio thread only counts.
    // Once the repeats are spent, or no block has come for a while, the timer stops: an idle
    // instance wakes the message thread for nothing of its own.
    class Lv2Reannouncement final
    {
    public:
        explicit Lv2Reannouncement (TeskProcessor& owner);
        ~Lv2Reannouncement();

        // Called wherever the host announces from (its set-up or restore thread), never the audio thread.
        void arm();
        void blockRan() noexcept;
        bool waiting() const;
        // From any thread: returns once no send is under way, and none starts afterwards.
        void close();

        // Ticks of 50 ms without a block before the timer gives up: a host that sets an instance
        // up and leaves it deactivated does not keep it waking for ever.
        static constexpr int idleTicks = 200;
        // Enough for a trial run at set-up and one at a later re-activation, with one to spare.
        static constexpr int repeats = 3;

    private:
        // The timer lives on until the message thread is done with it: a host may delete the
        // instance on its own thread, and the framework calls a timer it has already picked even
        // if it is stopped meanwhile.
        class Ticker;
        std::shared_ptr<Ticker> ticker;
    };

    // Makes entry `index` current and live; the caller holds operationLock.
    void applyPatch (int index);

    // Held for the whole of every bank operation and of a host's save or restore, so that each
    // runs entire against the others: a restore never lands between an operation's reading and
    // its writing. Taken before bankLock or the parameter tree's lock, never while holding one;
    // never on the audio thread.
    juce::CriticalSection operationLock;

    // Raw-value handles in host order, resolved once so the audio thread never builds an ID.
    std::array<std::atomic<float>*, numParameters> rawValues {};

    // Only counts: called on whatever thread set the value, so it takes no lock and allocates nothing.
    class ParameterChangeCounter final : public juce::AudioProcessorListener
    {
    public:
        explicit ParameterChangeCounter (std::atomic<unsigned>& countToBump) : count (countToBump) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            count.fetch_add (1, std::memory_order_release);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    private:
        std::atomic<unsigned>& count;
    };
    ParameterChangeCounter parameterChangeCounter { parameterChanges };

    // Closed first thing in the destructor; last, so it goes before anything it reads.
    Lv2Reannouncement lv2Reannouncement { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TeskProcessor)
};
