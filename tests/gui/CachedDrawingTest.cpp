/*
 * Tests that cached images in the widgets never show an outdated state. Each case makes a widget,
 * paints it so that its images exist, changes it, and paints it again. The second picture must
 * match that of a new widget made directly in the changed state. The fixture's factories give both
 * widgets the same bounds and bindings, so a difference can only come from what was kept.
 */
#include "gui/GuiTestSupport.h"

#include <memory>

using namespace GuiTest;

// The widgets keep their captions, displays and rods as images: what a change shows must be what
// a widget made in the changed state shows, at the scale it was painted at before and at another.
namespace
{
// Alike to within 3 levels a channel: the shadows, kept apart from these images, are blended
// a level or two differently once the handle has moved.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    // Checked first so that both images can be walked with the same coordinates.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (! near (a.getPixelAt (x, y), b.getPixelAt (x, y), 3))
                return false;
    return true;
}

// The factories return plain components so that one table of cases can hold all kinds of widget;
// the change functions cast back to the real type.
class CachedDrawingTest : public WidgetTest
{
protected:
    std::unique_ptr<juce::Component> knob (const juce::String& label)
    {
        auto k = std::make_unique<TeskGui::Knob> (label, TeskGui::Knob::Medium, nullptr);
        k->slider.setLookAndFeel (&look);
        k->setBounds (0, 0, 50, 58);
        k->bind (processor.parameters, "syn_flforate");
        return k;
    }
    std::unique_ptr<juce::Component> fader (const juce::String& label)
    {
        auto f = std::make_unique<TeskGui::Fader> (label, nullptr);
        f->slider.setLookAndFeel (&look);
        f->setBounds (0, 0, 44, 170);
        f->bind (processor.parameters, "mst_volume");
        return f;
    }
    std::unique_ptr<juce::Component> lamp (const juce::String& caption)
    {
        auto l = std::make_unique<TeskGui::Lamp> (caption);
        l->setBounds (0, 0, 56, 28);
        return l;
    }
    // The display text comes from a function, so it can change without the parameter moving. Such
    // a change needs a repaint() of its own, as the case with the same hash shows.
    std::unique_ptr<juce::Component> stepper (TeskGui::Stepper::TextFunction displayText = [] (int i) { return TeskGui::Keyboard::noteName (i); })
    {
        auto s = std::make_unique<TeskGui::Stepper> ("Low Key", 4, nullptr);
        s->setBounds (0, 0, 64, 34);
        s->bind (parameter ("str_lo"), std::move (displayText), nullptr);
        return s;
    }
    std::unique_ptr<juce::Component> keyboard()
    {
        auto k = std::make_unique<TeskGui::Keyboard> (processor);
        // With the timer stopped, only the test itself can cause a change between the two paints.
        k->stopTimer();
        k->setBounds (0, 0, 1308, 140);
        return k;
    }
    std::unique_ptr<juce::Component> drawbar()
    {
        auto d = std::make_unique<TeskGui::Drawbar> (parameter ("org_bar1"), "16'", juce::Colour (0xff7a3b2e),
                                                     juce::Colour (0xfff4f0e6), nullptr);
        d->setBounds (0, 0, 28, 200);
        return d;
    }

    TeskGui::Look look; // outlives every widget made with it
};
} // namespace

TEST_F (CachedDrawingTest, AChangedWidgetPaintsLikeOneMadeInItsNewState)
{
    // Each case runs once per pair of scales, so before must restore the starting state that the
    // previous run changed. For cases driven by a parameter or by shown, after relies on the
    // changed value still being set.
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<juce::Component>()> before; // made and painted first
        std::function<void (juce::Component&)> change;
        std::function<std::unique_ptr<juce::Component>()> after;  // made in the changed state
    };
    // Texts of one length and one framework hash: the player names the patches.
    const auto euro = juce::String (juce::CharPointer_UTF8 ("01 A\xe2\x82\xac"));
    // The 64-bit hash multiplies by 101 and adds the next character, so the last two characters
    // can balance out: 65 x 101 + 8364 and 66 x 101 + 8263 both give 14929.
    const auto marks = juce::String (juce::CharPointer_UTF8 ("01 B\xe2\x81\x87"));
    // If the hashes ever differed, the two cases named "same hash" would pass without testing a
    // collision.
    ASSERT_EQ (euro.hashCode64(), marks.hashCode64());
    // Captured by reference, so assigning it alters what an existing stepper will display.
    auto shown = euro;
    const auto showing = [&shown] (int) { return shown; };

    const Case cases[] = {
        { "knob caption", [&] { return knob ("LFO Rate"); },
          [] (juce::Component& c) { static_cast<TeskGui::Knob&> (c).label = "LFO Div"; },
          [&] { return knob ("LFO Div"); } },
        { "fader caption", [&] { return fader ("Attack"); },
          [] (juce::Component& c) { static_cast<TeskGui::Fader&> (c).label = "Decay"; },
          [&] { return fader ("Decay"); } },
        { "knob size", [&] { return knob ("Cutoff"); },
          [] (juce::Component& c) { c.setBounds (0, 0, 76, 86); },
          [&] { auto k = knob ("Cutoff"); k->setBounds (0, 0, 76, 86); return k; } },
        { "lamp lit", [&] { return lamp ("Poly"); },
          [] (juce::Component& c) { static_cast<TeskGui::Lamp&> (c).setLit (true); },
          [&] { auto l = lamp ("Poly"); static_cast<TeskGui::Lamp&> (*l).setLit (true); return l; } },
        { "lamp caption", [&] { return lamp ("Poly"); },
          [] (juce::Component& c) { static_cast<TeskGui::Lamp&> (c).setButtonText ("Mono"); },
          [&] { return lamp ("Mono"); } },
        { "lamp caption, same hash", [&] { return lamp (euro); },
          [&] (juce::Component& c) { static_cast<TeskGui::Lamp&> (c).setButtonText (marks); },
          [&] { return lamp (marks); } },
        { "stepper display, same hash", [&] { shown = euro; return stepper (showing); },
          [&] (juce::Component& c) { shown = marks; c.repaint(); },
          [&] { return stepper (showing); } },
        { "stepper display", [&] { set ("str_lo", 24.0f); return stepper(); },
          [&] (juce::Component&) { set ("str_lo", 61.0f); },
          [&] { return stepper(); } },
        { "keyboard zone", [&] { set ("str_on", 1.0f); set ("str_lo", 48.0f); return keyboard(); },
          [&] (juce::Component&) { set ("str_lo", 60.0f); },
          [&] { return keyboard(); } },
        { "drawbar rod", [&] { set ("org_bar1", 3.0f); return drawbar(); },
          [&] (juce::Component&) { set ("org_bar1", 7.0f); },
          [&] { return drawbar(); } },
        { "drawbar pushed in", [&] { set ("org_bar1", 5.0f); return drawbar(); },
          [&] (juce::Component&) { set ("org_bar1", 0.0f); },
          [&] { return drawbar(); } },
    };
    // The same scale twice, then a larger and a smaller second one, so an image kept for the first
    // scale must not be reused for the second.
    const struct { float first, second; } scales[] = { { 1.0f, 1.0f }, { 1.0f, 1.5f }, { 1.5f, 1.0f } };
    for (const auto& c : cases)
        for (const auto& s : scales)
        {
            auto widget = c.before();
            // This paint fills the caches; without it there would be nothing outdated to find.
            const auto original = render (*widget, s.first);
            c.change (*widget);
            // Lets messages queued by the change arrive before the second paint.
            pumpMessages();
            const auto changed = render (*widget, s.second);

            // The new widget is made only now, after the change, because several after functions
            // read the current parameter value.
            EXPECT_TRUE (sameImages (changed, render (*c.after(), s.second))) << c.what << " at " << s.first << " then " << s.second;
            // The change shows at all.
            if (&s == &scales[0])
            {
                // Only the first pair uses one scale for both paints. With different scales the
                // images would differ in size, and the check would pass without the change being
                // visible.
                EXPECT_FALSE (sameImages (changed, original)) << c.what;
            }
        }
}

