#include "editor/TeskEditor.h"

#include "editor/Panel.h"
#include "processor/TeskProcessor.h"

#include <cmath>

const char* const TeskEditor::noteKeyLayout = "zsxdcvgbhnjm,q2w3er5t6y7ui9o0p";

// Lower row z .. comma from 48, upper row q .. p from 60: comma and q are the same note.
const std::array<int, TeskEditor::numNoteKeys> TeskEditor::noteKeyNotes {
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76
};

namespace
{
constexpr float panelWidth = 1400.0f;
constexpr float panelHeight = 780.0f;
constexpr int timerMilliseconds = 33;
constexpr float noteVelocity = 0.8f;
constexpr int midiChannel = 1;

int layoutPosition (juce::juce_wchar character)
{
    const auto lower = juce::CharacterFunctions::toLowerCase (character);
    for (int i = 0; i < TeskEditor::numNoteKeys; ++i)
        if ((juce::juce_wchar) (unsigned char) TeskEditor::noteKeyLayout[i] == lower)
            return i;
    return -1;
}
} // namespace

TeskEditor::TeskEditor (TeskProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      processor (owner)
{
    panel = std::make_unique<Panel> (processor, *this);
    panel->displayText = processor.patchDisplayName();
    addAndMakeVisible (*panel);

    constrainer.setFixedAspectRatio (1400.0 / 780.0);
    constrainer.setSizeLimits (980, 546, 2100, 1170);
    setConstrainer (&constrainer);
    setResizable (true, true);

    int userAreaHeight = 0;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userAreaHeight = display->userArea.getHeight();
    const auto size = initialSizeFor (userAreaHeight);
    setSize (size.x, size.y);

    setWantsKeyboardFocus (true);
    addMouseListener (this, true);
    startTimer (timerMilliseconds);
}

TeskEditor::~TeskEditor()
{
    stopTimer();
    // A note whose key is still down would otherwise never get its release.
    releaseNoteKeys();
    removeMouseListener (this);
}

juce::Point<int> TeskEditor::initialSizeFor (int userAreaHeight)
{
    // Single precision on purpose: 0.7f x 1400 rounds to exactly 980, where a double gives 979.
    float scale = 1.0f;
    if (userAreaHeight > 0)
        scale = juce::jlimit (0.7f, 1.0f, ((float) userAreaHeight - 80.0f) / panelHeight);
    const float width = panelWidth * scale;
    const float height = panelHeight * scale;
    return { (int) width, (int) height };
}

void TeskEditor::mouseDown (const juce::MouseEvent&)
{
    grabKeyboardFocus();
}

void TeskEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

bool TeskEditor::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        keyboardOctave = juce::jlimit (-3, 3, keyboardOctave + (code == juce::KeyPress::leftKey ? -1 : 1));
        setStatus ("KEYS OCTAVE " + juce::String (keyboardOctave >= 0 ? "+" : "") + juce::String (keyboardOctave));
        return true;
    }
    return layoutPosition (key.getTextCharacter()) >= 0;
}

bool TeskEditor::keyStateChanged (bool)
{
    return updateNoteKeys ([] (juce::juce_wchar character)
                           { return juce::KeyPress::isKeyCurrentlyDown ((int) character); });
}

bool TeskEditor::updateNoteKeys (const std::function<bool (juce::juce_wchar)>& isDown)
{
    bool changed = false;
    for (int i = 0; i < numNoteKeys; ++i)
    {
        const bool down = isDown ((juce::juce_wchar) (unsigned char) noteKeyLayout[i]);
        if (down == keysDown[(size_t) i])
            continue;
        keysDown[(size_t) i] = down;
        changed = true;
        if (down)
        {
            const int note = juce::jlimit (0, 127, noteKeyNotes[(size_t) i] + 12 * keyboardOctave);
            keyNotes[(size_t) i] = note;
            processor.keyboardState.noteOn (midiChannel, note, noteVelocity);
        }
        else
        {
            // The release ends the note the press started, whatever the octave is now.
            processor.keyboardState.noteOff (midiChannel, keyNotes[(size_t) i], 0.0f);
        }
    }
    return changed;
}

void TeskEditor::releaseNoteKeys()
{
    for (int i = 0; i < numNoteKeys; ++i)
    {
        if (! keysDown[(size_t) i])
            continue;
        keysDown[(size_t) i] = false;
        processor.keyboardState.noteOff (midiChannel, keyNotes[(size_t) i], 0.0f);
    }
}

void TeskEditor::focusLost (FocusChangeType)
{
    // The key-up of a key held while the focus went elsewhere never reaches this editor.
    releaseNoteKeys();
}

void TeskEditor::resized()
{
    const float scale = (float) getWidth() / panelWidth;
    // A host that bypasses the constrainer may report a width of 0: keep the last transform.
    if (scale > 0.0f && std::isfinite (scale))
        panel->setTransform (juce::AffineTransform::scale (scale));
    panel->setBounds (0, 0, 1400, 780);
}

void TeskEditor::setStatus (const juce::String& text)
{
    panel->displayText = text;
    statusCountdown = statusHoldTicks;
    panel->repaint (Panel::patchDisplayArea());
}

void TeskEditor::timerCallback()
{
    panel->refreshControls();

    if (! focusGrabbed && isShowing())
    {
        focusGrabbed = true;
        grabKeyboardFocus();
    }

    if (statusCountdown > 0)
        --statusCountdown;
    if (statusCountdown == 0)
    {
        const auto name = processor.patchDisplayName();
        if (name != panel->displayText)
        {
            panel->displayText = name;
            panel->repaint (Panel::patchDisplayArea());
        }
    }

    const float left = processor.engine.peakLeft.load (std::memory_order_relaxed);
    const float right = processor.engine.peakRight.load (std::memory_order_relaxed);
    if (std::abs (left - panel->meterLeft) > meterThreshold || std::abs (right - panel->meterRight) > meterThreshold)
    {
        panel->meterLeft = left;
        panel->meterRight = right;
        panel->repaint (Panel::meterArea());
    }
}
