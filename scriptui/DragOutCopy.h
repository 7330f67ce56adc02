#pragma once

#include <juce_core/juce_core.h>

namespace qel::ScriptUI
{

/** The process's own folder for files a button drags out of a soundbank: created once with mode
    0700 under the system's temporary folder, so other users can neither read the copies nor plant
    files in their place. Invalid when it cannot be created. Message thread. */
[[nodiscard]] juce::File GetDragOutFolder();

/** Copies a stream into the drag-out folder under the last component of fileName (a name of
    "..", "." or nothing is refused). Answers the copy, or an invalid file when it failed. */
[[nodiscard]] juce::File CopyForDragOut(juce::InputStream& source, const juce::String& fileName);

} // namespace qel::ScriptUI
