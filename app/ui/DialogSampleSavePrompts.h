#pragma once

#include "engine/sample/SampleSavePrompts.h"

namespace qel
{

/** The app's answers to a save's questions about samples: the toolkit's dialogs, but only on the
    message thread inside a save the user asked for (UserAction). Any other save (a host storing
    its project, a save on another thread) is answered without asking: the sample stays where it
    is. Installed with the editor. */
class DialogSampleSavePrompts final : public SampleSavePrompts
{
public:
    bool AskToSaveTemporarySample(const Path& samplePath) override;
    std::optional<Path> ChooseFolder(const String& title) override;
    void ShowError(const String& title, const String& message) override;

    /** Whether the dialogs would be shown now. */
    [[nodiscard]] static bool MayAsk();

    /** Installs one instance for the process. Message thread. */
    static void InstallForProcess();
};

} // namespace qel
