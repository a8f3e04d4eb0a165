#include "processor/PatchState.h"

#include "processor/SafeXml.h"
#include "processor/TeskProcessor.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t bits = 0;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

// The very same number, -0 apart from +0 as the writer's texts of the two are.
bool sameNumber (double a, double b) noexcept { return bitsOf (a) == bitsOf (b); }

// Whether a number out of a double's range lies above it rather than below: the place of its
// first significant digit and its exponent say so, far from the edge either way.
bool isBeyondTheLargest (std::string_view number) noexcept
{
    // Where the first significant digit stands: the n-th place before the point (n > 0), or
    // behind z zeros after it (-z), so the number lies below ten to the place and exponent.
    std::int64_t place = 0;
    const char* i = number.data();
    const char* const end = i + number.size();
    bool point = false, significant = false;
    for (; i != end && (isDigit (*i) || (*i == '.' && ! point)); ++i)
    {
        if (*i == '.')
        {
            point = true;
        }
        else if (*i != '0' || significant)
        {
            significant = true;
            if (! point)
                ++place;
        }
        else if (point)
        {
            --place;
        }
    }

    std::int64_t exponent = 0;
    if (i != end && (*i == 'e' || *i == 'E'))
    {
        ++i;
        const bool negative = i != end && *i == '-';
        if (i != end && (*i == '-' || *i == '+'))
            ++i;
        // Far beyond any place a text of a few gigabytes can hold, and no further.
        for (; i != end && isDigit (*i) && exponent < ((std::int64_t) 1 << 40); ++i)
            exponent = exponent * 10 + (*i - '0');
        if (negative)
            exponent = -exponent;
    }
    return place + exponent > 0;
}

// A number at the start of a text, read as the parameter state reads numbers (leading white
// space, a sign, digits with one point, an exponent; whatever follows is ignored, no digits read
// as 0), and exactly, however many digits it has: the nearest double, infinite beyond the
// largest and zero of its sign below the smallest.
double readNumber (std::string_view text)
{
    const char* i = text.data();
    const char* const end = i + text.size();
    while (i != end && (*i == ' ' || (*i >= '\t' && *i <= '\r')))
        ++i;

    const bool negative = i != end && *i == '-';
    if (i != end && (*i == '-' || *i == '+'))
        ++i;
    // A digit or a point first: the library also reads "inf" and "nan", and a second sign.
    if (i == end || ! (isDigit (*i) || *i == '.'))
        return 0.0;

    double number = 0.0;
    const auto error = std::from_chars (i, end, number).ec;
    if (error == std::errc::result_out_of_range)
        number = isBeyondTheLargest ({ i, (size_t) (end - i) }) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc())
        return 0.0; // a point without digits
    return negative ? -number : number;
}

std::string_view viewOf (const juce::String& text) noexcept
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A number that is not a float's, settled through the framework's text of it (see settledNumber).
double settledByText (double number)
{
    const auto limit = (double) std::numeric_limits<float>::max();
    const auto asFloat = (double) (float) juce::jlimit (-limit, limit, number);
    const auto text = juce::var (number).toString();
    if (juce::var (asFloat).toString() == text)
        return asFloat;

    for (int step = 0; step < 4; ++step)
    {
        const auto again = readNumber (viewOf (juce::var (number).toString()));
        if (sameNumber (again, number) || ! std::isfinite (again))
            return number;
        number = again;
    }
    return asFloat;
}

// The number a tree Tesk keeps holds for a value: settled on one whose text (the framework's)
// reads back as exactly that number, so that a tree written and read back writes the very same
// text again.
// A number a parameter holds exactly (a float) is kept as that float whenever the text of both is
// the same; a few steps settle any other. That text is slow to make, so a reader of many values
// keeps what it found in `known`.
double settledNumber (double number, std::unordered_map<std::uint64_t, double>* known = nullptr)
{
    if (! std::isfinite (number))
        return 0.0;

    const auto limit = (double) std::numeric_limits<float>::max();
    const auto asFloat = (double) (float) juce::jlimit (-limit, limit, number);
    if (sameNumber (asFloat, number))
        return number;

    const auto bits = bitsOf (number);
    if (known != nullptr)
        if (const auto found = known->find (bits); found != known->end())
            return found->second;
    const auto settled = settledByText (number);
    if (known != nullptr)
        known->emplace (bits, settled);
    return settled;
}

// The stored value as a tree Tesk keeps may hold it: a number, text read as the number it starts
// with, and whatever is not a finite number (no value at all included) 0, as the parameter state
// reads text that is no number. So "nan", "inf" and "1e999" never reach the live values, the
// framework never parses text it cannot read safely, and what a document gave as text (a million
// leading spaces, say) is not written back as that text.
double numberOf (const juce::var* stored)
{
    if (stored == nullptr || stored->isVoid())
        return 0.0;

    const auto& value = *stored;
    if (value.isString())
        return readNumber (viewOf (value.toString()));
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        return (double) value;
    return 0.0;
}

bool isXmlCharacter (juce::uint32 c) noexcept
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}
} // namespace

juce::String cleanPatchName (const juce::String& name)
{
    // Rebuilt from the decoded code points in every case, so malformed bytes held inside the
    // string (an overlong form, a cut sequence) become the characters they were read as.
    std::u32string cleaned;
    for (auto p = name.getCharPointer(); ! p.isEmpty() && cleaned.size() < maxPatchNameLength;)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        cleaned += isXmlCharacter (c) ? (char32_t) c : (char32_t) 0xfffd;
    }
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (cleaned.c_str())));
}

namespace
{
// The parameters as Tesk's trees list them: ids in the processor's order, each id's place in
// that order and each parameter's default. Every processor has the one fixed layout, so this is
// made once, from the first one asked about, instead of on every read.
struct ParameterIndex
{
    explicit ParameterIndex (juce::AudioProcessorValueTreeState& parameters)
    {
        std::set<juce::String> seen;
        for (auto* p : parameters.processor.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                if (! seen.insert (ranged->paramID).second)
                    continue;
                ids.push_back (ranged->paramID);
                defaults.push_back ((double) ranged->convertFrom0to1 (ranged->getDefaultValue()));
            }
        }
        // Keys view the ids' own text, which stays put once the list is made.
        for (size_t i = 0; i < ids.size(); ++i)
        {
            idTexts.push_back (viewOf (ids[i]));
            placeOf.emplace (idTexts.back(), (int) i);
        }
    }

    // `guess` first: Tesk writes a tree's ids in layout order, so the place after the last one
    // found is nearly always the next one's, and one compare saves a look-up.
    int find (std::string_view id, int guess) const
    {
        if (guess >= 0 && (size_t) guess < idTexts.size() && idTexts[(size_t) guess] == id)
            return guess;
        const auto found = placeOf.find (id);
        return found == placeOf.end() ? -1 : found->second;
    }

    std::vector<juce::String> ids;
    std::vector<double> defaults;
    std::vector<std::string_view> idTexts; // each id's own text
    std::unordered_map<std::string_view, int> placeOf;
};

const ParameterIndex& parameterIndex (juce::AudioProcessorValueTreeState& parameters)
{
    static const ParameterIndex index (parameters);
    jassert (index.ids.size() == (size_t) parameters.processor.getParameters().size());
    return index;
}
} // namespace

juce::ValueTree normalisePatchState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& stored)
{
    const auto& index = parameterIndex (parameters);
    juce::ValueTree tree (patchTreeType);
    for (size_t i = 0; i < index.ids.size(); ++i)
    {
        tree.appendChild (juce::ValueTree (paramType, { { idProperty, index.ids[i] }, { valueProperty, index.defaults[i] } }), nullptr);
    }

    int nextPlace = 0;
    for (const auto& storedChild : stored)
    {
        const auto* id = storedChild.getPropertyPointer (idProperty);
        if (id == nullptr)
            continue;

        const auto key = id->toString();
        const auto place = index.find (viewOf (key), nextPlace);
        if (place < 0)
            continue;
        nextPlace = place + 1;

        tree.getChild (place).setProperty (valueProperty, settledNumber (numberOf (storedChild.getPropertyPointer (valueProperty))), nullptr);
    }

    return tree;
}

void writePatchElements (DocumentWriter& writer, const std::vector<BankEntry>& entries)
{
    for (const auto& entry : entries)
    {
        const bool hasTree = entry.state.isValid();
        writer.open ("Patch", { { "name", entry.name } }, hasTree);
        if (hasTree)
        {
            writer.tree (entry.state);
            writer.close();
        }
    }
}

namespace
{
using SafeXml::equalsIgnoringCase; // element names, as every reader of Tesk's documents took them

juce::String textOf (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// Collects Tesk's documents in one walk. Each parameter tree is reduced to the value given last
// for each parameter while it is read, and names and values are decoded into buffers reused from
// element to element, so the document's size never turns into memory or allocations: what is
// kept is at most 33 trees of 236 numbers and 32 names, whatever the document holds besides.
class DocumentCollector : public SafeXml::Visitor
{
public:
    DocumentCollector (juce::AudioProcessorValueTreeState& parameters, const std::vector<juce::ValueTree>& held)
        : index (parameterIndex (parameters)), ids (index.ids), heldTrees (held)
    {
        values.resize (ids.size());
        settledValues.resize (ids.size());
    }

    void open (int depth, std::string_view name, const SafeXml::Attributes& attributes) override
    {
        if (depth == 1)
        {
            if (attributes.decode ("name", text))
                document.rootName = textOf (text);
            if (equalsIgnoringCase (name, "TeskState"))
                document.kind = Kind::state;
            else if (equalsIgnoringCase (name, "TeskBank"))
                document.kind = Kind::bank;
            else if (equalsIgnoringCase (name, "TeskPatch"))
                document.kind = Kind::patch;
            else if (equalsIgnoringCase (name, "Tesk"))
            {
                document.kind = Kind::tree;
                startTree (depth, &document.tree);
            }
            return;
        }

        if (treeDepth > 0)
        {
            if (depth == treeDepth + 1)
                takeValue (attributes);
            return;
        }

        // The Tesk documents' shapes: where a parameter tree and where bank entries may sit.
        const bool isTree = equalsIgnoringCase (name, "Tesk");
        if (depth == 2 && isTree && (document.kind == Kind::state || document.kind == Kind::patch) && ! document.tree.isValid())
        {
            startTree (depth, &document.tree);
        }
        else if (depth == 2 && document.kind == Kind::state && ! document.hasBank && equalsIgnoringCase (name, "Bank"))
        {
            bankDepth = depth;
            document.hasBank = true;
            if (attributes.decode ("current", text))
                document.current = textOf (text);
        }
        else if (equalsIgnoringCase (name, "Patch") && ((document.kind == Kind::bank && depth == 2) || (bankDepth > 0 && depth == bankDepth + 1)))
        {
            patchDepth = depth;
            if (! attributes.decode ("name", patchName))
                patchName.clear();
            patchTree = juce::ValueTree();
        }
        else if (isTree && patchDepth > 0 && depth == patchDepth + 1 && ! patchTree.isValid() && document.entries.size() < bankSize)
        {
            startTree (depth, &patchTree);
        }
    }

    void close (int depth) override
    {
        if (treeDepth > 0)
        {
            if (depth == treeDepth)
                finishTree();
            return;
        }

        if (depth == patchDepth)
        {
            // A "Patch" without a parameter tree is no patch: it fills no slot.
            if (patchTree.isValid() && document.entries.size() < bankSize)
                document.entries.push_back ({ cleanPatchName (textOf (patchName)), patchTree });
            patchDepth = 0;
            patchTree = juce::ValueTree();
        }
        else if (depth == bankDepth)
        {
            bankDepth = 0;
        }
    }

    PatchDocument document;

private:
    using Kind = PatchDocument::Kind;

    void startTree (int depth, juce::ValueTree* target)
    {
        treeDepth = depth;
        treeTarget = target;
        nextPlace = 0;
        std::fill (values.begin(), values.end(), std::nullopt);
    }

    void takeValue (const SafeXml::Attributes& attributes)
    {
        if (! attributes.decode ("id", text))
            return;
        const auto place = index.find (text, nextPlace);
        if (place < 0)
            return;
        nextPlace = place + 1;
        values[(size_t) place] = attributes.decode ("value", text) ? readNumber (text) : 0.0;
    }

    // The tree as Tesk keeps it: one "PARAM" per parameter the document gave, in layout order.
    void finishTree()
    {
        for (size_t i = 0; i < ids.size(); ++i)
            if (values[i].has_value())
                settledValues[i] = settledNumber (*values[i], &settled);

        const auto slot = document.entries.size();
        if (treeTarget == &patchTree && slot < heldTrees.size() && holdsTheValues (heldTrees[slot]))
        {
            *treeTarget = heldTrees[slot];
        }
        else
        {
            juce::ValueTree tree (patchTreeType);
            for (size_t i = 0; i < ids.size(); ++i)
                if (values[i].has_value())
                    tree.appendChild (juce::ValueTree (paramType, { { idProperty, ids[i] }, { valueProperty, settledValues[i] } }), nullptr);
            *treeTarget = tree;
        }
        treeDepth = 0;
        treeTarget = nullptr;
    }

    // True when `tree` is exactly the tree finishTree would build: the same children in the same
    // order, each with only its id and the very same number.
    bool holdsTheValues (const juce::ValueTree& tree) const
    {
        if (! tree.hasType (patchTreeType) || tree.getNumProperties() != 0)
            return false;

        const int count = tree.getNumChildren();
        int next = 0;
        for (size_t i = 0; i < ids.size(); ++i)
        {
            if (! values[i].has_value())
                continue;
            if (next == count)
                return false;

            const auto child = tree.getChild (next++);
            const auto* id = child.getPropertyPointer (idProperty);
            const auto* value = child.getPropertyPointer (valueProperty);
            if (! child.hasType (paramType) || child.getNumProperties() != 2 || child.getNumChildren() != 0
                || id == nullptr || ! id->isString() || value == nullptr || ! value->isDouble())
                return false;

            const auto idText = id->toString();
            if (idText.getCharPointer().getAddress() != ids[i].getCharPointer().getAddress() && idText != ids[i])
                return false;

            if (! sameNumber (*value, settledValues[i]))
                return false;
        }
        return next == count;
    }

    const ParameterIndex& index;
    const std::vector<juce::String>& ids;
    const std::vector<juce::ValueTree>& heldTrees;

    int treeDepth = 0;
    juce::ValueTree* treeTarget = nullptr;
    int nextPlace = 0; // where the next id most likely stands in the layout
    std::vector<std::optional<double>> values;
    std::vector<double> settledValues; // of the values given, as the tree keeps them

    int bankDepth = 0;
    int patchDepth = 0;
    std::string patchName;
    juce::ValueTree patchTree;

    std::string text;
    std::unordered_map<std::uint64_t, double> settled;
};
} // namespace

std::optional<PatchDocument> readPatchDocument (juce::AudioProcessorValueTreeState& parameters, const char* utf8, size_t numBytes,
                                                const std::vector<juce::ValueTree>& heldTrees)
{
    DocumentCollector collector (parameters, heldTrees);
    if (! SafeXml::walk (utf8, numBytes, collector))
        return std::nullopt;
    return std::move (collector.document);
}

std::optional<PatchDocument> readPatchDocument (juce::AudioProcessorValueTreeState& parameters, const juce::File& file,
                                                const std::vector<juce::ValueTree>& heldTrees)
{
    DocumentCollector collector (parameters, heldTrees);
    if (! SafeXml::walkFile (file, collector))
        return std::nullopt;
    return std::move (collector.document);
}
