#pragma once

#include <vector>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

/** One of the user's sound-bank folders: where element documents look for the container files
    of the volumes they need. */
struct SoundBankFolder
{
    String path;            // the folder's text as stored
    bool recursive = false; // sub-folders are searched too
};

/** The user's sound-bank folders and the searches element documents make in them.

    The folders come from the "SoundBanksFolders" preference of the process-wide store: XML text
    whose root "SearchPaths" holds one "folder" child per entry (attributes "path" and
    "recursive"), or, when the text is not such a document, folder texts separated by ';'.
    Entries without a path are dropped.

    Thread safety: any thread; each call reads the preference afresh and walks the folders through
    their volumes (I/O).
*/
class SoundBankFolders
{
public:
    /** Preference key of the folder list. */
    static constexpr const char* preferenceKey = "SoundBanksFolders";

    /** The list stored in the process-wide preferences; empty without a store or a value. */
    [[nodiscard]] static std::vector<SoundBankFolder> Read();

    /** The list in a preference value (XML or ';'-separated form). */
    [[nodiscard]] static std::vector<SoundBankFolder> Parse(const String& value);

    /** The first file called name (exact, case-sensitive) in the folders, in list order; within a
        folder its own files before those of its sub-folders, which are searched only for a
        recursive folder. The empty path when none is found, or when name is empty, "." or "..".
    */
    [[nodiscard]] static Path Find(const std::vector<SoundBankFolder>& folders, const String& name);

    /** Whether path, with "." and ".." folded, names an entry inside one of the folders: directly
        inside, or anywhere below a recursive folder. Nothing outside the user's folders passes. */
    [[nodiscard]] static bool Contains(const std::vector<SoundBankFolder>& folders, const Path& path);
};

} // namespace qel
