// The app's answers to a save's questions about samples: dialogs only inside a save the user asked
// for, on the message thread; a host's save is answered without asking.

#include <gtest/gtest.h>

#include <thread>

#include <juce_audio_utils/juce_audio_utils.h>

#include "app/ui/DialogSampleSavePrompts.h"
#include "app/ui/MyPluginUI.h"
#include "foundation/UserAction.h"

namespace qel
{
namespace
{

TEST(DialogSampleSavePrompts, AskOnlyInsideAUserActionOnTheMessageThread)
{
    MyPluginUI::InstallAsEditor();
    auto* prompts = dynamic_cast<DialogSampleSavePrompts*>(&SampleSavePrompts::Get());
    ASSERT_NE(prompts, nullptr) << "the editor installs the app's prompts";

    // A save nobody asked for right now (a host storing its project): answered at once.
    EXPECT_FALSE(DialogSampleSavePrompts::MayAsk());
    EXPECT_FALSE(prompts->AskToSaveTemporarySample(Path("/tmp/take.wav")));
    EXPECT_FALSE(prompts->ChooseFolder("Browse the directory you want to save the sample in").has_value());

    const UserAction asked;
    EXPECT_TRUE(DialogSampleSavePrompts::MayAsk());
    bool elsewhere = true;
    std::thread([&elsewhere] {
        const UserAction alsoAsked; // even so: no dialog off the message thread
        elsewhere = DialogSampleSavePrompts::MayAsk();
    }).join();
    EXPECT_FALSE(elsewhere);
    SampleSavePrompts::Install(nullptr);
}

} // namespace
} // namespace qel
