/*
 * Drives a stepper with simulated drags, wheel moves, clicks and menu answers, and checks that its
 * index, the bound parameter, the text log and the change callback agree. The fixture binds one
 * stepper to "org_lo" before each test, and some tests rebind it or build their own. User input
 * and setIndex write the parameter and report the new index, while a value set on the parameter
 * only updates the stepper. Tests therefore set the start value first and clear the lists where
 * earlier entries would count.
 */
#include "gui/GuiTestSupport.h"

using namespace GuiTest;

namespace
{
// Counts menus instead of showing them.
class CountingStepper final : public TeskGui::Stepper
{
public:
    using TeskGui::Stepper::Stepper;
    // Menu contents and answers are checked without a popup, through buildMenu and
    // menuResultHandler.
    void openMenu (juce::PopupMenu) override { ++menusOpened; }
    int menusOpened = 0;
};

// Passed to bind as the text for an index, so a report reads "Low 5".
juce::String number (int i) { return juce::String (i); }

class StepperTest : public WidgetTest
{
protected:
    StepperTest()
    {
        // The drags below press at (30, 20), which must lie inside these bounds; the display test
        // also relies on this width.
        stepper.setBounds (0, 0, 60, 34);
        stepper.bind (parameter ("org_lo"), number, nullptr);
        stepper.onChange = [this] (int index) { changes.push_back (index); };
    }

    // A vertical drag through each offset (negative is upward), then release.
    void dragThrough (const std::vector<int>& offsets) { Mouse (stepper).dragThrough ({ 30.0f, 20.0f }, offsets); }

    CountingStepper stepper { "Low", 3, log.callback() };
    std::vector<int> changes;
};
} // namespace

TEST_F (StepperTest, DragStepsEveryEightPixels)
{
    struct Case { int start; std::vector<int> offsets; int end; int reports; };
    // Only whole steps of 8 px from the press point count: 30 px gives 3 and the other 6 px do
    // nothing. Going to -16 and back to 0 moves the index from 2 to 4 and back, hence two reports
    // with no net change.
    const Case cases[] = {
        { 2, { -4, -8, -12, -16, -20, -24, -30 }, 5, 3 },  // 30 px up: changes at 8, 16, 24
        { 2, { -30 }, 5, 1 },                              // one jump is one change
        { 2, { -7 }, 2, 0 },
        { 2, { 7 }, 2, 0 },
        { 2, { 8 }, 1, 1 },
        { 2, { -16, 0 }, 2, 2 },                           // back where it started
    };
    for (const auto& c : cases)
    {
        set ("org_lo", (float) c.start);
        log.texts.clear();
        changes.clear();
        // Created after the start value is set, so it sees only the gestures of this drag.
        HostView host (parameter ("org_lo"));
        dragThrough (c.offsets);
        EXPECT_EQ (stepper.getIndex(), c.end);
        EXPECT_EQ ((int) value ("org_lo"), c.end);
        EXPECT_EQ ((int) log.texts.size(), c.reports);
        EXPECT_EQ ((int) changes.size(), c.reports);
        // Each change is one complete gesture.
        EXPECT_EQ (host.begins, c.reports);
        EXPECT_EQ (host.ends, c.reports);
        // Cases without a step leave the log empty, and back() on an empty vector is undefined.
        if (c.reports > 0)
        {
            EXPECT_EQ (log.texts.back(), "Low " + juce::String (c.end));
        }
    }
}

TEST_F (StepperTest, OvershootIsClampedAndForgotten)
{
    // Range -2..2: 5 steps up from 0 stops at 2; everything passed on stays in the range.
    stepper.bind (parameter ("syn_oct1"), number, nullptr);
    set ("syn_oct1", 0.0f);
    Mouse mouse (stepper);
    mouse.down ({ 30.0f, 20.0f });
    // Asks for 1 to 5 in turn; the last three moves stay at the limit 2 and must add neither a
    // report nor a callback.
    for (int dy = 8; dy <= 40; dy += 8)
        mouse.drag ({ 30.0f, 20.0f - (float) dy });
    EXPECT_EQ (stepper.getIndex(), 2);
    EXPECT_EQ (changes, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (log.texts, (std::vector<juce::String> { "Low 1", "Low 2" }));

    // One step back down lowers the index at once.
    mouse.drag ({ 30.0f, 20.0f - 32.0f });
    mouse.up ({ 30.0f, 20.0f - 32.0f });
    // The pointer is still 32 px, or four steps, above the press point. Counting from there would
    // keep the index at 2, so a result of 1 shows that the overshoot was dropped.
    EXPECT_EQ (stepper.getIndex(), 1);
    EXPECT_EQ (value ("syn_oct1"), 1.0f);
    EXPECT_EQ (changes.back(), 1);

    // setIndex far out of range passes the clamped index on.
    changes.clear();
    log.texts.clear();
    stepper.setIndex (-40);
    EXPECT_EQ (changes, (std::vector<int> { -2 }));
    EXPECT_EQ (log.texts, (std::vector<juce::String> { "Low -2" }));
    EXPECT_EQ (value ("syn_oct1"), -2.0f);
}

TEST_F (StepperTest, WheelMovementAccumulatesPastTheThreshold)
{
    struct Case { std::vector<float> deltas; int steps; };
    // One step needs more than 0.07 and at most 0.08 of summed movement. The two 0.3 events give
    // two steps, so a large event counts once and not once per threshold. The last case sums to
    // 0.06 and stays put.
    const Case cases[] = {
        { { 0.05f, 0.05f }, 1 }, { { 0.07f }, 0 }, { { -0.05f, -0.05f }, -1 },
        { { 0.08f }, 1 },        { { 0.3f, 0.3f }, 2 }, { { 0.05f, -0.02f, 0.03f }, 0 },
    };
    for (const auto& c : cases)
    {
        // A new stepper for each case, since unspent movement carries over: the 0.07 left by the
        // second case would swallow most of the third's -0.10 and no step would follow.
        CountingStepper fresh ("Low", 3, log.callback());
        fresh.bind (parameter ("org_lo"), number, nullptr);
        set ("org_lo", 40.0f);
        Mouse mouse (fresh);
        for (auto d : c.deltas)
            mouse.wheel (d);
        EXPECT_EQ (fresh.getIndex(), 40 + c.steps) << c.deltas.size();
    }
}

TEST_F (StepperTest, ClickWithoutMovementOpensTheMenu)
{
    struct Case { const char* what; bool menuEnabled; std::vector<int> drags; bool moved; int menus; };
    // The third case steps at 9 px and returns to the press point, so a release where the press
    // happened is not enough to count as a click.
    const Case cases[] = {
        { "still click", true, {}, false, 1 },
        { "click that moved", true, { 3 }, true, 0 },
        { "drag that stepped and came back", true, { -9, 0 }, true, 0 },
        { "menu disabled", false, {}, false, 0 },
    };
    for (const auto& c : cases)
    {
        stepper.menusOpened = 0;
        stepper.menuEnabled = c.menuEnabled;
        Mouse mouse (stepper);
        mouse.down ({ 30.0f, 20.0f });
        for (auto dy : c.drags)
            mouse.drag ({ 30.0f, 20.0f + (float) dy });
        // Releases where the last drag ended, or at the press point if there was none, so the
        // release itself adds no movement.
        mouse.up ({ 30.0f, 20.0f + (c.drags.empty() ? 0.0f : (float) c.drags.back()) });
        EXPECT_EQ (stepper.menusOpened, c.menus) << c.what;
    }

    // A disabled menu leaves drag and wheel working.
    set ("org_lo", 10.0f);
    // Relies on the table's last row, which left the shared stepper's menu disabled.
    Mouse (stepper).wheel (0.1f);
    EXPECT_EQ (stepper.getIndex(), 11);

    // Never bound to a parameter, so there are no values to offer and a click must open nothing.
    CountingStepper unbound ("Free", 2, nullptr);
    Mouse (unbound).click ({ 5.0f, 5.0f });
    EXPECT_EQ (unbound.menusOpened, 0);
}

TEST (StepperMenu, ColumnsOfTwentyTwoPastTwentyFourValues)
{
    struct Case { int lo, hi; std::vector<int> columns; };
    // 0..23 is 24 values and stays in one column; 0..24 is 25 and splits into 22 and 3. 5..48 is
    // exactly 44, which must not leave an empty third column.
    const Case cases[] = {
        { 0, 63, { 22, 22, 20 } }, { 0, 24, { 22, 3 } }, { 0, 23, { 24 } }, { 5, 48, { 22, 22 } }, { -2, 2, { 5 } },
    };
    for (const auto& c : cases)
    {
        // The start value lo + 1 makes the second item the ticked one.
        juce::AudioParameterInt parameter ("x", "x", c.lo, c.hi, c.lo + 1);
        TeskGui::Stepper stepper ("X", 2, nullptr);
        // The two texts differ in their prefix, so a menu built from the display text would fail.
        stepper.bind (parameter, [] (int i) { return "d" + juce::String (i); }, [] (int i) { return "m" + juce::String (i); });

        std::vector<int> columns { 0 };
        // Ids start at 1 because a popup result of 0 means dismissed; the index is lo + id - 1.
        int expectedId = 1;
        const auto menu = stepper.buildMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            EXPECT_EQ (item.itemID, expectedId);
            EXPECT_EQ (item.text, "m" + juce::String (c.lo + expectedId - 1));
            EXPECT_EQ (item.isTicked, c.lo + expectedId - 1 == c.lo + 1);
            ++expectedId;
            ++columns.back();
            // A break after the final item would append a zero here and fail the comparison.
            if (item.shouldBreakAfter)
                columns.push_back (0);
        }
        EXPECT_EQ (columns, c.columns) << c.lo << ".." << c.hi;
    }
}

TEST_F (StepperTest, MenuAnswersSetTheIndexUnlessTickedDismissedOrLate)
{
    stepper.statusLabel = "Strings Low";
    stepper.bind (parameter ("str_lo"), [] (int i) { return juce::String (i); },
                  [] (int i) { return "Key " + juce::String (i); });
    set ("str_lo", 30.0f);
    // Calling the handler directly stands in for the popup's answer, and it can be called
    // repeatedly.
    auto answer = stepper.menuResultHandler();

    answer (31);                 // item 31 is index 30: the ticked one
    answer (0);                  // dismissed
    EXPECT_TRUE (log.texts.empty());
    answer (41);
    EXPECT_EQ (value ("str_lo"), 40.0f);
    // The report joins statusLabel, not the constructor's "Low", with the menu text of the index.
    EXPECT_EQ (log.texts, (std::vector<juce::String> { "Strings Low Key 40" }));

    // An answer that arrives after the stepper is gone does nothing.
    auto late = std::make_unique<TeskGui::Stepper> ("Late", 3, log.callback());
    late->bind (parameter ("str_lo"), number, nullptr);
    auto lateAnswer = late->menuResultHandler();
    late = nullptr;
    // Item 5 would set index 4, so the value staying at 40 and the log at one entry show that
    // nothing went through.
    lateAnswer (5);
    EXPECT_EQ (value ("str_lo"), 40.0f);
    EXPECT_EQ (log.texts.size(), 1u);
}

TEST_F (StepperTest, FollowsTheParameterSilentlyAndShowsItsText)
{
    set ("org_lo", 48.0f);
    EXPECT_EQ (stepper.getIndex(), 48);
    EXPECT_TRUE (log.texts.empty());

    // The display lights as many cells as the text has characters: "48" in 2 of 3.
    const auto image = render (stepper);
    int litCells[3] {};
    const auto cellW = 54.0f / 3.0f; // inner width of the 58 px display
    for (int y = 16; y < 32; ++y)
        for (int x = 4; x < 56; ++x)
            if (image.getPixelAt (x, y).getRed() > 160 && image.getPixelAt (x, y).getGreen() < 120)
                ++litCells[juce::jlimit (0, 2, (int) (((float) x - 3.0f) / cellW))];
    EXPECT_GT (litCells[0], 5);
    EXPECT_GT (litCells[1], 5);
    EXPECT_EQ (litCells[2], 0);
}
