#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/DocumentWriter.h"
#include "processor/TeskProcessor.h"

#include <optional>
#include <vector>

// Entries in the patch bank.
constexpr size_t bankSize = 32;

// Type of every patch tree and of the live parameter tree.
inline const juce::Identifier patchTreeType { "Tesk" };

// A complete patch tree for `parameters`: one "PARAM" child per parameter in the processor's
// order, each holding the stored child's "value" for its "id" (the last stored child of an id
// wins) or else the parameter's default. Values are numbers: text becomes the number it starts
// with (0 when none), and anything that is not a finite number, a missing value included,
// becomes 0, which the parameter state then limits to the parameter's range like any other
// number: "nan" and "inf" never reach the live values. Reads nothing but the processor's fixed
// parameter list, so it may run on any thread.
juce::ValueTree normalisePatchState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& stored);

// A patch name as it may enter the bank: every code point that XML cannot hold, even as a
// character reference (surrogates, values past U+10FFFF, U+FFFE and U+FFFF, control characters
// other than tab, line feed and carriage return), becomes U+FFFD. A file name that is not valid
// text, decoded leniently, would otherwise be written into a document Tesk then refuses to read.
// The result is well-formed UTF-8.
// Names are also cut to maxPatchNameLength characters, on a character boundary.
juce::String cleanPatchName (const juce::String& name);

// Characters: any base name fits (ext4, XFS, Btrfs allow 255 bytes; NTFS, APFS 255 UTF-16 units).
constexpr size_t maxPatchNameLength = 255;

// How the bank sits in Tesk's documents (the state blob's "Bank", the bank file's "TeskBank"):
// one "Patch" element per entry, with a "name" attribute and the entry's tree as its child.
void writePatchElements (DocumentWriter& writer, const std::vector<BankEntry>& entries);

// What one of Tesk's documents (state blob text, patch file, bank file) holds, read in one walk
// that keeps nothing else. Element names are compared without regard to letter case. Every
// parameter tree, an element "Tesk", is kept as Tesk keeps trees: a "Tesk" with one "PARAM" per
// parameter it gave a value for (the last one wins), in layout order, values as numbers;
// children whose "id" names no parameter and everything deeper are dropped.
struct PatchDocument
{
    // Which of Tesk's documents it is, by its root: "TeskState", "TeskPatch", "TeskBank" or a bare
    // parameter tree "Tesk"; any other root is none of them.
    enum class Kind { other, state, patch, bank, tree };
    Kind kind = Kind::other;
    std::optional<juce::String> rootName;   // the root's "name" attribute, when it has one
    // The root itself when it is a "Tesk"; in a "TeskState" or "TeskPatch" its first child "Tesk".
    juce::ValueTree tree;
    bool hasBank = false;                   // a "TeskState" with a child "Bank" (the first counts)
    juce::String current;                   // that "Bank"'s "current" attribute
    // The "Patch" children of that "Bank", or of a "TeskBank": each holding a "Tesk" fills the
    // next slot (name from its "name" attribute, empty when absent, cleaned), others use up no
    // slot; at most 32.
    std::vector<BankEntry> entries;
};

// Null when the text or file is refused (see SafeXml).
// `heldTrees` are the trees the bank holds now, slot by slot: an entry whose values are exactly
// those of the tree held in its slot takes that tree instead of a new one (trees are never edited
// in place). A restore of a bank that is mostly the current one, as hosts restore the same state
// again and again, then builds and frees only the slots that changed.
std::optional<PatchDocument> readPatchDocument (juce::AudioProcessorValueTreeState& parameters, const char* utf8, size_t numBytes,
                                                const std::vector<juce::ValueTree>& heldTrees = {});
std::optional<PatchDocument> readPatchDocument (juce::AudioProcessorValueTreeState& parameters, const juce::File& file,
                                                const std::vector<juce::ValueTree>& heldTrees = {});
