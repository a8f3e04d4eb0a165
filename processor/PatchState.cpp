#include "processor/PatchState.h"

#include "processor/SafeXml.h"
#include "processor/TeskProcessor.h"

#include <cmath>

namespace
{
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// A number at the start of a text, read as the parameter state reads numbers (leading spaces, a
// sign, digits with one point, an exponent; whatever follows is ignored, no digits read as 0),
// except that a long exponent is limited before the framework's reader sees it: that reader
// overflows on exponents of ten digits.
struct NumberText
{
    double value;
    bool plain; // the whole text is such a number with a short exponent: safe to keep as text
};

NumberText readNumber (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    juce::String number;

    if (*p == '-' || *p == '+')
        number << p.getAndAdvance();

    bool digits = false, point = false;
    for (;; ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && ! point)
            point = true;
        else
            break;
        number << c;
    }

    bool plain = digits;
    if (digits && (*p == 'e' || *p == 'E'))
    {
        auto q = p + 1;
        const bool negative = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;

        if (*q >= '0' && *q <= '9')
        {
            int exponent = 0, significant = 0;
            for (; *q >= '0' && *q <= '9'; ++q)
            {
                if (exponent > 0 || *q != '0')
                    ++significant;
                exponent = juce::jmin (100000, exponent * 10 + (int) (*q - '0'));
            }
            number << "e" << (negative ? "-" : "") << exponent;
            plain = significant <= 4;
            p = q;
        }
    }

    const double value = digits ? number.getDoubleValue() : 0.0;
    if (! std::isfinite (value))
        return { 0.0, false };
    return { value, plain && p.isEmpty() };
}

// The stored value as the live tree may hold it: a plain number keeps its text, any other text
// becomes the number it starts with, and whatever is not a finite number (no value at all
// included) becomes 0, as the parameter state reads text that is no number. So "nan", "inf" and
// "1e999" never reach the live values, the framework never parses text it cannot read safely,
// and a tree written and read back holds the same values in the same form.
juce::var liveValueOf (const juce::var* stored)
{
    if (stored == nullptr || stored->isVoid())
        return 0.0;

    const auto& value = *stored;
    if (value.isString())
    {
        const auto number = readNumber (value.toString());
        return number.plain ? value : juce::var (number.value);
    }

    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
        return std::isfinite ((double) value) ? value : juce::var (0.0);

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
    juce::String cleaned;
    cleaned.preallocateBytes (name.getNumBytesAsUTF8() + 4);
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();
        cleaned += isXmlCharacter (c) ? (juce::juce_wchar) c : (juce::juce_wchar) 0xfffd;
    }
    return cleaned;
}

juce::ValueTree normalisePatchState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& stored)
{
    juce::ValueTree tree (patchTreeType);
    juce::HashMap<juce::String, int> indexOfId;

    for (auto* p : parameters.processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            if (indexOfId.contains (ranged->paramID))
                continue;
            indexOfId.set (ranged->paramID, tree.getNumChildren());
            juce::ValueTree child (paramType);
            child.setProperty (idProperty, ranged->paramID, nullptr);
            child.setProperty (valueProperty, (double) ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
            tree.appendChild (child, nullptr);
        }
    }

    for (const auto& storedChild : stored)
    {
        const auto* id = storedChild.getPropertyPointer (idProperty);
        if (id == nullptr)
            continue;

        const auto key = id->toString();
        if (! indexOfId.contains (key))
            continue;

        tree.getChild (indexOfId[key]).setProperty (valueProperty, liveValueOf (storedChild.getPropertyPointer (valueProperty)), nullptr);
    }

    return tree;
}

void writePatchElements (juce::XmlElement& parent, const std::vector<BankEntry>& entries)
{
    for (const auto& entry : entries)
    {
        auto* patch = parent.createNewChildElement ("Patch");
        patch->setAttribute ("name", entry.name);
        if (entry.state.isValid())
            if (auto xml = entry.state.createXml())
                patch->addChildElement (xml.release());
    }
}

std::vector<BankEntry> readPatchElements (const juce::XmlElement& parent)
{
    std::vector<BankEntry> entries;
    for (auto* patch : parent.getChildIterator())
    {
        if (entries.size() >= bankSize)
            break;
        if (! SafeXml::hasName (*patch, "Patch"))
            continue;
        if (auto* tree = SafeXml::firstChildElement (*patch))
            entries.push_back ({ cleanPatchName (patch->getStringAttribute ("name")), SafeXml::toValueTree (*tree) });
    }
    return entries;
}
