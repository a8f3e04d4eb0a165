#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one way Tesk reads XML it did not just build itself: host state blobs, patch files and
// bank files. The framework's parser follows document type declarations and entities (reading
// arbitrary files, expanding without bound), recurses once per nesting level, walks past the end
// of its buffer on broken UTF-8, and builds every element of a document, wanted or not, in time
// that grows with the square of long values. So Tesk walks the text itself, once: valid UTF-8,
// no declarations of any kind, only the five predefined and numeric character references,
// shallow nesting, few attributes per element, and nothing kept but what the reader asks for.
// Whatever Tesk writes passes.
namespace SafeXml
{
// A full bank file is about 350 KB; anything much larger is not ours.
constexpr std::int64_t maxFileBytes = 4 * 1024 * 1024;
// Tesk nests five deep at most (TeskState, Bank, Patch, Tesk, PARAM).
constexpr int maxNesting = 16;
// Tesk writes at most two attributes per element.
constexpr int maxAttributesPerElement = 32;

// One element's attributes as the walk met them, values still escaped: a value is decoded only
// when asked for, so attributes nobody reads cost nothing beyond the walk itself.
class Attributes
{
public:
    // The first attribute of that name, decoded into a buffer the caller keeps, so a reader of
    // many elements allocates nothing per element; false (and the buffer left as it was) when
    // there is none.
    bool decode (std::string_view name, std::string& into) const;

private:
    friend class Walker;
    struct Raw
    {
        std::string_view name, value;
    };
    std::array<Raw, (size_t) maxAttributesPerElement> raw {};
    int count = 0;
};

// Told about every element of the document's root, in document order: its name, attributes and
// nesting depth (the root is 1) when it opens, and its depth again when it closes. Text, comments
// and everything outside the root are not reported.
class Visitor
{
public:
    virtual ~Visitor() = default;
    virtual void open (int depth, std::string_view name, const Attributes& attributes) = 0;
    virtual void close (int depth) = 0;
};

// Screens and walks UTF-8 text (ending at numBytes or at the first zero byte) in one pass; false
// when the text is refused, in which case the visitor may have seen part of it and its findings
// are to be dropped. Time and memory are linear in the text's length.
bool walk (const char* utf8, size_t numBytes, Visitor& visitor);

// The same for a file, refusing anything that is not a plain file of at most maxFileBytes; a
// leading byte-order mark is skipped.
bool walkFile (const juce::File& file, Visitor& visitor);

// ASCII letters compared without regard to case, every other byte as it is: element names are
// ASCII (the walk refuses others), and so are the words the walk itself looks for.
bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept;
} // namespace SafeXml
