/*
 * Steps from one file to the next or previous by listing folders afresh, and searches a tree for
 * named files. A walk is a mutual recursion: WalkStep enters a folder or answers a file, WalkClimb
 * leaves a finished folder for a sibling of it or of a folder above, and WalkOnTo takes up that
 * sibling. WalkState carries the start, root, order, direction and step count through all three.
 * LeadsBackUp keeps both the walk and the search out of folders that loop to an ancestor.
 */
#include "vfs/PathWalk.h"

#include "vfs/StoredPathRule.h"

#include <algorithm>

namespace qel
{
namespace
{

// Deeper walks are loops on some volume that has no device identities.
constexpr int pathWalkMaximumDepth = 256;

struct WalkState
{
    Path start;
    Path& out;
    const Path& root;
    bool sort;
    bool foldersFirst;
    bool forward;
    int depth = 0;
};

bool WalkSibling(const Path& path, Path& sibling, const WalkState& state)
{
    return state.forward ? PathWalk::GetNextSibling(path, sibling, state.sort, state.foldersFirst)
                         : PathWalk::GetPreviousSibling(path, sibling, state.sort, state.foldersFirst);
}

bool WalkStep(const Path& current, WalkState& state);

// Goes on to a sibling: into it when it is a folder, else it is the answer.
bool WalkOnTo(const Path& sibling, WalkState& state)
{
    if (sibling.GetInfo().isDirectory)
        return WalkStep(sibling, state);
    state.out = sibling;
    return true;
}

// Looks for a sibling of folder, then of its parent and so on, until it meets root. With root
// holding folders a and b, a walk from a's last file climbs to a, finds b and goes on inside it.
bool WalkClimb(Path folder, WalkState& state)
{
    for (;;)
    {
        if (folder == state.root)
            return false;
        if (Path sibling; WalkSibling(folder, sibling, state))
            return WalkOnTo(sibling, state);
        const Path parent = folder.GetParent();
        // An empty parent, or one equal to the folder, is the top, reached without meeting root
        // when start does not lie below it.
        if (parent == folder || parent.IsEmpty())
            return false;
        folder = parent;
    }
}

bool WalkStep(const Path& current, WalkState& state)
{
    // Climbing does not lower the count, so it covers every step of one walk; step 257 gives up.
    if (++state.depth > pathWalkMaximumDepth)
        return false;
    if (current.GetInfo().isDirectory)
    {
        if (PathWalk::LeadsBackUp(current))
            return WalkClimb(current, state);
        auto children = PathWalk::List(current, state.sort, state.foldersFirst);
        if (!state.forward)
            std::reverse(children.begin(), children.end());
        // The first child's step goes on through the later ones by climbing back to here.
        for (const auto& child : children)
        {
            const auto name = child.GetFileName();
            if (name != "." && name != "..")
                return WalkStep(child, state);
        }
        return WalkClimb(current, state);
    }
    // A walk must not answer the file it began at, so start itself leads on to a sibling.
    if (current != state.start)
    {
        state.out = current;
        return true;
    }
    if (Path sibling; WalkSibling(current, sibling, state))
        return WalkOnTo(sibling, state);
    return WalkClimb(current.GetParent(), state);
}

bool Walk(const Path& start, Path& out, const Path& root, bool sort, bool foldersFirst, bool forward)
{
    // The walk writes to a copy, so out is unchanged on false and may be the same object as start
    // or root.
    Path found = start;
    WalkState state { start, found, root, sort, foldersFirst, forward };
    if (!WalkStep(start, state))
        return false;
    out = found;
    return true;
}

bool SiblingOf(const Path& path, Path& out, bool sort, bool foldersFirst, bool forward)
{
    const auto children = PathWalk::List(path.GetParent(), sort, foldersFirst);
    const auto at = std::find(children.begin(), children.end(), path);
    if (at == children.end())
        return false;
    // Signed, so that stepping back from entry 0 gives -1 and ends the loop. Among ".a", "b", ".c"
    // and "d", the entry after "b" is "d" and there is none before it.
    const auto index = static_cast<std::ptrdiff_t>(at - children.begin());
    const std::ptrdiff_t step = forward ? 1 : -1;
    for (auto i = index + step; i >= 0 && i < static_cast<std::ptrdiff_t>(children.size()); i += step)
    {
        if (children[static_cast<std::size_t>(i)].GetFileName().StartsWith("."))
            continue;
        out = children[static_cast<std::size_t>(i)];
        return true;
    }
    return false;
}

// All levels share entries, so a match in one subfolder is skipped in the next, and true from any
// level means the whole list is found. An empty list is true at once.
bool FindFilesBelow(const Path& folder, std::vector<PathWalk::FindFilesEntry>& entries, bool recursive, int depth)
{
    bool allFound = true;
    for (auto& entry : entries)
    {
        if (entry.found)
            continue;
        const String name = entry.path.GetFileName();
        Path probe = entry.path;
        if (name.StartsWith("*"))
        {
            const auto rest = name.Mid(1);
            const auto end = rest.IndexOf('*');
            // For "*L.wav*R.wav" rest is "L.wav*R.wav", end is 5 and the probe is "L.wav"; the
            // entry keeps its starred name behind the folder.
            probe = Path(end ? rest.Left(*end) : rest);
        }
        if ((folder / probe).GetInfo().exists)
        {
            entry.path = folder / entry.path;
            entry.found = true;
        }
        else
            allFound = false;
    }
    if (!recursive || allFound)
        return allFound;
    if (depth >= pathWalkMaximumDepth)
        return false;
    std::vector<Path> children;
    folder.GetChildren(children);
    for (const auto& child : children)
        if (child.GetInfo().isDirectory && !PathWalk::LeadsBackUp(child) && FindFilesBelow(child, entries, true, depth + 1))
            return true;
    return false;
}

} // namespace

std::vector<Path> PathWalk::List(const Path& folder, bool sort, bool foldersFirst)
{
    std::vector<Path> children;
    folder.GetChildren(children);
    if (sort)
        std::sort(children.begin(), children.end(), [](const Path& a, const Path& b) {
            // Leaving out the extension keeps "Kick" and "Kick 2" from being compared as '.'
            // against ' '. "Kick.aif" and "Kick.wav" tie here and are decided by the whole text.
            const int order = a.WithoutExtension().CompareNatural(b.WithoutExtension(), false);
            if (order != 0)
                return order < 0;
            return a.GetString().CompareNatural(b.GetString(), false) < 0;
        });
    if (foldersFirst)
        std::stable_partition(children.begin(), children.end(), [](const Path& p) { return p.GetInfo().isDirectory; });
    return children;
}

bool PathWalk::LeadsBackUp(const Path& folder)
{
    const auto identity = StoredPathRule::GetIdentity(folder);
    // Without an identity a loop cannot be seen here; the limits on walk and search end it.
    if (!identity)
        return false;
    for (Path above = folder.GetParent(); !above.IsEmpty(); above = above.GetParent())
    {
        if (StoredPathRule::GetIdentity(above) == identity)
            return true;
        if (above.GetParent() == above)
            break;
    }
    return false;
}

bool PathWalk::GetNextSibling(const Path& path, Path& out, bool sort, bool foldersFirst)
{
    return SiblingOf(path, out, sort, foldersFirst, true);
}

bool PathWalk::GetPreviousSibling(const Path& path, Path& out, bool sort, bool foldersFirst)
{
    return SiblingOf(path, out, sort, foldersFirst, false);
}

bool PathWalk::FindNext(const Path& start, Path& out, const Path& root, bool sort, bool foldersFirst)
{
    return Walk(start, out, root, sort, foldersFirst, true);
}

bool PathWalk::FindPrevious(const Path& start, Path& out, const Path& root, bool sort, bool foldersFirst)
{
    return Walk(start, out, root, sort, foldersFirst, false);
}

bool PathWalk::FindFiles(const Path& folder, std::vector<FindFilesEntry>& entries, bool recursive)
{
    return FindFilesBelow(folder, entries, recursive, 0);
}

} // namespace qel
