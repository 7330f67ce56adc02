#pragma once

#include "foundation/String.h"
#include "vfs/Path.h"

#include <functional>
#include <map>
#include <set>
#include <utility>

namespace qel
{

class Volume;

/** What a document save does with the files it names (the save context's part that concerns
    stored references). */
struct StoredReferenceContext
{
    /** Copy each referenced file into copyFolder and store the copy's path. */
    bool copyFiles = false;
    /** With copyFiles: copy from every volume; clear: only device files. */
    bool copyFromAnyVolume = false;
    /** Destination of the copies; empty: no copying. */
    Path copyFolder;
    /** Store paths relative to baseFolder. */
    bool makeRelative = false;
    Path baseFolder;
    /** Container volumes the document's references lie on: (mounted volume or null, the name of
        one that is not mounted). */
    std::set<std::pair<Volume*, String>> neededVolumes;
    /** Told the text of a failed copy ("Couldn't save the file '%1'"); without one the text is
        shown in an asynchronous "Error" alert. The save goes on with the original path. */
    std::function<void(const String& message)> reportCopyFailure;
    /** The copies written into copyFolder during this save, by the resolved path of their source:
        a second reference to one file reuses its copy, and two files with one name get copies of
        distinct names. */
    std::map<String, Path> copiesMade;
};

/** The form of path to store in a document being saved: optionally copied into the copy
    folder (only ever inside it: the copy is named by the file's own name, and names that are
    no file name, "." and "..", are not copied), its container volume recorded, and optionally
    made relative to the document's folder. Thread of the save. */
[[nodiscard]] Path ToStoredReference(const Path& path, StoredReferenceContext& context);

/** ToStoredReference without the copy, for the saves that copy their files themselves or keep
    them where they are: records the container volume the path lies on (a named one that is not
    mounted too) and makes the path relative to the document's folder when asked. Thread of the
    save. */
[[nodiscard]] Path ToStoredReferenceWithoutCopy(const Path& path, StoredReferenceContext& context);

/** The full path of a stored reference: absolute and empty paths as they are, relative ones
    joined to the loading document's folder, resolved and normalised. A relative reference may
    climb with ".." wherever the user put it. Thread of the load. */
[[nodiscard]] Path FromStoredReference(const Path& stored, const Path& baseFolder);

} // namespace qel
