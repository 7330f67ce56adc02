#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// Every test program runs with the toolkit initialised on its main thread, which acts as the
// message thread. Tests that need message-thread delivery pump it explicitly.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI toolkit;
    return RUN_ALL_TESTS();
}
