/*
 * Exercises the effects panel that the main panel opens over itself for one section at a time: its
 * replacement and closing, its controls, its lit column frames and its behaviour when the editor
 * goes away. The tests drive the real editor through openFx, button clicks and processor
 * parameters, then read back child components, painted pixels and the status text. Pressing Close
 * only queues the removal, and a slot change from another thread also arrives later, so those
 * tests must run the pending messages before they check the result. Opening a panel takes effect
 * within the call.
 */
#include "PatchBarSupport.h"

#include "engine/SectionChain.h"
#include "gui/Look.h"
#include "gui/Stepper.h"

#include <thread>

using namespace PatchBarSupport;

namespace
{
// Adds to the editor fixture the helpers that write parameters in plain units and compare lit
// columns both as data and as painted.
struct FxPanelTest : EditorFixture
{
    // Null while no panel is open. The main panel keeps ownership, so the pointer goes stale at
    // the next openFx or once a queued close has run; tests that look past that point hold a
    // SafePointer instead.
    FxPanel* open() { return panel().fxPanel.get(); }

    // Takes the value in the parameter's own range, such as 2 for the third choice, and normalises
    // it because the host-facing setter expects 0 to 1. An unknown id fails the test but returns
    // only from this helper, so the caller carries on.
    void setParameter (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void setSlots (int section, int a, int b, int c)
    {
        setParameter (makeParamId (section, "slot1"), (float) a);
        setParameter (makeParamId (section, "slot2"), (float) b);
        setParameter (makeParamId (section, "slot3"), (float) c);
    }

    // Effect types count from 1 and columns from 0, so type 3 sets element 2. Type 0 must not be
    // passed: the unsigned subtraction would wrap to an index far outside the array.
    static std::array<bool, FxPanel::numColumns> columns (std::initializer_list<int> litTypes)
    {
        std::array<bool, FxPanel::numColumns> lit {};
        for (auto type : litTypes)
            lit[(size_t) type - 1] = true;
        return lit;
    }

    // Whether the frame of a column is drawn in the lit red, probed on its left edge.
    static bool frameLooksLit (const juce::Image& image, int column)
    {
        // Columns repeat every 162 pixels, so column 2 is probed at x = 10 + 324 = 334. Moving or
        // resizing the frames means changing these numbers too.
        const auto pixel = image.getPixelAt (10 + 162 * column, 138);
        // The margin over blue is what rejects bright neutral colours: a grey of 200, 200, 200
        // passes the first test but not the second.
        return pixel.getRed() > 150 && pixel.getRed() > pixel.getBlue() + 80;
    }

    static void expectPaintedLit (FxPanel& fx, const std::array<bool, FxPanel::numColumns>& expected)
    {
        // Painting afresh checks what the user would see, separately from the state that
        // litColumns reports.
        const auto image = fx.createComponentSnapshot (fx.getLocalBounds(), true, 1.0f);
        for (int c = 0; c < FxPanel::numColumns; ++c)
            EXPECT_EQ (frameLooksLit (image, c), expected[(size_t) c]) << "column " << c;
    }
};

TEST_F (FxPanelTest, OpeningAnotherSectionReplacesTheOpenPanel)
{
    EXPECT_EQ (countOf<FxPanel> (panel()), 0);
    panel().openFx (organSection);
    // A SafePointer turns null when its component is deleted, which is how the replacement is
    // detected below.
    const juce::Component::SafePointer<FxPanel> organ (open());
    ASSERT_NE (organ, nullptr);
    EXPECT_EQ (organ->getBounds(), juce::Rectangle<int> (46, 180, 1308, 264));
    // On top of every control of the main panel.
    EXPECT_EQ (panel().getChildren().getLast(), organ.getComponent());

    panel().openFx (stringsSection);
    EXPECT_EQ (countOf<FxPanel> (panel()), 1);
    EXPECT_EQ (organ.getComponent(), nullptr);
    ASSERT_NE (open(), nullptr);
    EXPECT_EQ (open()->getSection(), stringsSection);

    // The same section again builds a new panel as well.
    const juce::Component::SafePointer<FxPanel> strings (open());
    panel().openFx (stringsSection);
    EXPECT_EQ (strings.getComponent(), nullptr);
    EXPECT_EQ (countOf<FxPanel> (panel()), 1);
}

TEST_F (FxPanelTest, ControlsAreBoundToTheSectionsOwnParameters)
{
    for (int section = 0; section < 3; ++section)
    {
        panel().openFx (section);
        // Valid for this pass only, since the next openFx destroys the panel it refers to.
        auto& fx = *open();

        struct Case { const char* label; const char* suffix; juce::Rectangle<int> bounds; };
        const Case knobs[] = {
            { "Balance", "rotbal", { 13, 96, 50, 58 } },    { "Singers", "vxsing", { 337, 96, 50, 58 } },
            { "Feedback", "phfb", { 599, 96, 50, 58 } },    { "Auto-pan", "trpan", { 923, 96, 50, 58 } },
            { "Tone", "drvtone", { 1035, 96, 50, 58 } },    { "Treble", "amptreb", { 1147, 162, 50, 58 } },
            { "Level", "amplevel", { 1197, 162, 50, 58 } },
        };
        for (const auto& c : knobs)
        {
            TeskGui::Knob* knob = nullptr;
            // The search goes by parameter id, not label, so a knob bound to another section's
            // parameter is not found and fails the assertion below.
            for (auto* child : fx.getChildren())
                if (auto* k = dynamic_cast<TeskGui::Knob*> (child); k != nullptr && k->getParamId() == makeParamId (section, c.suffix))
                    knob = k;
            ASSERT_NE (knob, nullptr) << section << c.suffix;
            EXPECT_EQ (knob->label, c.label);
            EXPECT_EQ (knob->getBounds(), c.bounds) << c.suffix;
            EXPECT_TRUE (knob->hasAttachment()) << c.suffix;
        }

        int radios = 0;
        for (auto* child : fx.getChildren())
            if (auto* radio = dynamic_cast<TeskGui::Radio*> (child))
            {
                ++radios;
                // Only the radio with four lamps has its position checked; the others are just
                // counted.
                if (radio->getNumLamps() == 4)
                {
                    EXPECT_EQ (radio->getBounds(), juce::Rectangle<int> (1147, 50, 150, 44));
                }
            }
        EXPECT_EQ (radios, 3);

        auto* close = findNamed<TeskGui::Lamp> (fx, "Close");
        ASSERT_NE (close, nullptr);
        EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (1218, 8, 80, 28));
    }
}

TEST_F (FxPanelTest, ColumnsLightForTheEffectsInTheSectionsSlots)
{
    setSlots (stringsSection, EffectType::drive, EffectType::rotary, EffectType::none);
    // The organ gets effects that the strings lack, so a panel reading the wrong section's slots
    // would light the wrong columns.
    setSlots (organSection, EffectType::amp, EffectType::amp, EffectType::phaser);
    panel().openFx (stringsSection);
    auto& fx = *open();

    const auto driveAndRotary = columns ({ EffectType::drive, EffectType::rotary });
    EXPECT_EQ (fx.litColumns(), driveAndRotary);
    expectPaintedLit (fx, driveAndRotary);

    // The main panel (or the randomiser) moves a slot on the message thread.
    setParameter (makeParamId (stringsSection, "slot3"), (float) EffectType::chorus);
    // No messages are run first: a change made on the message thread has to show as soon as the
    // setter returns.
    EXPECT_EQ (fx.litColumns(), columns ({ EffectType::drive, EffectType::rotary, EffectType::chorus }));

    // A host moves one from its own thread: the frames follow once the message thread runs.
    std::thread host ([this] {
        auto* slot = processor.parameters.getParameter (makeParamId (stringsSection, "slot1"));
        slot->setValueNotifyingHost (slot->convertTo0to1 ((float) EffectType::phaser));
    });
    // Joining before the messages run ensures the host's change has been made, so the check does
    // not depend on timing.
    host.join();
    runPendingMessages();
    // Slot 1 held drive until now, so its column has to go dark as the phaser's lights.
    const auto afterHost = columns ({ EffectType::phaser, EffectType::rotary, EffectType::chorus });
    EXPECT_EQ (fx.litColumns(), afterHost);
    expectPaintedLit (fx, afterHost);

    // A patch load replaces every slot at once.
    processor.storeCurrentPatch ("With drive");
    // Emptying the slots after storing makes sure that the columns seen after the load come from
    // the patch, not from leftover values.
    setSlots (stringsSection, EffectType::none, EffectType::none, EffectType::none);
    EXPECT_EQ (fx.litColumns(), columns ({}));
    expectPaintedLit (fx, columns ({}));
    processor.selectPatch (processor.patchList().current);
    runPendingMessages();
    EXPECT_EQ (fx.litColumns(), afterHost);
}

TEST_F (FxPanelTest, FastAllSwitchesTheOneGlobalRotarySpeed)
{
    for (int section = 0; section < 3; ++section)
    {
        // The parameter is shared by all sections, so the previous pass leaves it at 1; without
        // this reset the lamp would start lit.
        setParameter ("mst_rotfast", 0.0f);
        panel().openFx (section);
        auto* fast = findNamed<TeskGui::Lamp> (*open(), "Fast (all)");
        ASSERT_NE (fast, nullptr);
        EXPECT_FALSE (fast->lit);

        click (fast);
        EXPECT_EQ (processor.parameterValue ("mst_rotfast"), 1.0f) << section;
        EXPECT_TRUE (fast->lit);
        EXPECT_EQ (panel().displayText, "Fast (all) ON");
    }
}

TEST_F (FxPanelTest, CabinetStepperShowsShortNamesAndOffersLongOnes)
{
    setParameter (makeParamId (synthSection, "ampcab"), 1.0f);
    panel().openFx (synthSection);

    TeskGui::Stepper* cabinet = nullptr;
    for (auto* child : open()->getChildren())
        if (auto* s = dynamic_cast<TeskGui::Stepper*> (child))
            cabinet = s;
    ASSERT_NE (cabinet, nullptr);
    EXPECT_EQ (cabinet->getLabel(), "Cabinet");
    EXPECT_EQ (cabinet->getBounds(), juce::Rectangle<int> (1248, 172, 50, 36));
    EXPECT_EQ (cabinet->getIndex(), 1);

    // The display is compared with a stepper that can only ever show "4X12".
    TeskGui::Stepper reference ("Cabinet", 4, {});
    // Bound to the same parameter so that everything except the name function matches the real
    // stepper.
    reference.bind (*processor.parameters.getParameter (makeParamId (synthSection, "ampcab")),
                    [] (int) { return juce::String ("4X12"); }, {});
    // The equal size is needed because the loop below reads both images at the same coordinates.
    reference.setBounds (cabinet->getLocalBounds());
    const auto shown = cabinet->createComponentSnapshot (cabinet->getLocalBounds(), true, 1.0f);
    const auto expected = reference.createComponentSnapshot (reference.getLocalBounds(), true, 1.0f);
    int differing = 0;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
    // Counting first gives one failure with the number of wrong pixels, not one failure per pixel.
    EXPECT_EQ (differing, 0);

    std::vector<juce::String> texts;
    const auto menu = cabinet->buildMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.push_back (it.getItem().text);
    EXPECT_EQ (texts, (std::vector<juce::String> { "1x12 Open", "4x12 Closed", "Direct" }));

    cabinet->setIndex (2);
    EXPECT_EQ (processor.parameterValue (makeParamId (synthSection, "ampcab")), 2.0f);
    EXPECT_EQ (panel().displayText, "Cabinet Direct");
}

TEST_F (FxPanelTest, CloseRemovesThePanelAfterTheClickAndFxOpensAFreshOne)
{
    panel().openFx (organSection);
    const juce::Component::SafePointer<FxPanel> first (open());
    auto* close = findNamed<TeskGui::Lamp> (*first, "Close");
    ASSERT_NE (close, nullptr);

    // The click itself never deletes the panel whose button it is.
    close->onClick();
    EXPECT_NE (first.getComponent(), nullptr);
    // The queued close is carried out here, once the button's handler has returned.
    runPendingMessages();
    EXPECT_EQ (first.getComponent(), nullptr);
    EXPECT_EQ (open(), nullptr);
    EXPECT_EQ (countOf<FxPanel> (panel()), 0);

    panel().openFx (organSection);
    ASSERT_NE (open(), nullptr);
    EXPECT_EQ (countOf<FxPanel> (panel()), 1);
}

TEST_F (FxPanelTest, ALateCloseLeavesAPanelOpenedSinceAlone)
{
    panel().openFx (organSection);
    findNamed<TeskGui::Lamp> (*open(), "Close")->onClick();
    // The first press has deleted nothing yet, so open() still finds the same panel and a second
    // close is queued.
    findNamed<TeskGui::Lamp> (*open(), "Close")->onClick();

    panel().openFx (synthSection);
    const juce::Component::SafePointer<FxPanel> newer (open());
    // Both closes run now, after their panel has already been replaced; neither may take the newer
    // one with it.
    runPendingMessages();
    ASSERT_NE (newer.getComponent(), nullptr);
    EXPECT_EQ (open(), newer.getComponent());
    EXPECT_EQ (open()->getSection(), synthSection);
}

TEST_F (FxPanelTest, ClosingTheEditorWithAPanelOpenOrItsClosePendingIsClean)
{
    struct Case { const char* what; bool pressClose; };
    for (const Case c : { Case { "panel open", false }, Case { "close pending", true } })
    {
        // The first pass ends with the editor closed, so the second needs a new one on the same
        // processor.
        if (editor == nullptr)
            editor = std::make_unique<TeskEditor> (processor);
        panel().openFx (stringsSection);
        if (c.pressClose)
            findNamed<TeskGui::Lamp> (*open(), "Close")->onClick();
        closeEditor();
        // With the close pending, its message is delivered only after the editor and panel are
        // gone.
        runPendingMessages();
        // There is no value to compare here; getting this far without a crash is the result.
        SUCCEED() << c.what;
    }

    // The processor carries on as before.
    editor = std::make_unique<TeskEditor> (processor);
    panel().openFx (synthSection);
    EXPECT_NE (open(), nullptr);
}
} // namespace

namespace
{
TEST_F (FxPanelTest, EachFxButtonOpensItsSectionsPanel)
{
    std::vector<TeskGui::Lamp*> fxButtons;
    for (auto* child : panel().getChildren())
        if (auto* button = dynamic_cast<TeskGui::Lamp*> (child); button != nullptr && button->getName() == "FX")
            fxButtons.push_back (button);
    // Must hold before the loop below indexes the buttons by section.
    ASSERT_EQ (fxButtons.size(), 3u);

    // Left to right in the mixer: organ, strings, synth.
    std::sort (fxButtons.begin(), fxButtons.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });
    for (int section = 0; section < 3; ++section)
    {
        // The previous panel is left open on purpose, so each click also has to replace it.
        click (fxButtons[(size_t) section]);
        ASSERT_NE (open(), nullptr);
        EXPECT_EQ (open()->getSection(), section);
        EXPECT_EQ (countOf<FxPanel> (panel()), 1);
    }
}
} // namespace
