#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

// The one way Tesk reads XML it did not just build itself: host state blobs, patch files and
// bank files. The framework's parser follows document type declarations and entities (reading
// arbitrary files, expanding without bound), recurses once per nesting level, and walks past the
// end of its buffer on broken UTF-8. So text is screened first and only screened text is parsed:
// valid UTF-8, no declarations of any kind, only the five predefined and numeric character
// references, shallow nesting, few attributes per element, and markup that the framework's
// parser reads exactly as the screen does. Whatever Tesk writes passes the screen.
namespace SafeXml
{
// A full bank file is about 350 KB; anything much larger is not ours.
constexpr std::int64_t maxFileBytes = 4 * 1024 * 1024;
// Tesk nests five deep at most (TeskState, Bank, Patch, Tesk, PARAM).
constexpr int maxNesting = 16;
// Tesk writes at most two attributes per element.
constexpr int maxAttributesPerElement = 32;
// Deepest tree kept from a stored document, so a kept tree fits inside any of Tesk's own documents
// (the blob puts a bank entry three levels down) without breaking the nesting limit.
constexpr int maxTreeDepth = maxNesting - 3;

// True when the text may be handed to the framework's parser.
bool isSafeText (const char* utf8, size_t numBytes);

// Parses UTF-8 bytes (ending at numBytes or at the first zero byte); null when refused or malformed.
std::unique_ptr<juce::XmlElement> parseText (const char* utf8, size_t numBytes);

// Reads a file as text, refusing anything that is not a plain file of at most maxFileBytes.
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

// Element names compared without regard to case; text nodes never match.
bool hasName (const juce::XmlElement& element, juce::StringRef name);

// First child that is an element (text nodes skipped), optionally of a name.
const juce::XmlElement* firstChildElement (const juce::XmlElement& element);
const juce::XmlElement* firstChildNamed (const juce::XmlElement& element, juce::StringRef name);

// An element as a value tree: attributes become properties as text (the first of a repeated name
// wins), child elements become children, text nodes are skipped and levels below maxTreeDepth
// are dropped.
juce::ValueTree toValueTree (const juce::XmlElement& element);
} // namespace SafeXml
