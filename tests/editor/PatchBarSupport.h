#pragma once

#include "EditorTestSupport.h"
#include "editor/FxPanel.h"
#include "editor/Panel.h"
#include "editor/TeskEditor.h"
#include "gui/Lamp.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace PatchBarSupport
{
// Runs every message already posted (async button clicks, posted actions, attachment updates).
inline void runPendingMessages()
{
    // Long enough for every message already posted; each takes microseconds.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// The first component under root (root included) of type T whose name is name.
template <typename T>
T* findNamed (juce::Component& root, const juce::String& name)
{
    if (auto* hit = dynamic_cast<T*> (&root); hit != nullptr && root.getName() == name)
        return hit;
    for (auto* child : root.getChildren())
        if (auto* hit = findNamed<T> (*child, name))
            return hit;
    return nullptr;
}

template <typename T>
int countOf (juce::Component& root)
{
    int n = dynamic_cast<T*> (&root) != nullptr ? 1 : 0;
    for (auto* child : root.getChildren())
        n += countOf<T> (*child);
    return n;
}

// Presses a lamp the way the framework does for a click, and lets the click's message run.
inline void click (TeskGui::Lamp* lamp)
{
    ASSERT_NE (lamp, nullptr);
    lamp->triggerClick();
    runPendingMessages();
}

// Every parameter's raw value, by ID.
inline std::map<juce::String, float> parameterValues (const TeskProcessor& processor)
{
    std::map<juce::String, float> values;
    for (const auto& definition : parameterDefinitions())
        values[definition.id] = processor.parameterValue (definition.id);
    return values;
}

// What a failed action must leave alone: every live value, the bank's names and the current slot.
struct Snapshot
{
    std::map<juce::String, float> values;
    TeskProcessor::PatchList list;

    explicit Snapshot (const TeskProcessor& processor)
        : values (parameterValues (processor)), list (processor.patchList())
    {
    }

    bool operator== (const Snapshot& other) const
    {
        return values == other.values && list.names == other.list.names && list.current == other.list.current;
    }
};

// A processor at its defaults with its editor open; the editor can be closed early, as a host
// closes it while a menu, a dialog or a posted action is still pending.
struct EditorFixture : EditorTest::EditorFixture
{
    TeskGui::Lamp* lamp (const juce::String& caption) { return findNamed<TeskGui::Lamp> (panel(), caption); }

    void closeEditor() { editor.reset(); }

    void TearDown() override
    {
        editor.reset();
        runPendingMessages();
    }
};
} // namespace PatchBarSupport
