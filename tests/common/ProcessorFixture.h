#pragma once

#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

#include <gtest/gtest.h>

// Tests set every parameter they rely on themselves: which patch the constructor makes live is
// not theirs to know.
namespace ProcessorFixture
{
inline void setParameter (TeskProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline void setAllToDefaults (TeskProcessor& processor)
{
    for (const auto& definition : parameterDefinitions())
        setParameter (processor, definition.id, definition.defaultValue);
}
} // namespace ProcessorFixture
