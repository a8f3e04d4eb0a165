#pragma once

#include <juce_core/juce_core.h>

// A fresh folder under the temporary directory, removed with everything in it when the object
// goes. ctest runs tests as parallel processes, so the name carries a UUID rather than relying on
// a check-then-create that two processes could win together.
class TempFolder
{
public:
    explicit TempFolder (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (prefix + "-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};
