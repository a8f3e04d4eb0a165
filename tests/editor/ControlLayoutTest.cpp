/*
 * Checks the main panel against a table of kinds, captions, bounds and parameters, then tests how
 * its controls behave. The tests share a fixture that gives them the processor, the editor and the
 * panel. They find a control by its place among the panel's children, by caption, or by a point
 * inside it. The usual round is to set a parameter by id, work the widget with simulated mouse
 * input or its own handler, and read back the parameter, the widget or the status text. The
 * table's order matters: the keyboard is child 0, so row i describes child i + 1, and the drawbar
 * colour test counts on the same offset.
 */
#include "editor/ControlLayout.h"
#include "editor/DrawbarRail.h"
#include "editor/EditButtons.h"
#include "editor/FxPanel.h"
#include "editor/LfoLamp.h"
#include "editor/LayoutTestSupport.h"
#include "editor/EditorTestSupport.h"

#include "gui/Keyboard.h"

namespace
{
// The first cast that matches decides the name, so a type derived from another one asked about
// here has to come before its base. A component that matches none of them is "other", which the
// table test accepts only after the last table row.
juce::String kindOf (juce::Component& c)
{
    if (dynamic_cast<TeskGui::Knob*> (&c)) return "knob";
    if (dynamic_cast<TeskGui::Fader*> (&c)) return "fader";
    if (dynamic_cast<TeskGui::Toggle*> (&c)) return "toggle";
    if (dynamic_cast<TeskGui::Radio*> (&c)) return "radio";
    if (dynamic_cast<TeskGui::Stepper*> (&c)) return "stepper";
    if (dynamic_cast<TeskGui::Drawbar*> (&c)) return "drawbar";
    if (dynamic_cast<DrawbarRail*> (&c)) return "rail";
    if (dynamic_cast<EditButtons*> (&c)) return "edit";
    if (dynamic_cast<LfoLamp*> (&c)) return "lfo";
    if (dynamic_cast<TeskGui::Lamp*> (&c)) return "lamp";
    return "other";
}

// One row of the table. The bounds are in the panel's coordinates, since they are compared with
// the child's own getBounds().
struct Expected
{
    // Has to be one of the strings kindOf returns, or the row can never match.
    const char* kind;
    // Compared exactly with what captionOf gives, capitals included. For a radio that is its
    // choices in order, joined by bars, as in "Saw|Pulse|Mix".
    const char* caption;
    juce::Rectangle<int> bounds;
    const char* parameter; // empty for controls that edit no parameter
};

// The choices of the radio that edits str_voicing, in the joined form the caption column uses.
const char* const voicing = "Violin|Viola|Cello|Full|Choir";

// The panel's controls in creation order, as the layout tables give them (knob extents from
// their size class, the route strips from the resulting-bounds table).
const Expected panelTable[] = {
    { "drawbar", "16'",   { 62, 142, 28, 200 },  "org_bar1" },
    { "drawbar", "5 1/3", { 96, 142, 28, 200 },  "org_bar2" },
    { "drawbar", "8'",    { 130, 142, 28, 200 }, "org_bar3" },
    { "drawbar", "4'",    { 164, 142, 28, 200 }, "org_bar4" },
    { "drawbar", "2 2/3", { 198, 142, 28, 200 }, "org_bar5" },
    { "drawbar", "2'",    { 232, 142, 28, 200 }, "org_bar6" },
    { "drawbar", "1 3/5", { 266, 142, 28, 200 }, "org_bar7" },
    { "drawbar", "1 1/3", { 300, 142, 28, 200 }, "org_bar8" },
    { "drawbar", "1'",    { 334, 142, 28, 200 }, "org_bar9" },
    { "rail",    "",      { 52, 136, 328, 24 },  "" },
    { "toggle",  "Perc",  { 60, 364, 76, 34 },   "org_perc" },
    { "toggle",  "3rd",   { 138, 364, 76, 34 },  "org_perc3" },
    { "toggle",  "Soft",  { 216, 364, 76, 34 },  "org_percsoft" },
    { "toggle",  "Fast",  { 294, 364, 76, 34 },  "org_percfast" },
    { "knob",    "Click", { 58, 420, 50, 58 },   "org_click" },
    { "knob",    "Leakage", { 110, 420, 50, 58 }, "org_leak" },
    { "stepper", "Vib / Ch", { 166, 420, 66, 50 }, "org_scanner" },
    { "toggle",  "Rotary Fast", { 244, 424, 126, 40 }, "mst_rotfast" },

    { "fader",   "16'",     { 410, 140, 40, 150 }, "str_f16" },
    { "fader",   "8'",      { 452, 140, 40, 150 }, "str_f8" },
    { "fader",   "4'",      { 494, 140, 40, 150 }, "str_f4" },
    { "fader",   "Brill",   { 548, 140, 40, 150 }, "str_brill" },
    { "fader",   "Cresc",   { 590, 140, 40, 150 }, "str_cresc" },
    { "fader",   "Rel",     { 632, 140, 40, 150 }, "str_release" },
    { "radio",   voicing,   { 406, 316, 268, 40 }, "str_voicing" },
    { "radio",   "Saw|Pulse|Mix", { 406, 378, 170, 36 }, "str_wave" },
    { "toggle",  "Free",    { 584, 378, 88, 36 },  "str_free" },
    { "knob",    "PW",      { 404, 438, 38, 44 },  "str_pw" },
    { "knob",    "Detune",  { 442, 438, 38, 44 },  "str_detune" },
    { "knob",    "Vowel",   { 486, 434, 50, 58 },  "str_vowel" },
    { "knob",    "Breath",  { 534, 434, 50, 58 },  "str_breath" },
    { "fader",   "Formant", { 584, 440, 90, 50 },  "str_formant" },

    { "stepper", "Octave",  { 708, 172, 70, 34 },  "syn_oct1" },
    { "stepper", "Wave",    { 708, 136, 70, 36 },  "syn_w1" },
    { "knob",    "Width",   { 784, 140, 50, 58 },  "syn_width" },
    { "knob",    "Move",    { 836, 140, 50, 58 },  "syn_move" },
    { "stepper", "Octave",  { 906, 172, 70, 34 },  "syn_oct2" },
    { "stepper", "Wave",    { 906, 136, 70, 36 },  "syn_w2" },
    { "knob",    "PD/PW",   { 978, 134, 38, 44 },  "syn_pd" },
    { "knob",    "Coarse",  { 1014, 134, 38, 44 }, "syn_coarse" },
    { "knob",    "Fine",    { 1050, 134, 38, 44 }, "syn_fine" },
    { "toggle",  "Sync",    { 980, 180, 104, 24 }, "syn_sync" },
    { "knob",    "Sweep",   { 1088, 134, 38, 44 }, "syn_sweep" },
    { "fader",   "A",       { 1126, 132, 18, 72 }, "syn_swa" },
    { "fader",   "D",       { 1144, 132, 18, 72 }, "syn_swd" },
    { "knob",    "Osc 1",   { 706, 222, 50, 58 },  "syn_m1" },
    { "knob",    "Osc 2",   { 754, 222, 50, 58 },  "syn_m2" },
    { "knob",    "Sub",     { 802, 222, 50, 58 },  "syn_sub" },
    { "knob",    "Noise",   { 850, 222, 50, 58 },  "syn_noise" },
    { "knob",    "Ring",    { 898, 222, 50, 58 },  "syn_ring" },
    { "knob",    "Vib Rate", { 960, 222, 50, 58 }, "syn_lforate" },
    { "knob",    "Vibrato", { 1010, 222, 50, 58 }, "syn_lfopitch" },
    { "knob",    "Glide",   { 1060, 222, 50, 58 }, "syn_glide" },
    { "knob",    "Spread",  { 1110, 222, 50, 58 }, "syn_spread" },

    { "edit",    "",        { 1010, 280, 104, 22 }, "" },
    { "knob",    "Cutoff",  { 840, 304, 76, 86 },  "syn_cutoff" },
    { "knob",    "Res",     { 922, 314, 50, 58 },  "syn_res" },
    { "knob",    "Drive",   { 968, 314, 50, 58 },  "syn_fdrive" },
    { "knob",    "Key",     { 1014, 314, 50, 58 }, "syn_key" },
    { "knob",    "Env",     { 1060, 314, 50, 58 }, "syn_fenv" },
    { "knob",    "Vel",     { 1106, 314, 50, 58 }, "syn_fvel" },
    { "radio",   "LP24|LP12|BP|HP|Notch|Vowel", { 706, 306, 126, 70 }, "syn_ftype" },
    { "toggle",  "Link",    { 1118, 280, 40, 22 }, "org_flink" },

    { "fader",   "A",       { 708, 420, 30, 76 },  "syn_fa" },
    { "fader",   "D",       { 738, 420, 30, 76 },  "syn_fd" },
    { "fader",   "S",       { 768, 420, 30, 76 },  "syn_fs" },
    { "fader",   "R",       { 798, 420, 30, 76 },  "syn_fr" },
    { "fader",   "A",       { 1000, 420, 30, 76 }, "syn_a" },
    { "fader",   "D",       { 1030, 420, 30, 76 }, "syn_d" },
    { "fader",   "S",       { 1060, 420, 30, 76 }, "syn_s" },
    { "fader",   "R",       { 1090, 420, 30, 76 }, "syn_r" },
    { "knob",    "Vel",     { 1122, 440, 38, 44 }, "syn_vel" },
    { "knob",    "LFO Rate", { 840, 430, 50, 58 }, "syn_flforate" },
    { "lfo",     "",        { 846, 417, 46, 12 },  "" },
    { "knob",    "LFO Depth", { 890, 430, 50, 58 }, "syn_flfodep" },
    { "stepper", "Shape",   { 942, 438, 52, 36 },  "syn_flfoshape" },

    { "knob",    "Echo",    { 1180, 120, 50, 58 }, "mst_echo" },
    { "knob",    "Repeats", { 1232, 120, 50, 58 }, "mst_echofb" },
    { "stepper", "Echo Time", { 1288, 124, 56, 36 }, "mst_echotime" },
    { "knob",    "Reverb",  { 1180, 182, 50, 58 }, "mst_reverb" },
    { "knob",    "Size",    { 1232, 182, 50, 58 }, "mst_revsize" },
    { "knob",    "Pan",     { 1183, 278, 38, 44 }, "org_pan" },
    { "fader",   "Level",   { 1180, 324, 44, 128 }, "org_level" },
    { "lamp",    "FX",      { 1180, 458, 44, 28 }, "" },
    { "knob",    "Pan",     { 1229, 278, 38, 44 }, "str_pan" },
    { "fader",   "Level",   { 1226, 324, 44, 128 }, "str_level" },
    { "lamp",    "FX",      { 1226, 458, 44, 28 }, "" },
    { "knob",    "Pan",     { 1275, 278, 38, 44 }, "syn_pan" },
    { "fader",   "Level",   { 1272, 324, 44, 128 }, "syn_level" },
    { "lamp",    "FX",      { 1272, 458, 44, 28 }, "" },
    { "knob",    "Volume",  { 1178, 506, 76, 86 }, "mst_volume" },
    { "lamp",    "Panic",   { 1262, 540, 84, 32 }, "" },

    { "toggle",  "On",      { 60, 512, 40, 32 },   "org_on" },
    { "stepper", "Filter",  { 104, 510, 64, 36 },  "org_fmode" },
    { "stepper", "Slot 1",  { 172, 510, 64, 36 },  "org_slot1" },
    { "stepper", "Slot 2",  { 240, 510, 64, 36 },  "org_slot2" },
    { "stepper", "Slot 3",  { 308, 510, 64, 36 },  "org_slot3" },
    { "stepper", "Low",     { 60, 556, 50, 36 },   "org_lo" },
    { "stepper", "High",    { 114, 556, 50, 36 },  "org_hi" },
    { "knob",    "Echo",    { 170, 552, 38, 44 },  "org_echo" },
    { "knob",    "Reverb",  { 212, 552, 38, 44 },  "org_reverb" },

    { "toggle",  "On",      { 408, 512, 40, 32 },  "str_on" },
    { "stepper", "Filter",  { 452, 510, 52, 36 },  "str_fmode" },
    { "stepper", "Slot 1",  { 508, 510, 52, 36 },  "str_slot1" },
    { "stepper", "Slot 2",  { 564, 510, 52, 36 },  "str_slot2" },
    { "stepper", "Slot 3",  { 620, 510, 52, 36 },  "str_slot3" },
    { "stepper", "Low",     { 408, 556, 42, 36 },  "str_lo" },
    { "stepper", "High",    { 454, 556, 42, 36 },  "str_hi" },
    { "knob",    "Echo",    { 502, 552, 38, 44 },  "str_echo" },
    { "knob",    "Reverb",  { 544, 552, 38, 44 },  "str_reverb" },

    { "toggle",  "On",      { 708, 512, 40, 32 },  "syn_on" },
    { "stepper", "Filter",  { 752, 510, 96, 36 },  "syn_fmode" },
    { "stepper", "Slot 1",  { 852, 510, 96, 36 },  "syn_slot1" },
    { "stepper", "Slot 2",  { 952, 510, 96, 36 },  "syn_slot2" },
    { "stepper", "Slot 3",  { 1052, 510, 96, 36 }, "syn_slot3" },
    { "stepper", "Low",     { 708, 556, 50, 36 },  "syn_lo" },
    { "stepper", "High",    { 762, 556, 50, 36 },  "syn_hi" },
    { "knob",    "Echo",    { 818, 552, 38, 44 },  "syn_echo" },
    { "knob",    "Reverb",  { 860, 552, 38, 44 },  "syn_reverb" },
};
} // namespace

using ControlLayoutTest = PanelFixture;

// Walks table and children in step, so the table fixes creation order as well as position. A
// control added or removed in the middle shifts the rows after it, and they fail too; its row
// belongs at the same place in the table.
TEST_F (ControlLayoutTest, ChildrenFollowTheLayoutTablesBetweenKeyboardAndPatchBar)
{
    const auto& children = panel().getChildren();
    // Strictly greater, because the keyboard takes index 0: with N rows the last one reads
    // children[N], which exists only if there are at least N + 1 children. It is an ASSERT so that
    // the loop below cannot index past the end.
    ASSERT_GT (children.size(), (int) std::size (panelTable));
    EXPECT_NE (dynamic_cast<TeskGui::Keyboard*> (children[0]), nullptr) << "the keyboard is the first child";

    for (size_t i = 0; i < std::size (panelTable); ++i)
    {
        const auto& want = panelTable[i];
        auto& child = *children[(int) i + 1];
        SCOPED_TRACE ("row " + std::to_string (i) + " " + want.caption + " " + want.parameter);

        EXPECT_EQ (kindOf (child), want.kind);
        EXPECT_EQ (captionOf (child), juce::String (want.caption));
        EXPECT_EQ (child.getBounds(), want.bounds);

        // poke works the control and returns the ids of the parameters that changed. Its flag must
        // be passed but plays no part in this test; the set alone is compared.
        bool isParameterControl = false;
        const auto touched = poke (processor, child, isParameterControl);
        // A row with no parameter, such as the rail, the edit buttons or a lamp, must change
        // nothing at all. Any other row must change its own parameter and no second one, which is
        // why whole sets are compared.
        if (juce::String (want.parameter).isEmpty())
            EXPECT_TRUE (touched.empty());
        else
            EXPECT_EQ (touched, std::set<juce::String> { want.parameter });
    }

    // Everything after the tables belongs to the patch bar, which is made last.
    for (int i = (int) std::size (panelTable) + 1; i < children.size(); ++i)
    {
        // Rows end at child N, so the patch bar begins at N + 1. A knob, fader or stepper created
        // after the tables without a row of its own is caught here, because its kind is neither of
        // the two allowed.
        const auto kind = kindOf (*children[i]);
        EXPECT_TRUE (kind == "lamp" || kind == "other") << "child " << i << " is a " << kind;
    }
}

// Works the panel in each state that swaps controls, collects which controls touch which
// parameter, then compares the counts with the full list of parameter definitions. Starting from
// the definitions means that a new parameter without a control fails with a count of 0, unless it
// is listed below with a reason.
TEST_F (ControlLayoutTest, EveryParameterHasExactlyOneControlButTheListedOnes)
{
    // Parameters the panel and the effects panels give no control of their own, and why.
    std::map<juce::String, juce::String> noControl;
    // Adds one id for each of the three sections.
    for (int s = 0; s < 3; ++s)
        noControl[makeParamId (s, "flfosync")] = "switched by a click on the filter LFO lamp, which holds no attachment";
    noControl["syn_flink"] = "the synth's own filter is the one the others link to";
    noControl["mst_patch"] = "a patch's level trim, set by patches only";

    // Parameters that more than one control edits by design, with how many.
    std::map<juce::String, size_t> shared;
    shared["mst_rotfast"] = 4; // "Rotary Fast" here and "Fast (all)" on each section's effects panel

    // A control is known by the effects panel it sits on (0 for the main panel) and its address:
    // each effects panel is deleted before the next opens, so addresses come round again.
    int fxPanelsOpened = 0;
    // A set, because the main panel is walked six times (three sections, each free and synced) and
    // a control met again must still count once.
    std::map<juce::String, std::set<std::pair<int, juce::Component*>>> controlsOf;
    // The lambda is handed to itself as `self` so that it can recurse. The return type is written
    // out because a recursive call cannot use a type that is still being deduced.
    const auto walk = [&] (juce::Component& parent, const auto& self) -> void
    {
        for (auto* child : parent.getChildren())
        {
            // Hidden controls do not count in the present state; they are recorded only in a walk
            // that finds them visible.
            if (! child->isVisible())
                continue;
            bool isParameterControl = false;
            const auto touched = poke (processor, *child, isParameterControl);
            if (! isParameterControl)
            {
                // Only an effects panel is entered. The children of any other component that is
                // not a parameter control are passed over, so a control nested in one would not be
                // counted.
                if (dynamic_cast<FxPanel*> (child) != nullptr)
                    self (*child, self);
                continue;
            }
            // One control, one parameter. The ids are recorded even when this fails, so the counts
            // at the end still reflect what was touched.
            EXPECT_EQ (touched.size(), 1u) << captionOf (*child) << " at " << child->getBounds().toString();
            for (auto& id : touched)
                controlsOf[id].insert ({ fxPanelsOpened, child });
        }
    };

    for (int section = 0; section < 3; ++section)
    {
        // Each pick makes the type radio and the Link toggle again; pick once per section.
        childrenOfType<EditButtons>().front()->lamps[section]->onClick();
        // Some controls change with the sync state: the LFO rate knob, for one, is labelled "LFO
        // Div" when synced. A parameter reachable in only one of the two states would be missed by
        // a single walk.
        for (int synced = 0; synced < 2; ++synced)
        {
            set (makeParamId (section, "flfosync"), (float) synced);
            // The refresh has to come between the change and the walk, which reads visibility and
            // behaviour from the controls as they stand.
            panel().refreshControls();
            // The main panel must be recorded under key 0 however many effects panels have been
            // opened. By the third section the counter is 2, and without this swap a page knob
            // already stored as {0, address} would be stored again as {2, address} and counted
            // twice. The counter is put back after the walk.
            const int opened = std::exchange (fxPanelsOpened, 0);
            walk (panel(), walk);
            fxPanelsOpened = opened;
        }

        // The section's effects panel, opened by its "FX" button.
        withCaption<TeskGui::Lamp> ("FX", section)->onClick();
        // An ASSERT, since the panel is dereferenced just below.
        ASSERT_NE (panel().fxPanel, nullptr);
        // Raised before the walk, so the three effects panels get the keys 1, 2 and 3 and never
        // share 0 with the main panel.
        ++fxPanelsOpened;
        walk (*panel().fxPanel, walk);
        // Deletes the panel only after its walk. From here on its children's addresses in
        // controlsOf dangle: they may be compared and counted but not dereferenced.
        panel().fxPanel.reset();
    }

    for (auto& definition : parameterDefinitions())
    {
        const auto exception = noControl.find (definition.id);
        const auto found = controlsOf.find (definition.id);
        // A parameter that no control touched has no entry in the map, which means a count of 0.
        const size_t count = found == controlsOf.end() ? 0 : found->second.size();
        // The exception list is held to as well: if a listed parameter gains a control, this fails
        // and the entry has to go.
        if (exception != noControl.end())
            EXPECT_EQ (count, 0u) << definition.id << " is listed as having no control (" << exception->second << ")";
        else if (shared.count (definition.id) > 0)
            EXPECT_EQ (count, shared[definition.id]) << definition.id;
        else
            EXPECT_EQ (count, 1u) << definition.id;
    }
}

// The rail is created after the drawbars and so lies in front of them, yet it has to let the mouse
// through to the bar beneath.
TEST_F (ControlLayoutTest, ClickUnderTheRailStillMovesTheDrawbar)
{
    auto* bar = withCaption<TeskGui::Drawbar> ("4'");
    ASSERT_NE (bar, nullptr);
    ASSERT_EQ (bar->getValue(), 0);

    // The rail covers the bar's top 18 px: (panel y 142 .. 159).
    for (int y : { 143, 150, 159 })
    {
        // 14 px is the middle of a bar 28 px wide. The three heights are near the top of the
        // covered strip, inside it, and on its last row.
        const juce::Point<int> point (bar->getX() + 14, y);
        auto* hit = Mouse::panelChildAt (panel(), point);
        ASSERT_EQ (hit, bar) << "y " << y;

        // The drag of the round before left the bar at 2, so each round starts again from 0.
        set ("org_bar4", 0.0f);
        const auto local = bar->getLocalPoint (&panel(), point).toFloat();
        // The points are in the bar's own coordinates. 40 px downward must give 2 from all three
        // heights, so the value follows the distance dragged and not where the press landed.
        Mouse::drag (*hit, local, local + juce::Point<float> (0.0f, 40.0f));
        EXPECT_EQ (bar->getValue(), 2) << "y " << y;
        EXPECT_EQ (index ("org_bar4"), 2);
    }
}

// These knobs are 50 px wide but set 48 px apart, so neighbours share two columns. JUCE puts a
// later child in front, which gives the shared columns to the knob on the right.
TEST_F (ControlLayoutTest, MixerRowOverlapBelongsToTheRightHandKnob)
{
    const char* const row[] = { "Osc 1", "Osc 2", "Sub", "Noise", "Ring" };
    for (int i = 0; i + 1 < 5; ++i)
    {
        auto* left = withCaption<TeskGui::Knob> (row[i]);
        auto* right = withCaption<TeskGui::Knob> (row[i + 1]);
        ASSERT_EQ (left->getRight() - right->getX(), 2);

        // For "Osc 1" (706 to 755) and "Osc 2" (from 754) this tries x 754 and 755. The check
        // after the loop tries 753, which must still reach the left knob. The height, 240, lies
        // inside the row, which runs from 222 to 279.
        for (int x = right->getX(); x < left->getRight(); ++x)
            EXPECT_EQ (Mouse::panelChildAt (panel(), { x, 240 }), right) << row[i + 1] << " x " << x;
        EXPECT_EQ (Mouse::panelChildAt (panel(), { right->getX() - 1, 240 }), left);
    }
}

// For these two steppers the index is the MIDI note number itself, so index 36 reads "C1" and
// index 59 reads "B2".
TEST_F (ControlLayoutTest, OrganKeyRangeSteppers)
{
    auto* low = stepperAt (60, 570);
    auto* high = stepperAt (114, 570);
    ASSERT_NE (low, nullptr);
    ASSERT_NE (high, nullptr);
    EXPECT_EQ (low->getLabel(), "Low");
    EXPECT_EQ (high->getLabel(), "High");

    // `shown` is the index expected before any input, so the cases also rely on the default key
    // range. The sign of `wheel` gives the direction of the single step, and `id` appears only in
    // failure messages.
    struct Case { TeskGui::Stepper* stepper; const char* id; int shown; const char* text; float wheel; const char* status; };
    const Case cases[] = {
        { low, "org_lo", 36, "C1", 0.1f, "Organ Low C#1" },
        { high, "org_hi", 59, "B2", -0.1f, "Organ High A#2" },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (c.stepper->getIndex(), c.shown);
        EXPECT_EQ (ControlLayout::noteName (c.stepper->getIndex()), c.text);
        EXPECT_FALSE (c.stepper->menuEnabled) << "a click opens no menu";

        Mouse::wheel (*c.stepper, c.wheel);
        // The status text carries the section's name, the label and the new note: one step up from
        // 36 is 37, "Organ Low C#1".
        EXPECT_EQ (status(), c.status);
        EXPECT_EQ (c.stepper->getIndex(), c.shown + (c.wheel > 0 ? 1 : -1));

        // Drag still steps: 16 px upward is two steps up.
        Mouse::drag (*c.stepper, { 20.0f, 30.0f }, { 20.0f, 14.0f });
        // Counted from the starting index, with the wheel step included. Low goes 36, 37, 39,
        // which is 3 up; High goes 59, 58, 60, which is 1 up.
        EXPECT_EQ (c.stepper->getIndex(), c.shown + (c.wheel > 0 ? 3 : 1)) << c.id;
    }
}

// The octave is note / 12 - 2. Note 60 gives 5 - 2, hence C3; note 127 gives 10 - 2 with remainder
// 7, hence G8. Numbers outside 0 to 127 give an empty text.
TEST_F (ControlLayoutTest, NoteNames)
{
    struct Case { int note; const char* name; };
    for (auto c : { Case { 60, "C3" }, Case { 36, "C1" }, Case { 0, "C-2" }, Case { 127, "G8" }, Case { 61, "C#3" },
                    Case { -1, "" }, Case { 128, "" } })
        EXPECT_EQ (ControlLayout::noteName (c.note), c.name) << c.note;
}

// The menu as the stepper opens it, entry by entry.
static juce::StringArray menuTexts (const TeskGui::Stepper& stepper, juce::String* ticked = nullptr)
{
    juce::StringArray texts;
    const auto menu = stepper.buildMenu();
    // The menu is held in a local because the iterator refers to it while it runs. Entries inside
    // submenus would not be visited, as the iterator stays on the top level unless told otherwise.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        texts.add (it.getItem().text);
        // `ticked` is written only when a ticked entry is found, so a caller that reuses its
        // string keeps the old text if there is none.
        if (ticked != nullptr && it.getItem().isTicked)
            *ticked = it.getItem().text;
    }
    return texts;
}

// Checks two things that a stepper may take from different lists: the short text on its display
// and the longer entries of its menu. Where there are no menu texts, the menu repeats the display
// texts, as "OFF" to "C3" does for Vib / Ch.
TEST_F (ControlLayoutTest, StepperTextsAndMenus)
{
    using ControlLayout::Texts;
    struct Case
    {
        // A point of the panel that lies inside the stepper; it serves only to find the one whose
        // menu is read.
        juce::Point<int> at;
        Texts display;
        // Passed straight to the display's text function. The stepper itself is not moved, so
        // several indices can be tried on one control.
        int index;
        const char* shows;
        const char* firstEntry;
        const char* lastEntry;
    };
    // Octave shows that an index need not start at 0: index 0 reads 8', while the menu begins at
    // 32'. Its last entry, 2', belongs to index 2, and index 3 is already outside the list.
    const Case cases[] = {
        { { 720, 190 }, Texts::octaveFootage, 0, "8'", "32'", "2'" },             // synth Octave, no menu texts
        { { 180, 520 }, Texts::effectShort, 0, "----", "None", "Amp" },           // organ slot 1
        { { 180, 520 }, Texts::effectShort, 1, "ROT", "None", "Amp" },
        { { 180, 440 }, Texts::scannerMode, 0, "OFF", "OFF", "C3" },              // Vib / Ch, no menu texts
        { { 180, 440 }, Texts::scannerMode, 6, "C3", "OFF", "C3" },
        { { 950, 450 }, Texts::lfoShapeShort, 4, "S+H", "Sine", "S&H" },          // Shape
        { { 1300, 140 }, Texts::echoTime, 2, "1/8.", "1/16", "1/2" },             // Echo Time
        { { 920, 150 }, Texts::osc2Code, 1, "PULS", "Saw", "PD Reso Trap" },     // osc 2 wave
    };

    for (auto& c : cases)
    {
        auto* stepper = stepperAt (c.at.x, c.at.y);
        ASSERT_NE (stepper, nullptr) << c.at.toString();
        EXPECT_EQ (ControlLayout::textsFor (c.display) (c.index), c.shows);
        const auto menu = menuTexts (*stepper);
        // An empty menu fails the comparison instead of crashing, because StringArray returns an
        // empty string for an index out of range.
        EXPECT_EQ (menu[0], c.firstEntry) << stepper->getLabel();
        EXPECT_EQ (menu[menu.size() - 1], c.lastEntry) << stepper->getLabel();
    }

    // Texts outside their list are empty.
    EXPECT_EQ (ControlLayout::textsFor (Texts::octaveFootage) (3), "");
    EXPECT_EQ (ControlLayout::textsFor (Texts::effectShort) (9), "");
}

// Follows a change through to the status text, which is made of the control's label and the text
// of the new choice.
TEST_F (ControlLayoutTest, StepperDisplaysAndStatusTexts)
{
    // Without menu texts the ticked menu entry is the display text.
    juce::String ticked;
    auto* octave = stepperAt (720, 190);
    menuTexts (*octave, &ticked);
    EXPECT_EQ (ticked, "8'");
    // One step up from 8' halves the footage to 4'.
    Mouse::wheel (*octave, 0.1f);
    EXPECT_EQ (status(), "Octave 4'");

    auto* slot1 = stepperAt (180, 520);
    set ("org_slot1", 0.0f);
    set ("org_slot2", 0.0f);
    // Both slots were emptied first, so that choosing 1 is a real change from a known state. The
    // status gives the full name, "Rotary", where the display text for the same index is "ROT".
    slot1->setIndex (1);
    EXPECT_EQ (status(), "Slot 1 Rotary");

    auto* scanner = stepperAt (180, 440);
    // Set by hand so that the expected tick does not rest on the default. `ticked` still holds
    // "8'" from above, so a menu without a tick would fail too.
    set ("org_scanner", 0.0f);
    menuTexts (*scanner, &ticked);
    EXPECT_EQ (ticked, "OFF");
}

TEST_F (ControlLayoutTest, FormantIsTheOnlyHorizontalFader)
{
    const auto faders = childrenOfType<TeskGui::Fader>();
    // The table's faders: six for the strings, Formant, two for the sweep, eight for the two
    // envelopes and three levels. Adding a fader to the panel means changing this number.
    EXPECT_EQ (faders.size(), 20u);
    for (auto* fader : faders)
    {
        const bool formant = fader->label == "Formant";
        EXPECT_EQ (fader->slider.getSliderStyle(), formant ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical)
            << fader->label;
    }

    // A horizontal drag moves the formant; a vertical one does not.
    auto* formant = withCaption<TeskGui::Fader> ("Formant");
    panel().refreshControls();
    // Enabled after the refresh, so that the drag does not depend on the state the refresh leaves
    // the fader in; a disabled JUCE slider ignores the mouse.
    formant->setEnabled (true);
    set ("str_formant", 0.5f);
    // The press is at x 45, the middle of the 90 px control, and the value is already 0.5. Even a
    // slider that jumps to the point pressed therefore stays within the tolerance, and only a
    // response to the vertical movement would show.
    Mouse::drag (formant->slider, { 45.0f, 18.0f }, { 45.0f, 5.0f });
    EXPECT_NEAR (value ("str_formant"), 0.5f, 0.02f);
    Mouse::drag (formant->slider, { 45.0f, 18.0f }, { 80.0f, 18.0f });
    // 35 px of 90 is about 0.39 of the width, so the value should end near 0.9. The limit of 0.7
    // leaves room for a track that is not exactly as wide as the control.
    EXPECT_GT (value ("str_formant"), 0.7f);
}

// Compares addresses, not types: the slider must use the editor's own object. One that has no look
// set and no parent with one falls back to JUCE's default and fails.
TEST_F (ControlLayoutTest, EveryKnobAndFaderDrawsWithTheEditorsLook)
{
    for (auto* knob : childrenOfType<TeskGui::Knob>())
        EXPECT_EQ (&knob->slider.getLookAndFeel(), &editor->look) << knob->label;
    for (auto* fader : childrenOfType<TeskGui::Fader>())
        EXPECT_EQ (&fader->slider.getLookAndFeel(), &editor->look) << fader->label;
}

TEST_F (ControlLayoutTest, DrawbarHandlesShowTheirFamilyColour)
{
    // With every bar at 8 each handle sits at the bottom of its bar; probe its middle.
    for (int n = 1; n <= 9; ++n)
        set ("org_bar" + juce::String (n), 8.0f);

    enum Family { brown, white, black };
    // In bar order from 16' to 1', so bar n is entry n - 1.
    const Family families[] = { brown, brown, white, white, black, white, black, black, white };

    for (int n = 1; n <= 9; ++n)
    {
        // No offset is needed here: with the keyboard at child 0, bar n is child n.
        auto* bar = dynamic_cast<TeskGui::Drawbar*> (panel().getChildren()[n]);
        ASSERT_NE (bar, nullptr);
        juce::Image image (juce::Image::ARGB, bar->getWidth(), bar->getHeight(), true);
        {
            // The graphics context is closed before the pixels are read, so that the drawing is
            // finished.
            juce::Graphics g (image);
            bar->paintEntireComponent (g, false);
        }
        const auto c = image.getPixelAt (bar->getWidth() / 2, bar->getHeight() - 40);
        const auto brightness = c.getBrightness();
        SCOPED_TRACE ("drawbar " + std::to_string (n));
        // The brightness bands leave no overlap: black below 0.3, brown from 0.3 to 0.6, white
        // above 0.7. Brown must also have clearly more red than blue, since a mid grey would pass
        // on brightness alone.
        switch (families[n - 1])
        {
            case brown: EXPECT_GT (c.getRed(), c.getBlue() + 30); EXPECT_LT (brightness, 0.6f); EXPECT_GT (brightness, 0.3f); break;
            case white: EXPECT_GT (brightness, 0.7f); break;
            case black: EXPECT_LT (brightness, 0.3f); break;
        }
    }
}

TEST_F (ControlLayoutTest, PanicRaisesTheRequestAndSaysSo)
{
    // Cleared first, so that a true value afterwards can only come from this click.
    processor.panicRequested = false;
    auto* panic = withCaption<TeskGui::Lamp> ("Panic");
    ASSERT_NE (panic, nullptr);
    panic->onClick();
    EXPECT_TRUE (processor.panicRequested.load());
    EXPECT_EQ (status(), "ALL NOTES OFF");
}

// The whole panel with every control, for a person to hold against the layout (TESK_GALLERY).
TEST_F (ControlLayoutTest, FullPanelPicture)
{
    panel().refreshControls();
    juce::Image image (juce::Image::ARGB, 1400, 780, true);
    {
        juce::Graphics g (image);
        panel().paintEntireComponent (g, false);
    }
    EditorTest::writeToGallery (image, "panel-controls.png");

    // A few probes where controls paint over the plate: the "16'" drawbar handle (brown, pulled
    // to 8 by default), the Panic key's dark body.
    const auto handle = image.getPixelAt (62 + 14, 142 + 200 - 30);
    // Asks only for a warm colour, at a point 30 px above the bar's lower end.
    EXPECT_GT (handle.getRed(), handle.getBlue());
    const auto panic = image.getPixelAt (1262 + 42, 540 + 26);
    EXPECT_LT (panic.getBrightness(), 0.35f);
    // The rail's grey metal over the tops of the drawbars, painted after them.
    const auto rail = image.getPixelAt (52 + 120, 136 + 7);
    // The probe at (172, 143) lies inside both the rail and the 4' drawbar, which starts at x 164
    // and y 142, so it shows whichever was painted last. Red and blue within 20 of each other mean
    // grey, and the two brightness limits rule out a black or a white handle.
    EXPECT_NEAR (rail.getRed(), rail.getBlue(), 20);
    EXPECT_GT (rail.getBrightness(), 0.2f);
    EXPECT_LT (rail.getBrightness(), 0.6f);
}
