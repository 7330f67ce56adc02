#pragma once

#include "vfs/Path.h"

#include <vector>

namespace qel
{

/** Walks through folder listings on any volume: siblings of a path, the next or previous file of
    a depth-first walk below a root (arrow buttons stepping through presets and files), and the
    search for files by name below a folder (samples of a loaded program).

    Listing orders: sorted (natural order of the texts without extension, then of the whole texts)
    and folders first (stable), each only when asked for, sorting first.

    Link cycles: a device folder that is the same folder as one of its own ancestors (a symbolic
    link leading back up) is not entered, and no walk goes deeper than a fixed limit, so a looped
    tree ends the walk instead of descending without end.

    Any thread; blocking file I/O, no state between calls. */
struct PathWalk
{
    struct FindFilesEntry
    {
        Path path;          // the name or relative path looked for; the full path once found
        bool found = false; // entries found already are left alone
    };

    /** The entry after (before) path in its parent's listing, skipping names starting with ".". */
    static bool GetNextSibling(const Path& path, Path& out, bool sort, bool foldersFirst);
    static bool GetPreviousSibling(const Path& path, Path& out, bool sort, bool foldersFirst);

    /** The file after (before) start in a depth-first walk below root; out keeps start on false.
        Only files are answered; folders are entered. */
    static bool FindNext(const Path& start, Path& out, const Path& root, bool sort, bool foldersFirst);
    static bool FindPrevious(const Path& start, Path& out, const Path& root, bool sort, bool foldersFirst);

    /** Locates each entry in folder (and, with recursive, below it, depth first). A name starting
        with '*' lists the part files of one sample ("*L.wav*R.wav"): the first part decides.
        True when every entry is found. */
    static bool FindFiles(const Path& folder, std::vector<FindFilesEntry>& entries, bool recursive);

    /** The children of folder in the orders asked for. */
    static std::vector<Path> List(const Path& folder, bool sort, bool foldersFirst);

    /** True for a device folder that is one of its own ancestors (reached through a link). */
    static bool LeadsBackUp(const Path& folder);
};

} // namespace qel
