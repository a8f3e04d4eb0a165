/*
 * Builds one section's effects panel from a table, then keeps its column frames in step with the
 * section's slots. The constructor creates a bound control for each table row, adds the cabinet
 * stepper and the close button, and starts the slot watchers last. A slot change reaches
 * updateLitColumns through its watcher, which turns the slot types into one flag per column and
 * repaints if a flag changed. Children are placed once at fixed coordinates, which must agree with
 * the frames that paint draws.
 */
#include "editor/FxPanel.h"

#include "engine/SectionChain.h"
#include "gui/Knob.h"
#include "gui/Lamp.h"
#include "gui/Look.h"
#include "gui/Stepper.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

namespace
{
// Distance between the left edges of neighbouring columns: a 156-pixel frame plus a 6-pixel gap.
constexpr int columnPitch = 162;

enum class Kind { toggle, radio, knob };

// One row per control, in creation order (which is also the stacking order). Parameter IDs are
// the section's prefix plus the suffix, but "mst_rotfast" is the one global rotary switch.
struct EffectControl
{
    Kind kind;
    const char* label; // knob and toggle caption; radio: its items separated by '|'
    const char* suffix;
    // From 0 to 7, the same index as in columnNames and the lit flags.
    int column;
    int index;   // knob position in its row; radio: lamps per row
    // Read for knobs only; 1 puts the knob in a second line, 66 pixels lower.
    int row;
};

// A toggle or radio shares its column with knobs without overlap, because it goes into a strip
// above them. Its index is therefore not a position: toggles ignore it and radios take it as lamps
// per row.
constexpr EffectControl effectControls[] = {
    { Kind::toggle, "Fast (all)",                  "mst_rotfast", 0, 0, 0 },
    { Kind::knob,   "Balance",                     "rotbal",      0, 0, 0 },
    { Kind::knob,   "Drive",                       "rotdrv",      0, 1, 0 },
    { Kind::knob,   "Width",                       "rotwid",      0, 2, 0 },
    { Kind::radio,  "3-Phase|Lattice",             "enstype",     1, 2, 0 },
    { Kind::knob,   "Depth",                       "ensdep",      1, 0, 0 },
    { Kind::knob,   "Mix",                         "ensmix",      1, 1, 0 },
    { Kind::knob,   "Singers",                     "vxsing",      2, 0, 0 },
    { Kind::knob,   "Drift",                       "vxdrift",     2, 1, 0 },
    { Kind::knob,   "Mix",                         "vxmix",       2, 2, 0 },
    { Kind::toggle, "Bypass",                      "phbyp",       3, 0, 0 },
    { Kind::knob,   "Rate",                        "phrate",      3, 0, 0 },
    { Kind::knob,   "Depth",                       "phdep",       3, 1, 0 },
    { Kind::knob,   "Feedback",                    "phfb",        3, 2, 0 },
    { Kind::knob,   "Rate",                        "chrate",      4, 0, 0 },
    { Kind::knob,   "Depth",                       "chdep",       4, 1, 0 },
    { Kind::knob,   "Mix",                         "chmix",       4, 2, 0 },
    { Kind::knob,   "Rate",                        "trrate",      5, 0, 0 },
    { Kind::knob,   "Depth",                       "trdep",       5, 1, 0 },
    { Kind::knob,   "Auto-pan",                    "trpan",       5, 2, 0 },
    { Kind::radio,  "Valve|Trans|Fuzz",            "drvtype",     6, 3, 0 },
    { Kind::knob,   "Drive",                       "drive",       6, 0, 0 },
    { Kind::knob,   "Tone",                        "drvtone",     6, 1, 0 },
    { Kind::radio,  "Combo|British|Stack|Bass",    "amptype",     7, 2, 0 },
    { Kind::knob,   "Gain",                        "ampgain",     7, 0, 0 },
    { Kind::knob,   "Bass",                        "ampbass",     7, 1, 0 },
    { Kind::knob,   "Mid",                         "ampmid",      7, 2, 0 },
    { Kind::knob,   "Treble",                      "amptreb",     7, 0, 1 },
    { Kind::knob,   "Level",                       "amplevel",    7, 1, 1 },
};

// The amp's model radio has two rows of lamps and is made a little taller than the others.
const juce::Rectangle<int> ampModelBounds { 1147, 50, 150, 44 };
// Fills the free third place in the amp's second knob line: the Level knob ends at x = 1247 and
// the stepper starts at 1248.
const juce::Rectangle<int> cabinetBounds { 1248, 172, 50, 36 };
const juce::Rectangle<int> closeBounds { 1218, 8, 80, 28 };

// The order follows the effect types from 1 upwards, as updateLitColumns lights column c for type
// c + 1.
const char* const columnNames[FxPanel::numColumns] = { "Rotary", "Ensemble", "Choir", "Phaser",
                                                       "Chorus", "Tremolo",  "Drive", "Amp" };
const char* const sectionNames[] = { "Organ", "Strings", "Synth" };

// Both lists are indexed by the same parameter value, so their entries must stay in the same
// order.
const juce::StringArray cabinetDisplayTexts { "1X12", "4X12", "DIR" };
const juce::StringArray cabinetMenuTexts { "1x12 Open", "4x12 Closed", "Direct" };

juce::String cabinetText (const juce::StringArray& texts, int index)
{
    // An index outside the list gives an empty text instead of reading past the end.
    return juce::isPositiveAndBelow (index, texts.size()) ? texts[index] : juce::String();
}

juce::RangedAudioParameter& parameterFor (TeskProcessor& processor, const juce::String& id)
{
    // Every ID of the table exists in the parameter set; a missing one is a build fault.
    auto* parameter = TeskGui::findParameter (processor, id);
    jassert (parameter != nullptr);
    return *parameter;
}
} // namespace

FxPanel::FxPanel (TeskProcessor& processorToUse, TeskGui::Look& lookToUse,
                  std::function<void (const juce::String&)> statusToUse, int sectionToShow,
                  std::function<void()> onClose)
    : processor (processorToUse),
      section (juce::jlimit (0, 2, sectionToShow)),
      look (lookToUse),
      status (std::move (statusToUse))
{
    // The section was limited to 0..2 above, so it can be used for the parameter IDs here and as
    // an array index in paint.
    for (const auto& row : effectControls)
    {
        const juce::String suffix (row.suffix);
        // An ID starting with "mst_" is used whole; the others get the section's prefix.
        const auto id = suffix.startsWith ("mst_") ? suffix : makeParamId (section, suffix);

        switch (row.kind)
        {
            case Kind::knob:
                addEffectKnob (id, row.label, row.column, row.index, row.row);
                break;
            case Kind::toggle:
                placeEffectControl (new TeskGui::Toggle (parameterFor (processor, id), row.label, status), row.column);
                break;
            case Kind::radio:
                placeEffectControl (new TeskGui::Radio (parameterFor (processor, id),
                                                        juce::StringArray::fromTokens (row.label, "|", {}),
                                                        row.index, status),
                                    row.column);
                // Replaces the standard bounds just set by placeEffectControl. This has to happen
                // before another control is added, since getLast would then return that one.
                if (suffix == "amptype")
                    controls.getLast()->setBounds (ampModelBounds);
                break;
        }
    }

    auto* cabinet = new TeskGui::Stepper ("Cabinet", 4, status);
    controls.add (cabinet);
    addAndMakeVisible (cabinet);
    cabinet->bind (parameterFor (processor, makeParamId (section, "ampcab")),
                   [] (int index) { return cabinetText (cabinetDisplayTexts, index); },
                   [] (int index) { return cabinetText (cabinetMenuTexts, index); });
    cabinet->setBounds (cabinetBounds);

    auto* close = new TeskGui::Lamp ("Close");
    controls.add (close);
    // Runs inside the lamp's own click, so the callback must not delete this panel directly;
    // openFx posts the deletion instead.
    close->onClick = std::move (onClose);
    addAndMakeVisible (close);
    close->setBounds (closeBounds);

    watchSlots();
}

FxPanel::~FxPanel()
{
    // The watchers go first, so no slot change can call back into the panel while its controls are
    // being deleted.
    for (auto& watcher : slotWatchers)
        watcher.reset();

    // The last created goes first, as the children were stacked.
    while (! controls.isEmpty())
        controls.removeLast();
}

void FxPanel::addEffectKnob (const juce::String& parameterId, const juce::String& label, int column, int index, int row)
{
    auto* knob = new TeskGui::Knob (label, TeskGui::Knob::Medium, status);
    controls.add (knob);
    // The slider does not own the look, which must outlive this panel.
    knob->slider.setLookAndFeel (&look);
    knob->bind (processor.parameters, parameterId);
    addAndMakeVisible (knob);
    // Treble, with column 7, index 0 and row 1, lands at x = 13 + 1134 = 1147 and y = 96 + 66 =
    // 162.
    knob->setBounds (13 + columnPitch * column + 50 * index, 96 + 66 * row, 50, 58);
}

// Takes ownership of the control and puts it in the strip from y = 54 to 86, above the first knob
// line at 96.
void FxPanel::placeEffectControl (juce::Component* control, int column)
{
    controls.add (control);
    addAndMakeVisible (control);
    control->setBounds (13 + columnPitch * column, 54, 150, 32);
}

void FxPanel::watchSlots()
{
    for (size_t slot = 0; slot < slotWatchers.size(); ++slot)
    {
        // Slot IDs count from 1 while the arrays count from 0.
        auto& parameter = parameterFor (processor, makeParamId (section, "slot" + juce::String ((int) slot + 1)));
        // The value comes with the call: the tree's raw value may not have caught up yet.
        slotWatchers[slot] = std::make_unique<juce::ParameterAttachment> (parameter, [this, slot] (float value)
        {
            // The attachment delivers the real value, not the normalised one, so the cast gives
            // the effect's index.
            slotTypes[slot] = (int) value;
            updateLitColumns();
        });
    }

    // Attachments report only later changes by themselves; this delivers the current values, so
    // the right columns are lit from the start.
    for (auto& watcher : slotWatchers)
        watcher->sendInitialUpdate();
}

void FxPanel::updateLitColumns()
{
    // Marks the types in use, so the same effect in two slots counts once. Values outside the
    // range are skipped.
    std::array<bool, EffectType::count> inSlot {};
    for (const auto type : slotTypes)
        if (juce::isPositiveAndBelow (type, EffectType::count))
            inSlot[(size_t) type] = true;

    std::array<bool, numColumns> now {};
    // Type 0, an empty slot, has no column, hence the offset: Choir is type 3 and lights column 2.
    // EffectType::count must be at least numColumns + 1 for the last lookup.
    for (size_t c = 0; c < now.size(); ++c)
        now[c] = inSlot[c + 1];

    // Moving an effect from one slot to another can leave the flags equal, and then nothing is
    // redrawn.
    if (now != lit)
    {
        lit = now;
        repaint();
    }
}

void FxPanel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    TeskGui::drawPanelBox (g, { 0.0f, 0.0f, w, h }, 8.0f, juce::Colour (0xff151a28), juce::Colour (0xff252e4c));

    g.setColour (juce::Colour (TeskGui::Palette::sections[section]));
    g.fillRoundedRectangle (4.0f, 3.0f, w - 8.0f, 4.0f, 2.0f);

    g.setColour (juce::Colour (TeskGui::Palette::cream));
    g.setFont (TeskGui::uiFont (15.0f, true));
    TeskGui::drawTextLine (g, juce::String (sectionNames[section]).toUpperCase() + " EFFECTS",
                              juce::Rectangle<float> (14.0f, 12.0f, 400.0f, 20.0f), juce::Justification::centredLeft);

    for (int c = 0; c < numColumns; ++c)
    {
        // The frame starts 3 pixels left of its column's controls; the last one spans x = 1144 to
        // 1300.
        const juce::Rectangle<float> frame ((float) (10 + columnPitch * c), 40.0f, 156.0f, 196.0f);
        const bool isLit = lit[(size_t) c];

        g.setColour (juce::Colours::black.withAlpha (0.3f));
        g.fillRoundedRectangle (frame, 5.0f);

        if (isLit)
        {
            g.setColour (juce::Colour (TeskGui::Palette::ledRed));
            g.drawRoundedRectangle (frame, 5.0f, 1.5f);
        }
        else
        {
            g.setColour (juce::Colours::white.withAlpha (0.1f));
            g.drawRoundedRectangle (frame, 5.0f, 1.0f);
        }

        g.setColour (juce::Colour (isLit ? TeskGui::Palette::cream : TeskGui::Palette::scaleGrey));
        g.setFont (TeskGui::uiFont (11.0f, true));
        // The caption takes the frame's top 14 pixels, ending at y = 54 where the toggle and radio
        // strip begins.
        TeskGui::drawTextLine (g, juce::String (columnNames[c]).toUpperCase(), frame.withHeight (14.0f),
                                  juce::Justification::centred);
    }

    g.setColour (juce::Colour (TeskGui::Palette::scaleGrey));
    g.setFont (TeskGui::uiFont (10.0f, true));
    TeskGui::drawTextLine (g, "LIT = IN ONE OF THIS SECTION'S SLOTS", juce::Rectangle<float> (14.0f, 244.0f, 400.0f, 14.0f),
                              juce::Justification::centredLeft);
}
