#pragma once

#include <juce_core/juce_core.h>

namespace qel
{

/** The desktop's trash of the user's home (the freedesktop.org trash): a "Trash" folder in the
    user's data folder ($XDG_DATA_HOME, else ~/.local/share) with "files" and "info". A file moved
    there gets an info record with its original path and the time, so the desktop can restore it.

    Thread safety: any thread; file-system I/O. */
class FileColumnViewTrash
{
public:
    enum class Outcome
    {
        moved,
        noTrash, ///< no data folder to hold a trash (the file is kept)
        failed,  ///< the file could not be moved (it is kept)
    };

    /** The trash folder, or a non-existent file when the data folder does not exist. */
    [[nodiscard]] static juce::File GetTrashFolder();

    /** Moves an existing file into the trash; creates the trash folders when needed. */
    [[nodiscard]] static Outcome MoveToTrash(const juce::File& file);

    /** The info record's text for a file deleted at a time. */
    [[nodiscard]] static juce::String BuildInfo(const juce::File& file, juce::Time deletedAt);
};

} // namespace qel
