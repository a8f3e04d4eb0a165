#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/TeskProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The entry point libFuzzer calls once per input.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// One processor for the whole run (making one per input would take most of the time), on a
// message thread like the one every host gives it. Both are kept to the very end on purpose:
// destroyed as function statics they would outlive the framework's own shutdown list.
inline TeskProcessor& fuzzProcessor()
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    static auto* processor = new TeskProcessor();
    juce::ignoreUnused (framework);
    return *processor;
}

inline void fuzzCheck (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// What must hold after any input, accepted or not.
inline void checkProcessorInvariants (TeskProcessor& processor)
{
    fuzzCheck (processor.bank.size() == 32, "the bank holds 32 entries");
    fuzzCheck (processor.currentPatch >= 0 && processor.currentPatch < 32, "the current patch is an index of the bank");
    for (int i = 0; i < numParameters; ++i)
        fuzzCheck (std::isfinite (processor.parameterValue (i)), "every live value is a finite number");
}

// What a refused input must leave alone, cheaper to take than a whole state blob: entries are
// only ever replaced, never edited, so comparing tree handles finds every change.
struct Snapshot
{
    explicit Snapshot (const TeskProcessor& processor)
        : current (processor.currentPatch), panic (processor.panicRequested.load())
    {
        names.ensureStorageAllocated ((int) processor.bank.size());
        trees.reserve (processor.bank.size());
        values.reserve ((size_t) numParameters);
        for (const auto& entry : processor.bank)
        {
            names.add (entry.name);
            trees.push_back (entry.state);
        }
        for (int i = 0; i < numParameters; ++i)
            values.push_back (processor.parameterValue (i));
    }

    bool operator== (const Snapshot& other) const
    {
        return current == other.current && panic == other.panic && names == other.names
            && trees == other.trees && values == other.values;
    }

    int current;
    bool panic;
    juce::StringArray names;
    std::vector<juce::ValueTree> trees;
    std::vector<float> values;
};

inline juce::MemoryBlock fuzzState (TeskProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// Has `load` read the input from a file and checks what must hold whatever the input was:
// true only when the file was accepted, and a refused file changed nothing.
template <typename Load>
bool loadFromFile (TeskProcessor& processor, const uint8_t* data, size_t size, Load&& load);

// A file of this run's own, removed when the run ends: in memory where the system keeps a folder
// there, since every file Tesk saves is synced to its disk, which on a disk costs more than the
// rest of an input; elsewhere in the temporary folder.
inline const juce::File& fuzzFile (int which)
{
    static const auto folder = juce::File ("/dev/shm").isDirectory() && juce::File ("/dev/shm").hasWriteAccess()
                                 ? juce::File ("/dev/shm")
                                 : juce::File::getSpecialLocation (juce::File::tempDirectory);
    static const juce::TemporaryFile files[] = { juce::TemporaryFile (folder.getChildFile ("tesk-fuzz.tesk-fuzz")),
                                                 juce::TemporaryFile (folder.getChildFile ("tesk-fuzz.tesk-fuzz")) };
    return files[which].getFile();
}

template <typename Load>
bool loadFromFile (TeskProcessor& processor, const uint8_t* data, size_t size, Load&& load)
{
    // Rewritten in place and never synced: the framework's way, through a temporary file, a sync
    // to the disk and a rename, costs more than reading most inputs. Overwritten and then cut to
    // length rather than emptied first, which some file systems answer with a flush on close.
    const auto& input = fuzzFile (0);
    {
        const auto path = input.getFullPathName();
        std::FILE* out = std::fopen (path.toRawUTF8(), "r+b");
        if (out == nullptr)
            out = std::fopen (path.toRawUTF8(), "wb");
        if (out == nullptr)
            return false;
        const bool written = std::fwrite (data, 1, size, out) == size && std::fflush (out) == 0
                          && ::ftruncate (::fileno (out), (off_t) size) == 0;
        if (std::fclose (out) != 0 || ! written)
            return false;
    }

    processor.panicRequested = false;
    const Snapshot before (processor);
    const bool loaded = load (input);
    checkProcessorInvariants (processor);
    fuzzCheck (loaded || Snapshot (processor) == before, "a refused file changes nothing");
    return loaded;
}
