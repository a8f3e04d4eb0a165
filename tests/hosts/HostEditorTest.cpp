#include "HostedPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

using namespace HostTest;

namespace
{
class HostEditor : public HostedFormatTest
{
};

// The host's own window around the plug-in's editor, as a host shows it.
struct HostWindow : public juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Tesk host test", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setVisible (true);
    }
    void closeButtonPressed() override {}
};

// Xlib's default error handler ends the process on any error, such as a query the framework's
// window embedding makes on a plug-in window that closed a moment before (seen on a loaded
// machine). Every real host keeps a handler of its own, and the framework sets one only in a
// standalone program, so this host sets one as real hosts do: an error is logged and the test goes
// on. Xlib's handler type is taken as it is passed, to keep the X headers' macros out of this file.
using XErrorHandlerFunction = int (*) (void* display, void* event);

int logXError (void*, void*)
{
    std::fputs ("host test: an X error was ignored\n", stderr);
    return 0;
}

void keepXErrorsFromEndingTheProcess()
{
    using SetHandler = XErrorHandlerFunction (*) (XErrorHandlerFunction);
    static void* const x11 = dlopen ("libX11.so.6", RTLD_LAZY);
    if (x11 == nullptr)
        return;
    if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
        set (logXError);
}

juce::String sizeOf (const juce::Component& c) { return juce::String (c.getWidth()) + " x " + juce::String (c.getHeight()); }

// Window sizes travel through the X server and the plug-in's own resize requests: on a loaded
// machine (the sanitizer build beside a dozen other tests) they settle late, so the test waits for
// the size it expects, up to a limit far beyond what a settled size takes, and then a little more,
// to see that it stays.
template <typename Settled>
void pumpUntil (Settled settled)
{
    for (int waited = 0; waited < 20000 && ! settled(); waited += 20)
        pumpMessages (20);
    pumpMessages (150);
}

void pumpUntilSized (const juce::Component& c, int width, int height)
{
    pumpUntil ([&] { return c.getWidth() == width && c.getHeight() == height; });
}
} // namespace

TEST_P (HostEditor, OpensSizesAndClosesTheEditorThreeTimes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display: the editor is opened only where a window can be shown";
    keepXErrorsFromEndingTheProcess();

    for (int round = 0; round < 3; ++round)
    {
        auto plugin = loadPlugin();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->hasEditor());
        plugin->prepareToPlay (48000.0, 512);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "round " << round;
        auto window = std::make_unique<HostWindow> (*editor);
        // An embedded editor first shows at the host's placeholder size, until its own size arrives.
        pumpUntil ([&] { return editor->getWidth() >= 980; });
        const auto opened = sizeOf (*editor);
        // The window opens at the display's scale, never below the smallest or above the largest size.
        EXPECT_GE (editor->getWidth(), 980) << opened;
        EXPECT_LE (editor->getWidth(), 2100) << opened;
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1400.0 / 780.0, 0.01) << opened;

        const struct
        {
            int width, height;
        } sizes[] = { { 980, 546 }, { 1750, 975 }, { 1400, 780 } };
        for (const auto& s : sizes)
        {
            editor->setSize (s.width, s.height);
            pumpUntilSized (*editor, s.width, s.height);
            EXPECT_EQ (editor->getWidth(), s.width) << "round " << round;
            EXPECT_EQ (editor->getHeight(), s.height) << "round " << round;
        }
        if (round == 0)
            say ("editor", "opened at " + opened + ", sized to 980 x 546, 1750 x 975 and back to " + sizeOf (*editor));

        // The framework's VST3 host answers the embedded window's configure events with calls it
        // posts holding a plain pointer: let them run before the editor that owns it goes.
        pumpMessages (200);
        window->clearContentComponent();
        pumpMessages (200);
        editor.reset();
        pumpMessages (100);
        window.reset();
        plugin->releaseResources();
        plugin.reset();
    }
}

TESK_HOSTED_FORMATS (HostEditor);
