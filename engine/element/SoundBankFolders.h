#pragma once

#include <vector>

#include "foundation/String.h"
#include "vfs/Path.h"
#include "vfs/SearchPaths.h"

namespace qel
{

/** The searches element documents make in the user's sound-bank folders for the container files
    of the volumes they need. The folders are the search paths stored under preferenceKey
    (ReadSearchPaths); of their flags only "recursive" is read here.

    Thread safety: any thread; the searches walk the folders through their volumes (I/O).
*/
class SoundBankFolders
{
public:
    /** Preference key of the folder list. */
    static constexpr const char* preferenceKey = "SoundBanksFolders";

    /** The first file called name (exact, case-sensitive) in the folders, in list order; within a
        folder its own files before those of its sub-folders, which are searched only for a
        recursive folder. The empty path when none is found, or when name is empty, "." or "..".
    */
    [[nodiscard]] static Path Find(const std::vector<SearchPath>& folders, const String& name);

    /** Whether path, with "." and ".." folded, names an entry inside one of the folders: directly
        inside, or anywhere below a recursive folder. Nothing outside the user's folders passes. */
    [[nodiscard]] static bool Contains(const std::vector<SearchPath>& folders, const Path& path);
};

} // namespace qel
