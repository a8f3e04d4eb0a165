#include "processor/SafeXml.h"

#include <cstring>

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
bool isSpace (unsigned char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// ASCII names only. The parser's own name characters are exactly these within ASCII, so a name
// ends where the parser ends it; a non-ASCII byte next to a name is refused rather than guessed.
bool isNameStart (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (unsigned char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isHexDigit (unsigned char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue (unsigned char c) noexcept
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence
// (the framework's character pointer would step over the terminating zero of one).
bool isValidUtf8 (const unsigned char* p, size_t n) noexcept
{
    size_t i = 0;
    while (i < n)
    {
        const unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }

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

        if (n - i <= (size_t) extra)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((p[i + (size_t) k] & 0xc0) != 0x80)
                return false;
        i += (size_t) extra + 1;
    }
    return true;
}

bool startsWith (const unsigned char* p, size_t n, size_t i, const char* word) noexcept
{
    const auto len = std::strlen (word);
    return n - i >= len && std::memcmp (p + i, word, len) == 0;
}

bool startsWithIgnoringCase (const unsigned char* p, size_t n, size_t i, const char* word) noexcept
{
    const auto len = std::strlen (word);
    if (n - i < len)
        return false;
    for (size_t k = 0; k < len; ++k)
    {
        auto c = p[i + k];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char) (c | 0x20);
        auto w = (unsigned char) word[k];
        if (w >= 'A' && w <= 'Z')
            w = (unsigned char) (w | 0x20);
        if (c != w)
            return false;
    }
    return true;
}

// Position of word at or after i, or n.
size_t find (const unsigned char* p, size_t n, size_t i, const char* word) noexcept
{
    const auto len = std::strlen (word);
    for (; i + len <= n; ++i)
        if (std::memcmp (p + i, word, len) == 0)
            return i;
    return n;
}

bool containsIgnoringCase (const unsigned char* p, size_t n, const char* word) noexcept
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] == (unsigned char) word[0] && startsWithIgnoringCase (p, n, i, word))
            return true;
    return false;
}

bool isAcceptableCodePoint (long value) noexcept
{
    return value >= 1 && value <= 0x10ffff && ! (value >= 0xd800 && value <= 0xdfff);
}

// A character reference at p[i] == '&': one of the five predefined names or a numeric
// reference. Anything else would be looked up in a document type declaration by the parser.
bool skipReference (const unsigned char* p, size_t n, size_t& i) noexcept
{
    for (auto* name : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
    {
        if (startsWithIgnoringCase (p, n, i, name))
        {
            i += std::strlen (name);
            return true;
        }
    }

    size_t k = i + 1;
    if (k >= n || p[k] != '#')
        return false;
    ++k;

    const bool hex = k < n && (p[k] == 'x' || p[k] == 'X');
    if (hex)
        ++k;

    long value = 0;
    int digits = 0;
    for (; k < n && p[k] != ';'; ++k)
    {
        const auto c = p[k];
        if (hex ? ! isHexDigit (c) : ! (c >= '0' && c <= '9'))
            return false;
        if (++digits > (hex ? 6 : 7))
            return false;
        value = hex ? value * 16 + hexValue (c) : value * 10 + (c - '0');
    }

    if (k >= n || digits == 0 || ! isAcceptableCodePoint (value))
        return false;
    i = k + 1;
    return true;
}

// Walks the markup the way the framework's parser will, refusing anything it would read
// differently, anything that could make it recurse deeply, and every kind of declaration.
bool isSafeMarkup (const unsigned char* p, size_t n) noexcept
{
    size_t i = 0;
    int depth = 0;

    const auto skipSpace = [&] { while (i < n && isSpace (p[i])) ++i; };
    const auto skipName = [&] { while (i < n && isNameChar (p[i])) ++i; };

    while (i < n)
    {
        const auto c = p[i];

        if (c == '&')
        {
            if (! skipReference (p, n, i))
                return false;
            continue;
        }

        if (c != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (p, n, i, "<!--"))
        {
            const auto end = find (p, n, i + 4, "-->");
            if (end == n)
                return false;
            i = end + 3;
            continue;
        }

        if (startsWith (p, n, i, "<![CDATA["))
        {
            const auto end = find (p, n, i + 9, "]]>");
            if (end == n)
                return false;
            i = end + 3;
            continue;
        }

        if (startsWith (p, n, i, "<?"))
        {
            // Inside an element the framework's parser skips a processing instruction, finds
            // text, rolls back to before the instruction and starts again, for ever.
            if (depth > 0)
                return false;
            const auto end = find (p, n, i + 2, "?>");
            if (end == n)
                return false;
            i = end + 2;
            continue;
        }

        if (i + 1 >= n || p[i + 1] == '!')
            return false; // DOCTYPE, ENTITY and every other declaration

        if (p[i + 1] == '/')
        {
            if (depth == 0)
                return false;
            --depth;
            const auto end = find (p, n, i + 2, ">");
            if (end == n)
                return false;
            i = end + 1;
            continue;
        }

        // An opening tag.
        ++i;
        skipSpace();
        if (i >= n || ! isNameStart (p[i]))
            return false;
        skipName();
        if (++depth > maxNesting)
            return false;

        for (int attributes = 0;;)
        {
            skipSpace();
            if (i >= n)
                return false;

            if (p[i] == '/')
            {
                if (i + 1 >= n || p[i + 1] != '>')
                    return false;
                --depth;
                i += 2;
                break;
            }

            if (p[i] == '>')
            {
                ++i;
                break;
            }

            if (! isNameStart (p[i]) || ++attributes > maxAttributesPerElement)
                return false;
            skipName();
            skipSpace();
            if (i >= n || p[i] != '=')
                return false;
            ++i;
            skipSpace();
            if (i >= n || (p[i] != '"' && p[i] != '\''))
                return false;

            const auto quote = p[i++];
            for (;;)
            {
                if (i >= n || p[i] == '<')
                    return false;
                if (p[i] == quote)
                {
                    ++i;
                    break;
                }
                if (p[i] == '&')
                {
                    if (! skipReference (p, n, i))
                        return false;
                    continue;
                }
                ++i;
            }
        }
    }

    // An element left open would only make the parser fail later.
    return depth == 0;
}

juce::ValueTree toValueTree (const juce::XmlElement& element, int depth)
{
    juce::ValueTree tree (element.getTagName());

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const juce::Identifier name (element.getAttributeName (i));
        if (! tree.hasProperty (name))
            tree.setProperty (name, element.getAttributeValue (i), nullptr);
    }

    if (depth < maxTreeDepth)
        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                tree.appendChild (toValueTree (*child, depth + 1), nullptr);

    return tree;
}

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
        // One byte past the cap: a file that grew is refused without being read to its end.
        data.setSize ((size_t) maxFileBytes + 1);
        size_t total = 0;
        while (total < data.getSize())
        {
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

bool isSafeText (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr || numBytes == 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*> (utf8);
    return isValidUtf8 (p, numBytes)
        && ! containsIgnoringCase (p, numBytes, "<!DOCTYPE")
        && ! containsIgnoringCase (p, numBytes, "<!ENTITY")
        && isSafeMarkup (p, numBytes);
}

std::unique_ptr<juce::XmlElement> parseText (const char* utf8, size_t numBytes)
{
    if (utf8 == nullptr)
        return {};

    // A zero byte ends the text, as it would end the framework's string.
    if (auto* zero = std::memchr (utf8, 0, numBytes))
        numBytes = (size_t) (static_cast<const char*> (zero) - utf8);

    if (numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max() || ! isSafeText (utf8, numBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (utf8, (int) numBytes));
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! readPlainFile (file, data))
        return {};

    auto* text = static_cast<const char*> (data.getData());
    auto size = data.getSize();
    if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        size -= 3;
    }
    return parseText (text, size);
}

bool hasName (const juce::XmlElement& element, juce::StringRef name)
{
    return ! element.isTextElement() && element.getTagName().equalsIgnoreCase (name);
}

const juce::XmlElement* firstChildElement (const juce::XmlElement& element)
{
    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            return child;
    return nullptr;
}

const juce::XmlElement* firstChildNamed (const juce::XmlElement& element, juce::StringRef name)
{
    for (auto* child : element.getChildIterator())
        if (hasName (*child, name))
            return child;
    return nullptr;
}

juce::ValueTree toValueTree (const juce::XmlElement& element)
{
    return toValueTree (element, 1);
}
} // namespace SafeXml
