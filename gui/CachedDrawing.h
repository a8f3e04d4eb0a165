#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace TeskGui
{
// A drawing that changes seldom (a caption, a character display, a knob without its pointer),
// kept as an image at the scale it is shown at and drawn again from it while its key stays the
// same. The framework lays out and rasterises text afresh on each paint (its caches hold fewer
// lines and glyphs than one editor page shows), so text was the dearest thing the editor
// painted. The image sits on whole device pixels from the component's origin: exact at 1x and
// 2x, within half a device pixel at other scales, as the framework's own buffered components
// are. Message thread only.
class CachedDrawing
{
public:
    // Builds a key from the things a drawing depends on.
    struct Key
    {
        Key& add (std::uint64_t v) noexcept { hash = (hash ^ v) * 0x100000001b3ull; return *this; }
        Key& add (float v) noexcept;
        Key& add (const juce::String& text) noexcept { return add ((std::uint64_t) text.hashCode64()).add ((std::uint64_t) text.length()); }
        Key& add (juce::Colour c) noexcept { return add ((std::uint64_t) c.getARGB()); }
        Key& add (const juce::Rectangle<float>& r) noexcept { return add (r.getX()).add (r.getY()).add (r.getWidth()).add (r.getHeight()); }

        std::uint64_t hash = 0xcbf29ce484222325ull;
    };

    // Draws what `drawing (g)` draws, all of whose ink lies inside `area` (local coordinates):
    // from the kept image while `key` and the context's scale are the ones it was made for,
    // else after making it anew. Contexts it cannot serve (vector devices, odd scales) get the
    // drawing itself.
    template <typename Drawing>
    void draw (juce::Graphics& g, const juce::Rectangle<float>& area, const Key& key, Drawing&& drawing)
    {
        if (! prepare (g, area, key.hash))
        {
            drawing (g);
            return;
        }
        if (stale)
        {
            juce::Graphics layer (image);
            layer.addTransform (toImage());
            drawing (layer);
            stale = false;
        }
        blit (g);
    }

    // Forgets the image (tests, and owners that know it went out of date by other means).
    void clear() { image = {}; stale = true; }
    bool hasImage() const noexcept { return image.isValid(); }

private:
    bool prepare (juce::Graphics&, const juce::Rectangle<float>& area, std::uint64_t key);
    juce::AffineTransform toImage() const;
    void blit (juce::Graphics&) const;

    juce::Image image;
    juce::Rectangle<int> pixels; // the image's place in device pixels from the local origin
    float scale = 0.0f;
    std::uint64_t keyHash = 0;
    bool stale = true;
};
} // namespace TeskGui
