/*
 * Keeps a component's drawing as an image in device pixels and decides when it must be made anew.
 * On each paint, prepare settles the pixel rectangle and marks the image stale if its place, scale
 * or key changed; the caller then redraws through toImage, drops the mark and blits. The kept key
 * is replaced before that redraw happens, so a true result from prepare has to be followed by it.
 */
#include "gui/CachedDrawing.h"

#include <cmath>
#include <cstring>

namespace TeskGui
{
namespace
{
constexpr int maxImageSide = 4096;
} // namespace

CachedDrawing::Key& CachedDrawing::Key::add (std::uint64_t v) noexcept
{
    append (values, numValues, v);
    return *this;
}

CachedDrawing::Key& CachedDrawing::Key::add (float v) noexcept
{
    // Compared as bits, 0.0f and -0.0f differ, while a NaN matches the same NaN.
    std::uint32_t bits = 0;
    std::memcpy (&bits, &v, sizeof bits);
    return add ((std::uint64_t) bits);
}

CachedDrawing::Key& CachedDrawing::Key::add (const juce::String& text) noexcept
{
    append (texts, numTexts, text);
    return *this;
}

template <typename Item, size_t size>
void CachedDrawing::Key::append (std::array<Item, size>& items, int& count, const Item& item) noexcept
{
    if ((size_t) count < size)
        items[(size_t) count++] = item;
    else
    {
        overflowed = true;
        jassertfalse;
    }
}

bool CachedDrawing::Key::operator== (const Key& other) const noexcept
{
    if (overflowed || other.overflowed || numValues != other.numValues || numTexts != other.numTexts)
        return false;
    for (int i = 0; i < numValues; ++i)
        if (values[(size_t) i] != other.values[(size_t) i])
            return false;
    for (int i = 0; i < numTexts; ++i)
    {
        const auto& a = texts[(size_t) i];
        const auto& b = other.texts[(size_t) i];
        if (a.getCharPointer() != b.getCharPointer() && a != b)
            return false;
    }
    return true;
}

bool CachedDrawing::prepare (juce::Graphics& g, const juce::Rectangle<float>& area, const Key& key)
{
    auto& context = g.getInternalContext();
    const auto s = context.getPhysicalPixelScaleFactor();
    if (context.isVectorDevice() || ! std::isfinite (s) || s <= 0.0f || area.isEmpty())
        return false;

    // Rounded outwards so that partly covered pixels are kept: at scale 1.5, x from 1.5 to 4.5
    // becomes 2.25 to 6.75, then pixels 2 to 7.
    const auto left = std::floor (area.getX() * s), top = std::floor (area.getY() * s);
    const auto right = std::ceil (area.getRight() * s), bottom = std::ceil (area.getBottom() * s);
    // The negated <= refuses a NaN size too, and the position limits keep the int casts below in
    // range.
    if (! (right - left <= (float) maxImageSide && bottom - top <= (float) maxImageSide)
        || std::abs (left) > 1.0e6f || std::abs (top) > 1.0e6f)
        return false;

    const juce::Rectangle<int> wanted ((int) left, (int) top, (int) (right - left), (int) (bottom - top));
    if (wanted.isEmpty())
        return false;

    if (! image.isValid() || wanted != pixels || ! juce::exactlyEqual (s, scale))
    {
        image = juce::Image (juce::Image::ARGB, wanted.getWidth(), wanted.getHeight(), true);
        pixels = wanted;
        scale = s;
        stale = true;
    }
    else if (key != kept)
    {
        // The image is reused at its old size, so the old ink must go before the new drawing is
        // laid over it.
        image.clear (image.getBounds());
        stale = true;
    }
    if (stale)
        kept = key;
    return true;
}

juce::AffineTransform CachedDrawing::toImage() const
{
    return juce::AffineTransform::scale (scale).translated ((float) -pixels.getX(), (float) -pixels.getY());
}

void CachedDrawing::blit (juce::Graphics& g) const
{
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // Undoes toImage: at scale 2 with pixels at x 3, image column 0 goes back to local x 1.5.
    g.drawImageTransformed (image, juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY())
                                       .scaled (1.0f / scale));
}
} // namespace TeskGui
