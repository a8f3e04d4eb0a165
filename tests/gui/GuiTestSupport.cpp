/*
 * Implements the mouse driver, offscreen rendering and PNG helpers that the widget tests share. A
 * Mouse keeps the press position, the modifiers and a moved flag between calls, and the events it
 * builds read them, so a gesture has to begin with down before drag or up. Handlers are called
 * straight on the component, without hit testing, and work they post to the message queue runs
 * once pumpMessages is called.
 */
#include "gui/GuiTestSupport.h"

namespace GuiTest
{
namespace
{
// Rendering tests are pinned to the DejaVu fonts every build machine has.
struct PinFonts final : ::testing::Environment
{
    void SetUp() override
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("DejaVu Sans");
    }
};

// Registered during static initialisation, so SetUp runs before the first test. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] auto* const pinFonts = ::testing::AddGlobalTestEnvironment (new PinFonts);
} // namespace

juce::MouseEvent Mouse::event (juce::Point<float> p, int clicks) const
{
    // One instant serves as both event time and press time, so a press appears to last zero time.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downAt, now, clicks, moved);
}

void Mouse::down (juce::Point<float> p, juce::ModifierKeys mods)
{
    downAt = p;
    modifiers = mods;
    moved = false;
    component.mouseDown (event (p, 1));
}

void Mouse::drag (juce::Point<float> p)
{
    // Sticky until the next down: a pointer that returns to the press position still counts as
    // moved.
    moved = moved || p.getDistanceFrom (downAt) > 0.0f;
    component.mouseDrag (event (p, 1));
}

void Mouse::up (juce::Point<float> p)
{
    component.mouseUp (event (p, 1));
    // Cleared after the release is delivered, so mouseUp still sees the modifiers of the press.
    modifiers = {};
}

void Mouse::doubleClick (juce::Point<float> p)
{
    down (p);
    up (p);
    // up has just cleared the modifiers, so the second press needs the left button again.
    modifiers = juce::ModifierKeys::leftButtonModifier;
    component.mouseDown (event (p, 2));
    component.mouseUp (event (p, 2));
    component.mouseDoubleClick (event (p, 2));
    modifiers = {};
}

void Mouse::wheel (float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    component.mouseWheelMove (event (component.getLocalBounds().getCentre().toFloat(), 0), details);
}

juce::Image render (juce::Component& component, float scale, juce::Colour background)
{
    const auto w = juce::roundToInt ((float) component.getWidth() * scale);
    const auto h = juce::roundToInt ((float) component.getHeight() * scale);
    // At least 1 x 1, so a component without a size still gives a valid image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    juce::Graphics g (image);
    g.fillAll (background);
    // Added after the fill, so the background covers the whole image whatever the scale.
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, false);
    return image;
}

juce::Image draw (int width, int height, const std::function<void (juce::Graphics&)>& drawing, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    drawing (g);
    return image;
}

void pumpMessages()
{
    // Long enough for every message already posted; each takes microseconds.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

juce::File galleryFolder()
{
    return juce::File (TESK_BINARY_DIR).getChildFile ("gui-gallery");
}

void saveToGallery (const juce::Image& image, const juce::String& name)
{
    const auto folder = galleryFolder();
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

bool near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // Alpha is not compared: transparent black matches opaque black even at tolerance 0.
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}
} // namespace GuiTest
