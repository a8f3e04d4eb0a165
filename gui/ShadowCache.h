#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace TeskGui
{
// Drop shadows of paths, blurred once per shape and kept as coloured images.
// The framework's shadow blurs on every paint and fills through an alpha mask, which under a
// scaled context turns into a pass over the whole clip region; a ready image is drawn over its
// own area only. The shadow sits at the shape's position rounded to whole pixels, which a blur
// of several pixels hides. Message thread only.
class ShadowCache
{
public:
    void draw (juce::Graphics&, const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset);

    // The same without keeping the image (for drawings that have no owner to keep it).
    static void drawOnce (juce::Graphics&, const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset);

    size_t size() const noexcept { return entries.size(); }

private:
    struct Entry
    {
        std::uint64_t hash;
        std::vector<std::int64_t> shape; // relative to its bounds, to 1/64 px
        juce::Colour colour;
        int radius;
        juce::Point<int> offset;
        juce::Image image;
        juce::Point<int> origin; // of the image, relative to the shape's rounded position
    };

    std::vector<Entry> entries;
};
} // namespace TeskGui
