/*
 * Paints the widgets in chosen states and saves them as labelled sheets. Each block of the test
 * fills one Sheet: it sets parameters or fields, renders the widget to an image and adds that with
 * a caption, after which save lays the images out in a row. Because a cell holds a finished image,
 * one widget can be changed and added again. The test itself only checks that the files exist.
 */
#include "gui/GuiTestSupport.h"

#include "processor/ChoiceLists.h"

using namespace GuiTest;

// Writes every widget in its main states as PNG sheets into <build>/gui-gallery, for a person
// to look at. Each sheet is drawn at twice the size on the panel's dark grey.
namespace
{
const juce::Colour panel (0xff23252b);
constexpr float zoom = 2.0f;

// Cells appear from left to right in the order they were added. The sheet is sized from its
// contents when it is saved.
class Sheet
{
public:
    void add (juce::Component& c, const juce::String& caption) { add (render (c, zoom, panel), caption); }

    void add (juce::Image image, const juce::String& caption) { cells.push_back ({ image, caption }); }

    // For drawings that are not a component's normal paint. Width and height are in widget units
    // and the scale is applied here, so the callback draws as it would in the plugin: 56 x 28
    // becomes an image of 112 x 56.
    void addDrawing (int w, int h, const juce::String& caption, const std::function<void (juce::Graphics&)>& drawing)
    {
        add (draw (juce::roundToInt ((float) w * zoom), juce::roundToInt ((float) h * zoom), [&] (juce::Graphics& g)
                   {
                       g.addTransform (juce::AffineTransform::scale (zoom));
                       drawing (g);
                   }, panel),
             caption);
    }

    void save (const juce::String& name) const
    {
        // Starts with the left margin, and each cell brings its own 16 px gap to the right: three
        // images 76 px wide give 16 + 3 x 92 = 292.
        int width = 16, height = 0;
        for (const auto& c : cells)
        {
            width += c.image.getWidth() + 16;
            height = juce::jmax (height, c.image.getHeight());
        }
        // The extra 48 px hold the 12 px above the images and the caption row, which runs from
        // height + 18 to height + 38.
        juce::Image sheet (juce::Image::ARGB, width, height + 48, true);
        juce::Graphics g (sheet);
        g.fillAll (panel.darker (0.3f));
        // Must advance by the same steps as the width calculation above, or the last cells would
        // run off the sheet.
        int x = 16;
        for (const auto& c : cells)
        {
            g.drawImageAt (c.image, x, 12);
            g.setColour (juce::Colour (TeskGui::Palette::scaleGrey));
            g.setFont (TeskGui::uiFont (12.0f, false));
            g.drawText (c.caption, x, height + 18, c.image.getWidth(), 20, juce::Justification::centredTop, false);
            x += c.image.getWidth() + 16;
        }
        saveToGallery (sheet, name);
    }

    size_t size() const { return cells.size(); }

private:
    struct Cell { juce::Image image; juce::String caption; };
    std::vector<Cell> cells;
};

class GalleryTest : public WidgetTest
{
protected:
    // A member of the fixture, so it outlives the widgets made inside the test.
    TeskGui::Look look;
};
} // namespace

TEST_F (GalleryTest, WritesEveryWidgetInItsMainStates)
{
    {
        Sheet sheet;
        // Pairs each knob size with the bounds it is drawn at, since the knob does not take its
        // bounds from the size here.
        struct Size { TeskGui::Knob::Size size; int w, h; const char* name; };
        for (const auto& s : { Size { TeskGui::Knob::Small, 38, 44, "small" }, Size { TeskGui::Knob::Medium, 50, 58, "medium" },
                               Size { TeskGui::Knob::Large, 76, 86, "large" } })
        {
            TeskGui::Knob knob ("Cutoff", s.size, nullptr);
            knob.slider.setLookAndFeel (&look);
            knob.setBounds (0, 0, s.w, s.h);
            knob.bind (processor.parameters, "org_cutoff");
            for (const auto proportion : { 0.0f, 0.5f, 1.0f })
            {
                // A normalised position from 0 to 1, not a cutoff value, so the pictures show both
                // ends and the middle of the travel.
                parameter ("org_cutoff").setValueNotifyingHost (proportion);
                sheet.add (knob, juce::String (s.name) + " " + juce::String (proportion, 1));
            }
            // The slider lets go of the shared look before the knob is destroyed at the end of
            // this pass.
            knob.slider.setLookAndFeel (nullptr);
        }
        sheet.save ("knobs");
    }
    {
        Sheet sheet;
        TeskGui::Fader fader ("Volume", nullptr);
        fader.slider.setLookAndFeel (&look);
        fader.setBounds (0, 0, 44, 170);
        fader.bind (processor.parameters, "mst_volume");
        for (const auto v : { 0.0f, 0.5f, 1.0f })
        {
            set ("mst_volume", v);
            sheet.add (fader, "volume " + juce::String (v, 1));
        }
        TeskGui::Fader formant ("Formant", nullptr);
        formant.slider.setLookAndFeel (&look);
        // The same widget laid on its side, with bounds that are wider than they are high.
        formant.slider.setSliderStyle (juce::Slider::LinearHorizontal);
        formant.setBounds (0, 0, 150, 48);
        formant.bind (processor.parameters, "str_formant");
        sheet.add (formant, "horizontal");
        sheet.save ("faders");
        fader.slider.setLookAndFeel (nullptr);
        formant.slider.setLookAndFeel (nullptr);
    }
    {
        Sheet sheet;
        TeskGui::Lamp lamp ("Panic");
        lamp.setBounds (0, 0, 56, 28);
        // Calls paintButton directly because hovering and pressing normally come from the mouse;
        // this way each combination can be drawn without simulating one.
        const auto paintAs = [&] (bool lit, bool over, bool down, const char* caption)
        {
            lamp.lit = lit;
            sheet.addDrawing (56, 28, caption, [&] (juce::Graphics& g) { lamp.paintButton (g, over, down); });
        };
        paintAs (false, false, false, "dark");
        paintAs (true, false, false, "lit");
        paintAs (true, true, true, "held");
        paintAs (false, true, false, "mouse over");
        TeskGui::Lamp small ("Org");
        small.setBounds (0, 0, 40, 22);
        small.lit = true;
        sheet.add (small, "22 px");

        // The toggle is created after its parameter is set, whereas the radio below is created
        // first and has to follow the change.
        set ("org_perc", 1.0f);
        TeskGui::Toggle toggle (parameter ("org_perc"), "Perc", nullptr);
        toggle.setBounds (0, 0, 50, 28);
        sheet.add (toggle, "toggle on");
        // Five choices in three columns take two rows.
        TeskGui::Radio radio (parameter ("org_flfoshape"), { "Sine", "Tri", "Squ", "Saw", "S&H" }, 3, nullptr);
        set ("org_flfoshape", 3.0f);
        radio.setBounds (0, 0, 150, 56);
        sheet.add (radio, "radio 5 in 3 columns");
        sheet.save ("lamps");
    }
    {
        Sheet sheet;
        TeskGui::Stepper note ("Low Key", 4, nullptr);
        note.setBounds (0, 0, 64, 34);
        note.bind (parameter ("str_lo"), [] (int i) { return TeskGui::Keyboard::noteName (i); }, nullptr);
        set ("str_lo", 60.0f);
        sheet.add (note, "note");
        TeskGui::Stepper footage ("Octave", 3, nullptr);
        footage.setBounds (0, 0, 56, 34);
        // The octave starts at -2, so adding 2 turns it into an index: -1 becomes 1 and shows 16'.
        footage.bind (parameter ("syn_oct1"), [] (int i) { return juce::StringArray { "32'", "16'", "8'", "4'", "2'" }[i + 2]; }, nullptr);
        set ("syn_oct1", -1.0f);
        sheet.add (footage, "footage");
        TeskGui::Stepper wave ("Wave", 4, nullptr);
        wave.setBounds (0, 0, 64, 34);
        // The first function gives the short names, the second the full ones, both indexed by
        // table number.
        wave.bind (parameter ("syn_w1"), [] (int i) { return wavetableShortNames()[i]; }, [] (int i) { return wavetableNames()[i]; });
        set ("syn_w1", 9.0f);
        sheet.add (wave, "wave");
        sheet.addDrawing (120, 30, "lcd C2 in 4", [] (juce::Graphics& g) { TeskGui::drawLcd (g, { 4, 4, 112, 22 }, "C2", 4, 14.0f); });
        sheet.addDrawing (120, 70, "panel box", [] (juce::Graphics& g)
                          { TeskGui::drawPanelBox (g, { 10, 10, 96, 48 }, 6.0f, juce::Colour (0xff3a3d45), juce::Colour (0xff1d1f24)); });
        sheet.save ("steppers");
    }
    {
        Sheet sheet;
        // Handle and lettering colours, one row for each value drawn below; a further value would
        // need a further row.
        const juce::Colour colours[][2] = { { juce::Colour (0xff7a3b2e), juce::Colour (0xfff4f0e6) },
                                            { juce::Colour (0xfff1ece0), juce::Colour (0xff2b2a27) },
                                            { juce::Colour (0xff1c1c1c), juce::Colour (0xfff4f0e6) } };
        int i = 0;
        for (const auto v : { 0, 4, 8 })
        {
            set ("org_bar1", (float) v);
            // A new bar for each value, because the colours are fixed when it is constructed.
            TeskGui::Drawbar bar (parameter ("org_bar1"), "16'", colours[i][0], colours[i][1], nullptr);
            bar.setBounds (0, 0, 28, 200);
            sheet.add (bar, "value " + juce::String (v));
            ++i;
        }
        sheet.save ("drawbars");
    }
    {
        Sheet sheet;
        // The three zones overlap on purpose: 49 to 59 belongs to all of them, while 21 to 35 and
        // 79 to 108 belong to one only.
        set ("org_on", 1.0f);  set ("org_lo", 36.0f); set ("org_hi", 59.0f);
        set ("str_on", 1.0f);  set ("str_lo", 49.0f); set ("str_hi", 78.0f);
        set ("syn_on", 1.0f);  set ("syn_lo", 21.0f); set ("syn_hi", 108.0f);
        // Held keys are bits in 32-bit words: note 48 is bit 16 of word 1, note 72 is bit 8 of
        // word 2. fetch_or adds a key without clearing the others in its word.
        for (const auto note : { 48, 52, 55, 61, 66, 72 })
            processor.engine.heldKeys[(size_t) (note / 32)].fetch_or (1u << (note % 32));
        TeskGui::Keyboard keyboard (processor);
        keyboard.setBounds (0, 0, 1308, 140);
        // Drawn at its normal size, as it is already 1308 px wide.
        sheet.add (render (keyboard, 1.0f, panel), "held keys and zones");
        sheet.save ("keyboard");
        // The bits were set directly in the engine, with no note-off to follow, so they are
        // cleared by hand.
        for (auto& word : processor.engine.heldKeys)
            word.store (0);
    }

    // These names must match those passed to save above; a new sheet is checked only once it is
    // listed here.
    for (const auto* name : { "knobs", "faders", "lamps", "steppers", "drawbars", "keyboard" })
        EXPECT_TRUE (galleryFolder().getChildFile (juce::String (name) + ".png").existsAsFile()) << name;
}
