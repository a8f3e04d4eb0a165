#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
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
    // The things a drawing depends on, kept as they are: two keys are equal only for exactly the
    // same inputs (texts of one length share a hash easily, and patch names are the player's).
    // A text is kept as a copy of the string, which shares its characters and allocates nothing.
    struct Key
    {
        Key& add (std::uint64_t v) noexcept;
        Key& add (float v) noexcept; // by its bits
        Key& add (const juce::String& text) noexcept;
        Key& add (juce::Colour c) noexcept { return add ((std::uint64_t) c.getARGB()); }
        Key& add (const juce::Rectangle<float>& r) noexcept { return add (r.getX()).add (r.getY()).add (r.getWidth()).add (r.getHeight()); }

        // A key given more than it holds equals no key, so its drawing is made anew each time.
        bool operator== (const Key&) const noexcept;
        bool operator!= (const Key& other) const noexcept { return ! (*this == other); }

        // Enough for the most any drawing here depends on (the keyboard's three zones and width).
        static constexpr int maxValues = 12, maxTexts = 1;
        std::array<std::uint64_t, maxValues> values {};
        std::array<juce::String, maxTexts> texts;
        int numValues = 0, numTexts = 0;
        bool overflowed = false;

    private:
        template <typename Item, size_t size>
        void append (std::array<Item, size>& items, int& count, const Item& item) noexcept;
    };

    // Draws what `drawing (g)` draws, all of whose ink lies inside `area` (local coordinates):
    // from the kept image while `key` and the context's scale are the ones it was made for,
    // else after making it anew. Contexts it cannot serve (vector devices, odd scales) get the
    // drawing itself.
    template <typename Drawing>
    void draw (juce::Graphics& g, const juce::Rectangle<float>& area, const Key& key, Drawing&& drawing)
    {
        if (! prepare (g, area, key))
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
    bool prepare (juce::Graphics&, const juce::Rectangle<float>& area, const Key& key);
    juce::AffineTransform toImage() const;
    void blit (juce::Graphics&) const;

    juce::Image image;
    juce::Rectangle<int> pixels; // the image's place in device pixels from the local origin
    float scale = 0.0f;
    Key kept; // what the image was drawn for
    bool stale = true;
};
} // namespace TeskGui
