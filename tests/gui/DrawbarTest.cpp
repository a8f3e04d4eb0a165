/*
 * Tests a drawbar bound to one parameter, through simulated drags, changes from the host side and
 * painted pixels. A drag is turned into whole steps from the value at the press, and the tests
 * follow the result to the parameter, the report texts and the begin and end of the host gesture.
 * At a height of 200 the 44 px handle and two margins of 4 px leave 148 px for 8 steps, which is
 * where the 18.5 px come from.
 */
#include "gui/GuiTestSupport.h"

using namespace GuiTest;

namespace
{
class DrawbarTest : public WidgetTest
{
protected:
    DrawbarTest() { bar.setBounds (0, 0, 28, 200); } // steps of 18.5 px

    // The offsets are distances from the press point, not increments: 20, 40, 60, 80, 93 ends 93
    // px down, at 93 / 18.5 = 5 steps.
    void dragThrough (const std::vector<int>& offsets) { Mouse (bar).dragThrough ({ 14.0f, 60.0f }, offsets); }

    TeskGui::Drawbar bar { parameter ("org_bar1"), "16'", juce::Colour (0xff7a3b2e), juce::Colour (0xfff4f0e6), log.callback() };
};
} // namespace

TEST_F (DrawbarTest, DragPullsInSteps)
{
    // reports lists the expected texts in order: one for each new value, none for a move that
    // stays on the same step.
    struct Case { int start; std::vector<int> offsets; int end; std::vector<juce::String> reports; };
    const Case cases[] = {
        { 3, { 27 }, 4, { "DRAWBAR 16' 4" } },          // 1.46 steps round to 1
        { 3, { 28 }, 5, { "DRAWBAR 16' 5" } },          // 1.51 round to 2
        { 3, { -500 }, 0, { "DRAWBAR 16' 0" } },
        { 3, { 500, 600 }, 8, { "DRAWBAR 16' 8" } },    // held at 8, reported once
        { 0, { 93 }, 5, { "DRAWBAR 16' 5" } },          // a jump is one report
        { 0, { 20, 40, 60, 80, 93 }, 5,
          { "DRAWBAR 16' 1", "DRAWBAR 16' 2", "DRAWBAR 16' 3", "DRAWBAR 16' 4", "DRAWBAR 16' 5" } },
        { 4, { 5, -5, 0 }, 4, {} },                      // back where it started
    };
    for (const auto& c : cases)
    {
        // Set before the log is cleared and the host view starts counting, so only the drag itself
        // is measured.
        set ("org_bar1", (float) c.start);
        EXPECT_EQ (bar.getValue(), c.start);
        log.texts.clear();
        HostView host (parameter ("org_bar1"));
        dragThrough (c.offsets);
        EXPECT_EQ (bar.getValue(), c.end);
        EXPECT_EQ ((int) value ("org_bar1"), c.end);
        EXPECT_EQ (log.texts, c.reports) << c.start << " +" << c.offsets.back();
        EXPECT_EQ (host.begins, 1) << "one gesture per drag, even one that changes nothing";
        EXPECT_EQ (host.ends, 1);
    }
}

TEST_F (DrawbarTest, HostChangesRepaintWithoutReporting)
{
    set ("org_bar1", 6.0f);
    EXPECT_EQ (bar.getValue(), 6);
    set ("org_bar1", 2.0f);
    EXPECT_EQ (bar.getValue(), 2);
    // Reports are for moves made by the user; a change coming from the parameter must stay silent.
    EXPECT_TRUE (log.texts.empty());
}

TEST_F (DrawbarTest, HandleSitsAtItsStepAndRodShowsAboveIt)
{
    // Handle top at 4 + v x 18.5; at 8 its bottom is at h - 4 = 196.
    for (const auto v : { 0, 4, 8 })
    {
        set ("org_bar1", (float) v);
        // Painted without a background, so an alpha of 255 proves that the bar itself drew there.
        const auto image = render (bar);
        const auto top = 4.0f + 18.5f * (float) v;
        EXPECT_EQ (image.getPixelAt (14, (int) top + 10).getAlpha(), 255) << v;
        EXPECT_GT (image.getPixelAt (14, (int) top + 10).getRed(), 90) << "the handle has the bar colour";
        // The handle is 44 px tall, so 42 px below its top is still inside.
        EXPECT_EQ (image.getPixelAt (14, (int) top + 42).getAlpha(), 255) << v;
        if (v > 0)
        {
            // For v = 4 the top is at 78, and row 75 shows the rod that has been pulled out.
            EXPECT_TRUE (near (image.getPixelAt (16, (int) top - 3), juce::Colour (0xfff1ece0), 12)) << "rod above the handle";
        }
        else
        {
            EXPECT_EQ (image.getPixelAt (14, 2), juce::Colour (0xff000000)) << "slot, no rod";
        }
    }
    // The loop leaves the bar at 8, its lowest handle position.
    const auto full = render (bar);
    EXPECT_LT (full.getPixelAt (14, 199).getRed(), 60) << "below the handle only its shadow";
}

TEST_F (DrawbarTest, TooShortForItsStepsShowsNoneAndIgnoresDrags)
{
    // At 52 the handle and margins (4 + 44 + 4) use up the whole height and a step would be 0 px;
    // below that it would be negative. A drag must then change nothing.
    for (const auto height : { 52, 40, 0 })
    {
        set ("org_bar1", 3.0f);
        bar.setBounds (0, 0, 28, height);
        log.texts.clear();
        dragThrough ({ 30, 200, -200 });
        EXPECT_EQ (bar.getValue(), 3) << height;
        EXPECT_TRUE (log.texts.empty());
        if (height > 0)
            render (bar); // draws the slot and the handle at the top, no rod
    }
}

TEST_F (DrawbarTest, OnlyThePointerThatPressedMovesIt)
{
    set ("org_bar1", 2.0f);
    HostView host (parameter ("org_bar1"));
    bar.pointerDown (0, { 14.0f, 60.0f });
    bar.pointerDown (1, { 14.0f, 100.0f });   // a second finger
    // 100 px would be more than five steps if this pointer counted.
    bar.pointerDrag (1, { 14.0f, 200.0f });
    EXPECT_EQ (bar.getValue(), 2);
    // Releasing the second finger must not end the drag of the first, which goes on in the next
    // line.
    bar.pointerUp (1);
    bar.pointerDrag (0, { 14.0f, 97.0f });    // 37 px: two steps
    EXPECT_EQ (bar.getValue(), 4);
    bar.pointerUp (0);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
}

TEST_F (DrawbarTest, DestroyedMidDragClosesTheGesture)
{
    // Declared outside the block so that it is still listening when the bar is destroyed.
    HostView host (parameter ("org_bar1"));
    {
        TeskGui::Drawbar doomed (parameter ("org_bar1"), "8'", juce::Colours::white, juce::Colours::black, nullptr);
        doomed.setBounds (0, 0, 28, 200);
        Mouse mouse (doomed);
        mouse.down ({ 14.0f, 40.0f });
        mouse.drag ({ 14.0f, 80.0f });
        // The button is never released, so only the bar's destructor can close the gesture, and it
        // must do so exactly once.
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 0);
    }
    EXPECT_EQ (host.ends, 1);
}
