#pragma once

#include "foundation/String.h"
#include "vfs/Path.h"

#include <optional>

namespace qel
{

/** The questions a document save may put to the user about the samples it references: whether
    to keep a sample that lives only in the temporary folder, and where.

    A save can run while a host stores its project, where a modal dialog would stall the host, so
    the installed prompts decide how (and whether) to ask. The default answers without asking:
    temporary samples are left where they are. The app installs its own; tests install scripted
    answers.

    Thread safety: called on the saving thread; Install is for start-up and tests. */
class SampleSavePrompts
{
public:
    virtual ~SampleSavePrompts() = default;

    /** The "Sample" warning: "The following sample is a temporary one: ... Do you want to save
        it?". True for OK. */
    virtual bool AskToSaveTemporarySample(const Path& samplePath) = 0;

    /** A folder chooser with the given title; nothing when the user cancels. */
    virtual std::optional<Path> ChooseFolder(const String& title) = 0;

    /** An alert with one button. */
    virtual void ShowError(const String& title, const String& message) = 0;

    /** The installed prompts (the silent default when none is installed). */
    [[nodiscard]] static SampleSavePrompts& Get();

    /** Installs prompts owned by the caller, who keeps them alive while installed; null restores
        the default. */
    static void Install(SampleSavePrompts* prompts);
};

} // namespace qel
