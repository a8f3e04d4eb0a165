#include "processor/SafeXml.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace SafeXml
{
namespace
{
// Character classes, one table look-up per byte: the walk asks about every byte of a document.
enum : unsigned char { spaceClass = 1, nameStartClass = 2, nameClass = 4 };

constexpr std::array<unsigned char, 256> makeCharacterClasses()
{
    std::array<unsigned char, 256> classes {};
    for (int c = 9; c <= 13; ++c) classes[(size_t) c] = spaceClass;
    classes[' '] = spaceClass;
    // ASCII names only. The parser's own name characters are exactly these within ASCII, so a
    // name ends where the parser ends it; a non-ASCII byte next to a name is refused rather than
    // guessed.
    for (int c = 'a'; c <= 'z'; ++c) classes[(size_t) c] = nameStartClass | nameClass;
    for (int c = 'A'; c <= 'Z'; ++c) classes[(size_t) c] = nameStartClass | nameClass;
    classes['_'] = classes[':'] = nameStartClass | nameClass;
    for (int c = '0'; c <= '9'; ++c) classes[(size_t) c] = nameClass;
    classes['-'] = classes['.'] = nameClass;
    return classes;
}

constexpr auto characterClasses = makeCharacterClasses();

bool isSpace (unsigned char c) noexcept { return (characterClasses[c] & spaceClass) != 0; }
bool isNameStart (unsigned char c) noexcept { return (characterClasses[c] & nameStartClass) != 0; }

// The first byte from `from` on that is not of the class, or `end`. The byte loops of the reader
// step a pointer rather than an index: under the fuzzer, every comparison of two integers is
// reported to it, while an index against a length tells it nothing about the input, and those
// reports took a large share of each input's time there.
const unsigned char* skipClass (const unsigned char* from, const unsigned char* end, unsigned char cls) noexcept
{
    while (from != end && (characterClasses[*from] & cls) != 0)
        ++from;
    return from;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence
// (the framework's character pointer would step over the terminating zero of one).
bool isValidUtf8 (const unsigned char* p, size_t n) noexcept
{
    const auto* const end = p + n;
    while (p != end)
    {
        // Eight bytes of ASCII at a time: nearly all of any document.
        std::uint64_t word = 0;
        const auto* const wordsEnd = p + (size_t) (end - p) / sizeof (word) * sizeof (word);
        while (p != wordsEnd && (std::memcpy (&word, p, sizeof (word)), (word & 0x8080808080808080ull) == 0))
            p += sizeof (word);
        if (p == end)
            break;

        const unsigned char c = *p;
        if (c < 0x80) { ++p; continue; }

        int extra = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (c >= 0xc2 && c <= 0xdf)      extra = 1;
        else if (c == 0xe0)              { extra = 2; lo = 0xa0; }
        else if (c >= 0xe1 && c <= 0xec) extra = 2;
        else if (c == 0xed)              { extra = 2; hi = 0x9f; }
        else if (c >= 0xee && c <= 0xef) extra = 2;
        else if (c == 0xf0)              { extra = 3; lo = 0x90; }
        else if (c >= 0xf1 && c <= 0xf3) extra = 3;
        else if (c == 0xf4)              { extra = 3; hi = 0x8f; }
        else return false;

        if (end - p <= extra)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((p[k] & 0xc0) != 0x80)
                return false;
        p += extra + 1;
    }
    return true;
}

std::string_view view (const unsigned char* from, const unsigned char* to) noexcept
{
    return { reinterpret_cast<const char*> (from), (size_t) (to - from) };
}

bool startsWith (const unsigned char* at, const unsigned char* end, std::string_view word) noexcept
{
    return view (at, end).compare (0, word.size(), word) == 0;
}

bool startsWithIgnoringCase (const unsigned char* at, const unsigned char* end, std::string_view word) noexcept
{
    return (size_t) (end - at) >= word.size() && equalsIgnoringCase (view (at, at + word.size()), word);
}

// The first c at or after `at`, or `end`.
const unsigned char* findByte (const unsigned char* at, const unsigned char* end, unsigned char c) noexcept
{
    if (at == end)
        return end;
    const auto* found = static_cast<const unsigned char*> (std::memchr (at, c, (size_t) (end - at)));
    return found == nullptr ? end : found;
}

// The end of a comment or CDATA section whose content starts at `at`, or `end` when it never
// ends or holds a declaration (no reader needs one there, and a declaration anywhere is refused).
// Neither declaration holds a byte of either close, so one can only start before the close.
const unsigned char* findSectionEnd (const unsigned char* at, const unsigned char* end, std::string_view close) noexcept
{
    const auto found = view (at, end).find (close);
    if (found == std::string_view::npos)
        return end;
    const auto* const sectionEnd = at + found;
    for (at = findByte (at, sectionEnd, '<'); at != sectionEnd; at = findByte (at + 1, sectionEnd, '<'))
        if (startsWithIgnoringCase (at, sectionEnd, "<!DOCTYPE") || startsWithIgnoringCase (at, sectionEnd, "<!ENTITY"))
            return end;
    return sectionEnd;
}

bool isAcceptableCodePoint (long value) noexcept
{
    return value >= 1 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
}

const std::pair<std::string_view, char> predefinedReferences[] = {
    { "&amp;", '&' }, { "&quot;", '"' }, { "&apos;", '\'' }, { "&lt;", '<' }, { "&gt;", '>' }
};

// A character reference at *at == '&': one of the five predefined names (in any letter case,
// as every XML reader Tesk ever used took them) or a numeric reference. Anything else would have
// to be looked up in a document type declaration. Gives the code point and steps past it.
bool readReference (const unsigned char*& at, const unsigned char* end, juce::uint32& codePoint) noexcept
{
    for (const auto& [name, character] : predefinedReferences)
    {
        if (startsWithIgnoringCase (at, end, name))
        {
            at += name.size();
            codePoint = (juce::uint32) character;
            return true;
        }
    }

    auto* k = at + 1;
    if (k == end || *k != '#')
        return false;
    ++k;

    const bool hex = k != end && (*k == 'x' || *k == 'X');
    if (hex)
        ++k;

    // Digits up to the ';', no more than the last code point has; no sign, no space, no prefix.
    const auto maxDigits = hex ? 6 : 7;
    const auto* const searchEnd = end - k > maxDigits ? k + maxDigits + 1 : end;
    const auto* const semicolon = findByte (k, searchEnd, ';');
    std::uint32_t value = 0;
    if (semicolon == searchEnd || semicolon == k
        || std::from_chars (reinterpret_cast<const char*> (k), reinterpret_cast<const char*> (semicolon), value, hex ? 16 : 10).ptr
               != reinterpret_cast<const char*> (semicolon)
        || ! isAcceptableCodePoint (value))
        return false;
    at = semicolon + 1;
    codePoint = (juce::uint32) value;
    return true;
}

void appendUtf8 (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
    {
        out += (char) c;
        return;
    }
    char bytes[4];
    const auto length = juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) c);
    juce::CharPointer_UTF8 (bytes).write ((juce::juce_wchar) c);
    out.append (bytes, length);
}
} // namespace

// Walks the markup once, refusing anything that could make a reader recurse deeply and every
// kind of declaration, and reports the root's elements to the visitor.
class Walker
{
public:
    Walker (const unsigned char* text, size_t size, Visitor& v) noexcept : at (text), end (text + size), visitor (v) {}

    bool run()
    {
        while (at != end)
        {
            const auto c = *at;

            if (c == '&')
            {
                juce::uint32 ignored = 0;
                if (! rootOpened() || ! readReference (at, end, ignored))
                    return false;
                continue;
            }

            if (c != '<')
            {
                // Text before the root element is no document.
                if (depth == 0 && ! rootSeen)
                {
                    if (! isSpace (c))
                        return false;
                    ++at;
                    continue;
                }
                const auto* markup = findByte (at, end, '<');
                at = findByte (at, markup, '&');
                continue;
            }

            const auto next = at + 1 != end ? at[1] : 0;
            if (next == '!' && startsWith (at, end, "<!--"))
            {
                const auto* close = findSectionEnd (at + 4, end, "-->");
                if (close == end)
                    return false;
                at = close + 3;
                continue;
            }

            if (next == '!' && startsWith (at, end, "<![CDATA["))
            {
                const auto* close = findSectionEnd (at + 9, end, "]]>");
                if (close == end || ! rootOpened())
                    return false;
                at = close + 3;
                continue;
            }

            if (next == '?')
            {
                // Inside an element a processing instruction is text no reader expects.
                if (depth > 0)
                    return false;
                const auto close = view (at + 2, end).find ("?>");
                if (close == std::string_view::npos)
                    return false;
                at += 2 + close + 2;
                continue;
            }

            if (at + 1 == end || next == '!')
                return false; // DOCTYPE, ENTITY and every other declaration

            if (next == '/')
            {
                if (depth == 0)
                    return false;
                const auto* close = findByte (at + 2, end, '>');
                if (close == end)
                    return false;
                closeElement();
                at = close + 1;
                continue;
            }

            if (! readOpeningTag())
                return false;
        }

        // An element left open is a cut document.
        return depth == 0 && rootSeen;
    }

private:
    // Text, references and CDATA are allowed inside elements and after the root, not before it.
    bool rootOpened() const noexcept { return depth > 0 || rootSeen; }

    void skipSpace() noexcept { at = skipClass (at, end, spaceClass); }
    void skipName() noexcept { at = skipClass (at, end, nameClass); }

    bool readOpeningTag()
    {
        ++at;
        skipSpace();
        if (at == end || ! isNameStart (*at))
            return false;
        const auto* nameStart = at;
        skipName();
        const auto name = view (nameStart, at);
        if (++depth > maxNesting)
            return false;

        attributes.count = 0;
        for (;;)
        {
            skipSpace();
            if (at == end)
                return false;

            if (*at == '/')
            {
                if (at + 1 == end || at[1] != '>')
                    return false;
                at += 2;
                openElement (name);
                closeElement();
                return true;
            }

            if (*at == '>')
            {
                ++at;
                openElement (name);
                return true;
            }

            if (! isNameStart (*at) || attributes.count >= maxAttributesPerElement)
                return false;
            const auto* attributeStart = at;
            skipName();
            const auto attributeName = view (attributeStart, at);
            skipSpace();
            if (at == end || *at != '=')
                return false;
            ++at;
            skipSpace();
            if (at == end || (*at != '"' && *at != '\''))
                return false;

            const auto quote = *at++;
            const auto* valueStart = at;
            const auto* valueEnd = findByte (at, end, quote);
            if (valueEnd == end || findByte (at, valueEnd, '<') != valueEnd)
                return false;
            // No reference holds a quote, so the value ends at the first one; up to there it may
            // hold no markup and only references that read.
            for (at = findByte (at, valueEnd, '&'); at != valueEnd; at = findByte (at, valueEnd, '&'))
            {
                juce::uint32 ignored = 0;
                if (! readReference (at, valueEnd, ignored))
                    return false;
            }
            attributes.raw[(size_t) attributes.count++] = { attributeName, view (valueStart, valueEnd) };
            at = valueEnd + 1;
        }
    }

    void openElement (std::string_view name)
    {
        if (depth == 1)
        {
            // Only the first root is a document; whatever follows it is not read.
            reporting = ! rootSeen;
            rootSeen = true;
        }
        if (reporting)
            visitor.open (depth, name, attributes);
    }

    void closeElement()
    {
        if (reporting)
            visitor.close (depth);
        if (--depth == 0)
            reporting = false;
    }

    const unsigned char* at;
    const unsigned char* const end;
    Visitor& visitor;
    int depth = 0;
    bool rootSeen = false, reporting = false;
    Attributes attributes;
};

// By hand: the C library's compare without case follows whatever locale the host has set.
bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c | 0x20) : c; };
    for (const char *x = a.data(), *y = b.data(), *end = a.data() + a.size(); x != end; ++x, ++y)
        if (lower (*x) != lower (*y))
            return false;
    return true;
}

bool Attributes::decode (std::string_view name, std::string& into) const
{
    for (int a = 0; a < count; ++a)
    {
        const auto& attribute = raw[(size_t) a];
        if (attribute.name != name)
            continue;

        const auto* at = reinterpret_cast<const unsigned char*> (attribute.value.data());
        const auto* const end = at + attribute.value.size();
        into.clear();
        while (at != end)
        {
            const auto* reference = findByte (at, end, '&');
            into.append (reinterpret_cast<const char*> (at), (size_t) (reference - at));
            at = reference;
            if (at != end)
            {
                juce::uint32 c = 0;
                if (! readReference (at, end, c)) // checked by the walk
                    return true;
                appendUtf8 (into, c);
            }
        }
        return true;
    }
    return false;
}

namespace
{
// Reads a whole file of at most maxFileBytes into `data`. A pipe, a device or a socket is refused
// before a byte is read: opening a pipe without a writer blocks for ever, and a device may never
// end. The file is opened without blocking and then checked through its own handle, so what is
// read is what was checked.
bool readPlainFile (const juce::File& file, juce::MemoryBlock& data)
{
   #if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return false;

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;
    // One byte past the cap: a file that grew is refused without being read to its end.
    in.readIntoMemoryBlock (data, (ssize_t) maxFileBytes + 1);
    return (std::int64_t) data.getSize() <= maxFileBytes;
   #else
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (std::int64_t) info.st_size <= maxFileBytes;

    if (ok)
    {
        // One byte past the file's size, so that a file that grew is seen to have grown. It is
        // read on to its end, a buffer twice the size at a time, but never more than one byte past
        // the cap: a file that grew past it is refused without being read to its end.
        data.setSize (juce::jmin ((size_t) info.st_size, (size_t) maxFileBytes) + 1);
        size_t total = 0;
        for (;;)
        {
            if (total == data.getSize())
            {
                if (total > (size_t) maxFileBytes)
                    break;
                data.setSize (juce::jmin (total * 2, (size_t) maxFileBytes + 1));
            }
            const auto got = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            total += (size_t) got;
        }
        ok = ok && (std::int64_t) total <= maxFileBytes;
        data.setSize (total);
    }

    ::close (fd);
    return ok;
   #endif
}
} // namespace

bool walk (const char* utf8, size_t numBytes, Visitor& visitor)
{
    if (utf8 == nullptr)
        return false;

    // A zero byte ends the text, as it ends a C string.
    if (auto* zero = std::memchr (utf8, 0, numBytes))
        numBytes = (size_t) (static_cast<const char*> (zero) - utf8);

    const auto* p = reinterpret_cast<const unsigned char*> (utf8);
    return numBytes > 0 && numBytes <= (size_t) std::numeric_limits<int>::max() && isValidUtf8 (p, numBytes)
        && Walker (p, numBytes, visitor).run();
}

bool walkFile (const juce::File& file, Visitor& visitor)
{
    juce::MemoryBlock data;
    if (! readPlainFile (file, data))
        return false;

    auto* text = static_cast<const char*> (data.getData());
    auto size = data.getSize();
    if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    return walk (text, size, visitor);
}
} // namespace SafeXml
