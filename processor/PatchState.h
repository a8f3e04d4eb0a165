#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Entries in the patch bank.
constexpr size_t bankSize = 32;

// Type of every patch tree and of the live parameter tree.
inline const juce::Identifier patchTreeType { "Tesk" };

// A complete patch tree for `parameters`: one "PARAM" child per parameter in the processor's
// order, each holding the stored child's "value" for its "id" (the last stored child of an id
// wins) or else the parameter's default. A stored value that is a plain number keeps its text;
// other text becomes the number it starts with (0 when none), and anything that is not a finite
// number, a missing value included, becomes 0, which the parameter state then limits to the parameter's range like any other
// number: "nan" and "inf" never reach the live values. Reads nothing but the processor's fixed
// parameter list, so it may run on any thread.
juce::ValueTree normalisePatchState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& stored);

// A patch name as it may enter the bank: every code point that XML cannot hold, even as a
// character reference (surrogates, values past U+10FFFF, U+FFFE and U+FFFF, control characters
// other than tab, line feed and carriage return), becomes U+FFFD. A file name that is not valid
// text, decoded leniently, would otherwise be written into a document Tesk then refuses to read.
// The result is well-formed UTF-8.
juce::String cleanPatchName (const juce::String& name);

// How the bank sits in Tesk's documents (the state blob's "Bank", the bank file's "TeskBank"):
// one "Patch" element per entry, with a "name" attribute and the entry's tree as its child.
struct BankEntry;
void writePatchElements (juce::XmlElement& parent, const std::vector<BankEntry>& entries);

// The entries a document's "Patch" children fill, in order: each "Patch" holding an element
// fills the next slot (name from its "name" attribute, empty when absent; tree from its first
// child element), others use up no slot; at most 32. Names are cleaned.
std::vector<BankEntry> readPatchElements (const juce::XmlElement& parent);
