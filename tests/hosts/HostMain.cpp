#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostedPlugin.h"

// The message thread is this one; the hosted formats go before the framework does.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    const int result = RUN_ALL_TESTS();
    HostTest::shutdownHosting();
    return result;
}
