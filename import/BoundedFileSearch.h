#pragma once

#include <cstddef>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

/** How much of a folder tree one search for a file may look at: the searches that the importers
    make for the files a program names walk folders the file chose, so a tree of any size or a
    loop of links must end the search rather than the walk. */
struct FileSearchBudget
{
    std::size_t entries = 20000; ///< folder entries looked at, in all
    int depth = 16;              ///< folders below the start
};

/** The first file called name (exact) in folder or below it, depth first, each folder's own
    entries in listing order before its sub-folders; the empty path when none is found within the
    budget (which the search uses up) or when name is not a plain file name. Loading thread; I/O. */
[[nodiscard]] Path FindFileBelow(const Path& folder, const String& name, FileSearchBudget& budget);

} // namespace qel
