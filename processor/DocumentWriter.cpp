#include "processor/DocumentWriter.h"

#include <array>
#include <cstring>

namespace
{
// Characters the framework's writer puts into attribute values as they are; every other one is
// written as an entity or a numeric character reference.
constexpr std::array<bool, 128> makePlainCharacters()
{
    std::array<bool, 128> plain {};
    for (int c = 'a'; c <= 'z'; ++c) plain[(size_t) c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) plain[(size_t) c] = true;
    for (int c = '0'; c <= '9'; ++c) plain[(size_t) c] = true;
    for (const char c : std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\"))
        plain[(size_t) c] = true;
    return plain;
}

constexpr auto plainCharacters = makePlainCharacters();

// The framework wraps a start tag's attributes onto a new line once a line of them is longer.
constexpr int lineWrapLength = 60;

// The framework's file format starts with this declaration, its blobs too.
constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
} // namespace

DocumentWriter::DocumentWriter (Layout l) : layout (l)
{
    text.reserve (4096);
    text += declaration;
    text += layout == Layout::lines ? "\r\n\r\n" : " ";
}

void DocumentWriter::newLine()
{
    if (layout == Layout::lines)
        text += "\r\n";
}

int DocumentWriter::startElement (std::string_view name)
{
    if (! openElements.empty())
        newLine();
    // Two spaces deeper than the element it sits in; -1 where there are no lines.
    const int level = layout == Layout::lines ? (openElements.empty() ? 0 : openElements.back().second + 2) : -1;
    if (level > 0)
        text.append ((size_t) level, ' ');
    text += '<';
    text += name;
    return level;
}

void DocumentWriter::attribute (std::string_view name, const juce::String& value, int level, size_t nameLength, int& lineLength)
{
    if (lineLength > lineWrapLength && level >= 0)
    {
        text += "\r\n";
        text.append ((size_t) level + nameLength + 1, ' ');
        lineLength = 0;
    }

    const auto start = text.size();
    text += ' ';
    text += name;
    text += "=\"";
    escaped (value);
    text += '"';
    lineLength += (int) (text.size() - start);
}

void DocumentWriter::endStart (std::string_view name, int level, bool hasChildren)
{
    if (! hasChildren)
    {
        text += "/>";
        return;
    }
    text += '>';
    openElements.emplace_back (std::string (name), level);
}

void DocumentWriter::open (std::string_view name, std::initializer_list<Attribute> attributes, bool hasChildren)
{
    const int level = startElement (name);
    int lineLength = 0;
    for (const auto& a : attributes)
        attribute (a.name, a.value, level, name.size(), lineLength);
    endStart (name, level, hasChildren);
}

void DocumentWriter::close()
{
    if (openElements.empty())
        return;
    const auto [name, level] = openElements.back();
    openElements.pop_back();
    if (layout == Layout::lines)
    {
        text += "\r\n";
        text.append ((size_t) level, ' ');
    }
    text += "</";
    text += name;
    text += '>';
}

void DocumentWriter::tree (const juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;

    const auto type = tree.getType().toString();
    const std::string_view name (type.toRawUTF8(), type.getNumBytesAsUTF8());
    const int level = startElement (name);
    int lineLength = 0;
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto property = tree.getPropertyName (i);
        const auto& value = tree.getProperty (property);
        if (auto* binary = value.getBinaryData())
        {
            const auto binaryName = ("base64:" + property.toString()).toStdString();
            attribute (binaryName, binary->toBase64Encoding(), level, name.size(), lineLength);
            continue;
        }
        const auto& propertyName = property.toString();
        attribute (std::string_view (propertyName.toRawUTF8(), propertyName.getNumBytesAsUTF8()), textOf (value), level,
                   name.size(), lineLength);
    }

    const bool hasChildren = tree.getNumChildren() > 0;
    endStart (name, level, hasChildren);
    if (! hasChildren)
        return;
    for (const auto& child : tree)
        this->tree (child);
    close();
}

const std::string& DocumentWriter::finish()
{
    while (! openElements.empty())
        close();
    newLine();
    return text;
}

const juce::String& DocumentWriter::textOf (const juce::var& value)
{
    if (! value.isDouble())
    {
        scratch = value.toString();
        return scratch;
    }

    const double number = value;
    std::uint64_t bits = 0;
    std::memcpy (&bits, &number, sizeof (bits));
    auto found = numberText.find (bits);
    if (found == numberText.end())
        found = numberText.emplace (bits, value.toString()).first;
    return found->second;
}

void DocumentWriter::escaped (const juce::String& value)
{
    // Pointers rather than indices, as in the reader: under the fuzzer an index compared with a
    // length is reported on every character and tells it nothing.
    const auto* const bytes = value.toRawUTF8();
    const auto* const end = bytes + value.getNumBytesAsUTF8();
    const auto* run = bytes; // start of the plain characters not yet copied
    for (const auto* i = bytes; i < end;)
    {
        const auto c = (unsigned char) *i;
        if (c < 128 && plainCharacters[c])
        {
            ++i;
            continue;
        }

        text.append (run, (size_t) (i - run));
        juce::uint32 codePoint = c;
        if (c < 128)
        {
            ++i;
        }
        else
        {
            // Decoded as the framework's writer decodes it, so even bytes that are no valid text
            // come out as the same references.
            juce::CharPointer_UTF8 p (i);
            codePoint = (juce::uint32) p.getAndAdvance();
            i = p.getAddress();
            if (codePoint == 0)
                return; // where the framework's writer stops
        }

        switch (codePoint)
        {
            case '&': text += "&amp;"; break;
            case '"': text += "&quot;"; break;
            case '>': text += "&gt;"; break;
            case '<': text += "&lt;"; break;
            default:
                text += "&#";
                text += std::to_string ((int) codePoint);
                text += ';';
                break;
        }
        run = i;
    }
    if (run < end)
        text.append (run, (size_t) (end - run));
}
