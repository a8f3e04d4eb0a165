#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Writes Tesk's documents as text, byte for byte what the framework's XML writer gives for the
// same elements (its declaration, escaping, number text, indentation and attribute wrapping), so
// that every host project and file written before reads and compares the same. It writes straight
// from the trees into one growing buffer: the framework's way builds a whole element tree first,
// formats every number anew and writes byte by byte through a stream, which makes writing a full
// bank cost several times reading it.
class DocumentWriter
{
public:
    // A state blob's text is one line; files have lines of two-space indent and CRLF ends.
    enum class Layout { singleLine, lines };

    explicit DocumentWriter (Layout layout);

    struct Attribute
    {
        std::string_view name;
        juce::String value;
    };

    // An element whose children follow up to its close(); one without children is written empty
    // ("<a/>") and is not closed.
    void open (std::string_view name, std::initializer_list<Attribute> attributes, bool hasChildren);
    void close();

    // A value tree as the framework writes the element it makes of it: properties as attributes
    // in their order, children in theirs.
    void tree (const juce::ValueTree& tree);

    // The whole text, once the root is closed.
    const std::string& finish();

private:
    // Writes "<name" on its own line and gives the element's indentation.
    int startElement (std::string_view name);
    void attribute (std::string_view name, const juce::String& value, int level, size_t nameLength, int& lineLength);
    void endStart (std::string_view name, int level, bool hasChildren);
    void escaped (const juce::String& value);
    void newLine();
    const juce::String& textOf (const juce::var& value);

    Layout layout;
    std::string text;
    std::vector<std::pair<std::string, int>> openElements; // name and indentation of each
    // Number text is the framework's own, which is slow to make; a document repeats few numbers.
    std::unordered_map<std::uint64_t, juce::String> numberText;
    juce::String scratch;
};
