/*
 * Renders the blurred shadow of a path into an image and draws that image at the path's rounded
 * position. A drawing request is reduced to a hash of colour, radius, offset and outline, then
 * compared in full with the kept entries; on a miss a new image is rendered and stored. The
 * outline is measured from its own bounds, so the same shape reuses one image wherever it moves.
 * The uncached variant goes through the same rendering and placement but leaves the entries alone.
 */
#include "gui/ShadowCache.h"

#include <algorithm>
#include <cmath>

namespace TeskGui
{
namespace
{
// Reaching this count empties the whole cache before the next insertion, which bounds memory
// without tracking how recently an entry was used.
constexpr size_t maxEntries = 32;

juce::Point<int> roundedPosition (const juce::Path& path)
{
    const auto b = path.getBounds();
    return { juce::roundToInt (b.getX()), juce::roundToInt (b.getY()) };
}

// Walks the shape relative to its own bounds (to 1/64 px), giving `visit` each number that
// tells it apart from another.
template <typename Visit>
void walkShape (const juce::Path& path, Visit&& visit)
{
    const auto b = path.getBounds();
    const auto q = [] (float v) { return (std::int64_t) std::llround (v * 64.0f); };
    for (juce::Path::Iterator it (path); it.next();)
    {
        visit ((std::int64_t) it.elementType);
        // The iterator fills just the coordinates its element type uses, so reading more would mix
        // leftovers of earlier elements into the shape.
        const auto points = it.elementType == juce::Path::Iterator::closePath ? 0
                          : it.elementType == juce::Path::Iterator::quadraticTo ? 2
                          : it.elementType == juce::Path::Iterator::cubicTo ? 3 : 1;
        const float xs[] { it.x1, it.x2, it.x3 }, ys[] { it.y1, it.y2, it.y3 };
        for (int i = 0; i < points; ++i)
        {
            visit (q (xs[i] - b.getX()));
            visit (q (ys[i] - b.getY()));
        }
    }
}

std::uint64_t shapeHash (const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash] (std::int64_t v) { hash = (hash ^ (std::uint64_t) v) * 0x100000001b3ull; };
    add (colour.getARGB());
    add (radius);
    add (offset.x);
    add (offset.y);
    walkShape (path, add);
    return hash;
}

std::vector<std::int64_t> shapeOf (const juce::Path& path)
{
    std::vector<std::int64_t> shape;
    walkShape (path, [&shape] (std::int64_t v) { shape.push_back (v); });
    return shape;
}

bool sameShape (const std::vector<std::int64_t>& shape, const juce::Path& path)
{
    size_t i = 0;
    bool same = true;
    // The comparison runs during the walk and needs no second vector. Once `same` is false the
    // stored numbers are no longer read, but `i` keeps counting.
    walkShape (path, [&] (std::int64_t v) { same = same && i < shape.size() && shape[i] == v; ++i; });
    // The count must match too, or a path that is merely the beginning of the stored shape would
    // pass.
    return same && i == shape.size();
}

// Renders the blurred, coloured shadow of the shape moved to its rounded position; `origin` gets
// the image's top-left relative to that position.
juce::Image renderShadow (const juce::Path& path, juce::Colour colour, int radius, juce::Point<int> offset,
                          juce::Point<int>& origin)
{
    const auto b = path.getBounds();
    const auto at = roundedPosition (path);
    // The margin leaves room for the blur, with spare pixels for the fraction lost in rounding.
    // Width 20, radius 4 and offset x 0 give a left edge of -5 and a width of 31.
    const juce::Rectangle<int> area (offset.x - radius - 1, offset.y - radius - 1,
                                     (int) std::ceil (b.getWidth()) + 2 * radius + 3,
                                     (int) std::ceil (b.getHeight()) + 2 * radius + 3);
    origin = area.getPosition();

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        // The offset cancels out here: the rounded position lands at (radius + 1, radius + 1) in
        // the mask whatever the offset is.
        g.fillPath (path, juce::AffineTransform::translation ((float) (offset.x - area.getX() - at.x),
                                                              (float) (offset.y - area.getY() - at.y)));
    }

    juce::Image shadow (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (shadow);
        // No offset is passed because `origin` already carries it; passing it here would shift the
        // shadow twice.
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

    // The hash picks the candidate; a shadow is reused only for the same shape (to 1/64 px),
    // colour, radius and offset.
    const auto hash = shapeHash (path, colour, radius, offset);
    auto found = std::find_if (entries.begin(), entries.end(), [&] (const Entry& e)
    {
        return e.hash == hash && e.colour == colour && e.radius == radius && e.offset == offset && sameShape (e.shape, path);
    });
    if (found == entries.end())
    {
        if (entries.size() >= maxEntries)
            entries.clear();
        Entry entry { hash, shapeOf (path), colour, radius, offset, {}, {} };
        entry.image = renderShadow (path, colour, radius, offset, entry.origin);
        entries.push_back (std::move (entry));
        // Appending may reallocate the vector, so the iterator has to be taken again.
        found = entries.end() - 1;
    }

    const auto at = roundedPosition (path) + found->origin;
    // Images are drawn with the context's current opacity, and the shadow's own alpha is already
    // in its pixels. This changes the caller's context, so a translucent colour must be set again
    // afterwards.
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
