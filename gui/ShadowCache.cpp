#include "gui/ShadowCache.h"

#include "gui/CachedDrawing.h"

#include <algorithm>
#include <cmath>

namespace TeskGui
{
namespace
{
constexpr size_t maxEntries = 32;

juce::Point<int> roundedPosition (const juce::Path& path)
{
    const auto b = path.getBounds();
    return { juce::roundToInt (b.getX()), juce::roundToInt (b.getY()) };
}

// The shape relative to its own bounds (to 1/64 px), with the shadow's colour, radius and offset.
std::uint64_t shapeKey (const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset)
{
    const auto b = path.getBounds();
    const auto q = [] (float v) { return (std::uint64_t) std::llround (v * 64.0f); };
    CachedDrawing::Key key;
    key.add (colour).add ((std::uint64_t) radius).add ((std::uint64_t) offset.x).add ((std::uint64_t) offset.y);
    for (juce::Path::Iterator it (path); it.next();)
    {
        key.add ((std::uint64_t) it.elementType);
        const auto points = it.elementType == juce::Path::Iterator::closePath ? 0
                          : it.elementType == juce::Path::Iterator::quadraticTo ? 2
                          : it.elementType == juce::Path::Iterator::cubicTo ? 3 : 1;
        const float xs[] { it.x1, it.x2, it.x3 }, ys[] { it.y1, it.y2, it.y3 };
        for (int i = 0; i < points; ++i)
            key.add (q (xs[i] - b.getX())).add (q (ys[i] - b.getY()));
    }
    return key.hash;
}

// Renders the blurred, coloured shadow of the shape moved to its rounded position; `origin` gets
// the image's top-left relative to that position.
juce::Image renderShadow (const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset,
                          juce::Point<int>& origin)
{
    const auto b = path.getBounds();
    const auto at = roundedPosition (path);
    const juce::Rectangle<int> area (offset.x - radius - 1, offset.y - radius - 1,
                                     (int) std::ceil (b.getWidth()) + 2 * radius + 3,
                                     (int) std::ceil (b.getHeight()) + 2 * radius + 3);
    origin = area.getPosition();

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        g.fillPath (path, juce::AffineTransform::translation ((float) (offset.x - area.getX() - at.x),
                                                              (float) (offset.y - area.getY() - at.y)));
    }

    juce::Image shadow (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (shadow);
        juce::DropShadow (colour, radius, {}).drawForImage (g, mask);
    }
    return shadow;
}
} // namespace

void ShadowCache::draw (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int radius,
                        juce::Point<int> offset)
{
    if (radius < 1 || path.isEmpty())
        return;

    const auto key = shapeKey (path, colour, radius, offset);
    auto found = std::find_if (entries.begin(), entries.end(), [key] (const Entry& e) { return e.key == key; });
    if (found == entries.end())
    {
        if (entries.size() >= maxEntries)
            entries.clear();
        Entry entry { key, {}, {} };
        entry.image = renderShadow (path, colour, radius, offset, entry.origin);
        entries.push_back (std::move (entry));
        found = entries.end() - 1;
    }

    const auto at = roundedPosition (path) + found->origin;
    g.setOpacity (1.0f);
    g.drawImageAt (found->image, at.x, at.y);
}

void ShadowCache::drawOnce (juce::Graphics& g, const juce::Path& path, juce::Colour colour, int radius,
                            juce::Point<int> offset)
{
    if (radius < 1 || path.isEmpty())
        return;

    juce::Point<int> origin;
    const auto image = renderShadow (path, colour, radius, offset, origin);
    const auto at = roundedPosition (path) + origin;
    g.setOpacity (1.0f);
    g.drawImageAt (image, at.x, at.y);
}
} // namespace TeskGui
