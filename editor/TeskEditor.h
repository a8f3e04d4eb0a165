#pragma once
// TEMPORARY local skeleton until the editor branch lands; replaced at merge.
#include <juce_audio_processors/juce_audio_processors.h>
#include "gui/Look.h"
class TeskProcessor;
class TeskEditor : public juce::AudioProcessorEditor
{
public:
    explicit TeskEditor (TeskProcessor&);
    ~TeskEditor() override;
    void setStatus (const juce::String& text);
    class Panel;
    TeskProcessor& processor;
    TeskGui::Look look;
    std::unique_ptr<Panel> panel;
};
