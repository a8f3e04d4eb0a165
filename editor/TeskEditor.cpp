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
      teskProcessor (owner)
{
    panel = std::make_unique<Panel> (teskProcessor, *this);
    panel->displayText = teskProcessor.patchDisplayName();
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
                           { return juce::KeyPress::isKeyCurrentlyDown ((int) character); },
                           juce::Time::getMillisecondCounter());
}

bool TeskEditor::updateNoteKeys (const std::function<bool (juce::juce_wchar)>& isDown, juce::uint32 now)
{
    // A key that stayed up long enough is let go first, so that striking it again plays anew.
    settleNoteKeys (now);

    bool changed = false;
    for (size_t i = 0; i < (size_t) numNoteKeys; ++i)
    {
        const bool down = isDown ((juce::juce_wchar) (unsigned char) noteKeyLayout[i]);
        if (down == (keysDown[i] && ! releasePending[i]))
            continue;
        changed = true;

        if (! down)
        {
            releasePending[i] = true;
            releaseSeenAt[i] = now;
        }
        else if (releasePending[i])
        {
            // Down again before the release settled: the key never left, its note sounds on.
            releasePending[i] = false;
        }
        else
        {
            const int note = juce::jlimit (0, 127, noteKeyNotes[i] + 12 * keyboardOctave);
            keysDown[i] = true;
            keyNotes[i] = note;
            teskProcessor.keyboardState.noteOn (midiChannel, note, noteVelocity);
        }
    }
    return changed;
}

void TeskEditor::settleNoteKeys (juce::uint32 now)
{
    for (size_t i = 0; i < (size_t) numNoteKeys; ++i)
    {
        // Unsigned difference: right across the millisecond counter's wrap.
        if (! releasePending[i] || now - releaseSeenAt[i] < releaseSettleMilliseconds)
            continue;
        releasePending[i] = false;
        keysDown[i] = false;
        // The release ends the note the press started, whatever the octave is now.
        teskProcessor.keyboardState.noteOff (midiChannel, keyNotes[i], 0.0f);
    }
}

void TeskEditor::releaseNoteKeys()
{
    for (size_t i = 0; i < (size_t) numNoteKeys; ++i)
    {
        releasePending[i] = false;
        if (! keysDown[i])
            continue;
        keysDown[i] = false;
        teskProcessor.keyboardState.noteOff (midiChannel, keyNotes[i], 0.0f);
    }
}

// The key-up of a key held while the focus went elsewhere never reaches this editor. Focus that
// moves between the editor and its own controls (a click on a lamp takes it for a moment) stays
// here, and the keys play on.
void TeskEditor::focusLost (FocusChangeType)
{
    if (! hasKeyboardFocus (true))
        releaseNoteKeys();
}

void TeskEditor::focusOfChildComponentChanged (FocusChangeType)
{
    if (! hasKeyboardFocus (true))
        releaseNoteKeys();
}

void TeskEditor::resized()
{
    // The whole page shows whatever the window's shape: the scale fits both sides, and the page
    // sits in the middle of the side that is left over.
    const float scale = juce::jmin ((float) getWidth() / panelWidth, (float) getHeight() / panelHeight);
    // A host that bypasses the constrainer may report a size of 0: keep the last transform.
    if (scale > 0.0f && std::isfinite (scale))
    {
        const auto left = (float) (int) (((float) getWidth() - panelWidth * scale) * 0.5f);
        const auto top = (float) (int) (((float) getHeight() - panelHeight * scale) * 0.5f);
        panel->setTransform (juce::AffineTransform::scale (scale).translated (left, top));
    }
    panel->setBounds (0, 0, 1400, 780);
}

void TeskEditor::SizeRules::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                         const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                                         bool stretchingBottom, bool stretchingRight)
{
    const auto* corner = editor.resizableCorner.get();
    const double aspect = getFixedAspectRatio();
    if ((corner != nullptr && corner->isMouseButtonDown()) || aspect <= 0.0)
    {
        ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft,
                                                 stretchingBottom, stretchingRight);
        return;
    }

    // The limits share the aspect, so the fitted size stays within them.
    const int boxWidth = juce::jlimit (getMinimumWidth(), getMaximumWidth(), bounds.getWidth());
    const int boxHeight = juce::jlimit (getMinimumHeight(), getMaximumHeight(), bounds.getHeight());
    int width = juce::roundToInt (boxHeight * aspect);
    int height = boxHeight;
    if (width > boxWidth)
    {
        width = boxWidth;
        height = juce::roundToInt (boxWidth / aspect);
    }

    const int x = stretchingLeft ? bounds.getRight() - width : bounds.getX();
    const int y = stretchingTop ? bounds.getBottom() - height : bounds.getY();
    bounds = { x, y, width, height };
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
    settleNoteKeys (juce::Time::getMillisecondCounter());

    if (! focusGrabbed && isShowing())
    {
        focusGrabbed = true;
        grabKeyboardFocus();
    }
    else if (focusGrabbed && ! hasKeyboardFocus (true))
    {
        // A window that the window manager brings to the front after that first grab may hand
        // the focus to a control of the window around the editor (the standalone's own
        // buttons): while our window holds the focus, the editor takes it back, so the
        // computer keyboard plays without a click first. Asked of the framework's own focus, not
        // of the window system: a query of the X server every tick, while the player works in
        // another window, costs a round trip and can fail on a window that has just closed.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* window = getTopLevelComponent();
        if (focused != nullptr && (focused == window || window->isParentOf (focused)))
            grabKeyboardFocus();
    }

    if (statusCountdown > 0)
        --statusCountdown;
    if (statusCountdown == 0)
    {
        const auto name = teskProcessor.patchDisplayName();
        if (name != panel->displayText)
        {
            panel->displayText = name;
            panel->repaint (Panel::patchDisplayArea());
        }
    }

    const float left = teskProcessor.engine.peakLeft.load (std::memory_order_relaxed);
    const float right = teskProcessor.engine.peakRight.load (std::memory_order_relaxed);
    if (std::abs (left - panel->meterLeft) > meterThreshold || std::abs (right - panel->meterRight) > meterThreshold)
    {
        panel->meterLeft = left;
        panel->meterRight = right;
        panel->repaint (Panel::meterArea());
    }
}
