/*
 * Answers a save's questions with blocking dialogs, each guarded by MayAsk. When asking is not
 * allowed, the answers are false, no folder, and no message shown.
 */
#include "app/ui/DialogSampleSavePrompts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/UserAction.h"

namespace qel
{

bool DialogSampleSavePrompts::MayAsk()
{
    // Looks the message manager up without creating one, so that a mere query in a process without
    // a running toolkit does not start it.
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return UserAction::InProgress() && messages != nullptr && messages->isThisTheMessageThread();
}

bool DialogSampleSavePrompts::AskToSaveTemporarySample(const Path& samplePath)
{
    if (! MayAsk())
        return false;
    const juce::String text = juce::String("The following sample is a temporary one:\n\n")
                            + samplePath.GetString().ToJuce() + "\n\nDo you want to save it?\n";
    // With no callback given, the box runs modally and returns the user's choice directly.
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "Sample", text, {}, {}, nullptr,
                                              nullptr);
}

std::optional<Path> DialogSampleSavePrompts::ChooseFolder(const String& title)
{
    if (! MayAsk())
        return std::nullopt;
    juce::FileChooser chooser(title.ToJuce(), juce::File::getSpecialLocation(juce::File::userHomeDirectory));
    // Cancelling the chooser gives the same empty result as not being allowed to ask.
    if (! chooser.browseForDirectory())
        return std::nullopt;
    return Path(String(chooser.getResult().getFullPathName().toRawUTF8()));
}

void DialogSampleSavePrompts::ShowError(const String& title, const String& message)
{
    if (MayAsk())
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title.ToJuce(), message.ToJuce());
}

void DialogSampleSavePrompts::InstallForProcess()
{
    // The static object lives until the process ends, so the installed pointer stays valid;
    // repeated calls install the same object.
    static DialogSampleSavePrompts prompts;
    SampleSavePrompts::Install(&prompts);
}

} // namespace qel
