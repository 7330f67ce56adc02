#pragma once

#include "foundation/String.h"

#include <vector>

namespace qel
{

/** One of the user's soundbank folders, searched for containers a document needs. */
struct SearchPath
{
    String path; // as stored; callers make a Path of it (which turns '\' into '/')
    bool recursive = false;
    bool indexed = true;
    bool needsToBeIndexed = true;
    bool automount = true;
};

/** The search paths stored under key in the process-wide preferences ("SoundBanksFolders"): an XML
    value with a top-level "SearchPaths" holding "folder" elements ("path", "recursive", "indexed",
    "automount", "needsToBeIndexed"), or else ';'-separated folder texts with default flags.
    Entries without a path are dropped. Empty without a preferences store. Any thread. */
[[nodiscard]] std::vector<SearchPath> ReadSearchPaths(const String& key);

/** The same reading of a value. */
[[nodiscard]] std::vector<SearchPath> ParseSearchPaths(const String& value);

} // namespace qel
