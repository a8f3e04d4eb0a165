#pragma once

#include "common/ProcessorFixture.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

#include <optional>
#include <vector>

// Small helpers the patch, bank, file, state and randomiser tests share.
namespace PatchTestSupport
{
// Every live value in host order.
inline std::vector<float> liveValues (const TeskProcessor& processor)
{
    std::vector<float> values;
    for (int i = 0; i < numParameters; ++i)
        values.push_back (processor.parameterValue (i));
    return values;
}

// An edit as a host or a widget makes it, in real units.
inline void setLive (TeskProcessor& processor, const juce::String& id, float value)
{
    ProcessorFixture::setParameter (processor, id, value);
}

inline juce::MemoryBlock stateOf (TeskProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// A text in the framework's binary framing, as hosts hand a state back; the length field may
// be overridden.
inline juce::MemoryBlock frame (const juce::String& text, std::optional<juce::int32> lengthField = {})
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    const auto size = (juce::int32) text.getNumBytesAsUTF8();
    out.writeInt (lengthField.value_or (size));
    out.write (text.toRawUTF8(), (size_t) size);
    out.writeByte (0);
    out.flush();
    return blob;
}

// The XML text of a state blob, after the framing's magic and length and before its last zero.
inline juce::String blobText (const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

inline juce::String namesOf (const TeskProcessor& processor)
{
    juce::StringArray names;
    for (const auto& entry : processor.bank)
        names.add (entry.name);
    return names.joinIntoString ("|");
}

inline juce::String paramXml (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}
} // namespace PatchTestSupport
