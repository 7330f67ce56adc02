#include "engine/element/SoundBankFolders.h"

#include "vfs/StoredPathRule.h"

#include <optional>
#include <set>

namespace qel
{

namespace
{

// Folder trees deeper than this are not searched further (a guard against link cycles).
constexpr int maxSearchDepth = 32;

bool IsUsableName(const String& name)
{
    return !name.IsEmpty() && name != String(".") && name != String("..");
}

// The folder's text with "." and ".." folded and without a trailing '/'.
String FoldedFolderText(const String& text)
{
    Path folder(text);
    folder.Normalize(true);
    String folded = folder.GetString();
    while (folded.GetLength() > 1 && folded.EndsWith("/"))
        folded = folded.Left(folded.GetLength() - 1);
    return folded;
}

// Folders already searched, by device identity: links back into the tree (a folder linked into
// itself twice would otherwise make the search visit 2^depth folders) are entered once.
using VisitedFolders = std::set<FileIdentity>;

Path FindIn(const Path& folder, const String& name, bool recursive, int depth, VisitedFolders& visited)
{
    const Path candidate = folder / Path(name);
    if (const Path::Info info = candidate.GetInfo(); info.exists && info.isFile)
        return candidate;

    if (!recursive || depth >= maxSearchDepth)
        return {};
    if (const std::optional<FileIdentity> identity = StoredPathRule::GetIdentity(folder))
        if (!visited.insert(*identity).second)
            return {};

    std::vector<Path> children;
    folder.GetChildren(children);
    for (const Path& child : children)
        if (child.GetInfo().isDirectory)
            if (Path found = FindIn(child, name, true, depth + 1, visited); !found.IsEmpty())
                return found;

    return {};
}

} // namespace

Path SoundBankFolders::Find(const std::vector<SearchPath>& folders, const String& name)
{
    if (!IsUsableName(name) || name.IndexOf('/').has_value() || name.IndexOf('\\').has_value())
        return {};

    for (const SearchPath& folder : folders)
    {
        const String text = FoldedFolderText(folder.path);
        if (text.IsEmpty())
            continue;
        VisitedFolders visited;
        if (Path found = FindIn(Path(text), name, folder.recursive, 0, visited); !found.IsEmpty())
            return found;
    }
    return {};
}

bool SoundBankFolders::Contains(const std::vector<SearchPath>& folders, const Path& path)
{
    Path folded = path;
    folded.Normalize(true);
    const String text = folded.GetString();
    if (text.IndexOf("/../").has_value() || text.EndsWith("/..") || text.StartsWith("../"))
        return false;

    for (const SearchPath& folder : folders)
    {
        const String root = FoldedFolderText(folder.path);
        if (root.IsEmpty() || root == String("/"))
            continue; // the whole device is no sound-bank folder
        const String prefix = root + "/";
        if (!text.StartsWith(prefix) || text.GetLength() == prefix.GetLength())
            continue;
        const String inside = text.Mid(prefix.GetLength());
        if (folder.recursive || !inside.IndexOf('/').has_value())
            return true;
    }
    return false;
}

} // namespace qel
