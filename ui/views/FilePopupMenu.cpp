/*
 * Fills a menu from a folder tree by a depth-first walk. AddItems starts it with an empty set of
 * ancestors, and AddFolder calls itself for each accepted sub-folder, sorting entries with
 * NaturalPathLess and testing files with Qualifies. The id counter is passed by reference through
 * the whole walk, so ids run on across sub-menus, and idToPath collects them for GetPath.
 */
#include "ui/views/FilePopupMenu.h"

#include <algorithm>
#include <cctype>

namespace qel
{

const FilePopupMenu::Filter FilePopupMenu::AllPaths = [](const Path&) { return true; };
const FilePopupMenu::Filter FilePopupMenu::NonHiddenPaths = [](const Path& path) {
    return ! path.GetFileName().StartsWith(".");
};

bool NaturalPathLess(const Path& a, const Path& b)
{
    const String& x = a.GetString();
    const String& y = b.GetString();
    std::size_t i = 0, j = 0;
    while (i < x.GetLength() && j < y.GetLength())
    {
        // The cast matters: isdigit and tolower are undefined for negative char values, which
        // UTF-8 bytes can be.
        const auto cx = static_cast<unsigned char>(x[i]);
        const auto cy = static_cast<unsigned char>(y[j]);
        if (std::isdigit(cx) != 0 && std::isdigit(cy) != 0)
        {
            // Leading zeros are skipped, then a longer run of digits is the larger number; runs of
            // equal length are compared digit by digit. No number is ever built, so long runs
            // cannot overflow. "a2" against "a10" compares lengths 1 and 2, so "a2" comes first;
            // "a02" and "a2" count as equal.
            std::size_t ei = i, ej = j;
            while (ei < x.GetLength() && x[ei] == '0')
                ++ei;
            while (ej < y.GetLength() && y[ej] == '0')
                ++ej;
            std::size_t ni = ei, nj = ej;
            while (ni < x.GetLength() && std::isdigit(static_cast<unsigned char>(x[ni])) != 0)
                ++ni;
            while (nj < y.GetLength() && std::isdigit(static_cast<unsigned char>(y[nj])) != 0)
                ++nj;
            if (ni - ei != nj - ej)
                return ni - ei < nj - ej;
            for (std::size_t k = 0; k < ni - ei; ++k)
                if (x[ei + k] != y[ej + k])
                    return x[ei + k] < y[ej + k];
            i = ni;
            j = nj;
            continue;
        }
        const int lx = std::tolower(cx), ly = std::tolower(cy);
        if (lx != ly)
            return lx < ly;
        ++i;
        ++j;
    }
    // One text has run out: the one with less left sorts first, so "a" precedes "ab". Equal texts
    // give false, as std::sort requires.
    return x.GetLength() - i < y.GetLength() - j;
}

namespace file_popup_menu
{
bool Qualifies(const Path& file, const std::vector<String>& extensions)
{
    if (extensions.empty())
        return true;
    const String extension = file.GetExtension().ToLower();
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const String& e) { return e == ".*" || e.ToLower() == extension; });
}
} // namespace file_popup_menu

void FilePopupMenu::AddItems(juce::PopupMenu& menu, int& nextId, const Path& folder, const String& extensions,
                             const Filter& filter)
{
    std::set<String> onTheWay;
    AddFolder(menu, nextId, folder, extensions, filter, onTheWay, 0);
}

void FilePopupMenu::AddFolder(juce::PopupMenu& menu, int& nextId, const Path& folder, const String& extensions,
                              const Filter& filter, std::set<String>& onTheWay, int depth)
{
    // A folder reached again below itself (through a link or favourite) is not entered twice.
    const Path resolved = folder.Resolve();
    const String key = juce::File::isAbsolutePath(resolved.GetString().ToJuce())
                           ? String(juce::File(resolved.GetString().ToJuce()).getLinkedTarget().getFullPathName())
                           : resolved.GetString();
    // The depth test comes first, so a folder refused for its depth leaves no key behind. The top
    // folder has depth 0, and depth 16 is still listed.
    if (depth > maxDepth || ! onTheWay.insert(key).second)
        return;

    std::vector<Path> entries;
    folder.GetChildren(entries);
    std::sort(entries.begin(), entries.end(), NaturalPathLess);

    std::vector<String> extensionList;
    if (! extensions.IsEmpty())
        for (const String& e : extensions.Split(';'))
            if (! e.IsEmpty())
                extensionList.push_back(e);
    // Titles keep the extension only when no extension list was given: "kick.wav" shows as "kick"
    // under the list ".wav".
    const auto titleOf = [&](const Path& p) {
        return (extensions.IsEmpty() ? p.GetFileName() : p.GetFileNameWithoutExtension()).ToJuce();
    };
    const String& current = currentPath.GetString();

    for (const Path& entry : entries)
    {
        if (! filter(entry) || ! entry.GetInfo().isDirectory)
            continue;
        juce::PopupMenu sub;
        // The sub-menu is filled before it is added, because addSubMenu takes the menu as it is at
        // that moment.
        AddFolder(sub, nextId, entry, extensions, filter, onTheWay, depth + 1);
        // The added "/" limits the tick to true ancestors: "/a/b" is not ticked for the current
        // path "/a/bc/x.wav".
        const bool ticked = ! current.IsEmpty() && current.StartsWith(entry.GetString() + "/");
        menu.addSubMenu(titleOf(entry), sub, true, nullptr, ticked, 0);
    }

    for (const Path& entry : entries)
    {
        if (! filter(entry) || entry.GetInfo().isDirectory || ! file_popup_menu::Qualifies(entry, extensionList))
            continue;
        const int id = nextId++;
        // An id already in the map keeps its first path, so a caller must carry nextId on between
        // calls and not restart it.
        idToPath.emplace(id, entry);
        const bool ticked = ! current.IsEmpty() && current.StartsWith(entry.GetString());
        menu.addItem(id, titleOf(entry), true, ticked);
    }

    // Leaving the folder frees its key, so the same folder may still appear in a sibling branch;
    // only ancestors are barred.
    onTheWay.erase(key);
}

Path FilePopupMenu::GetPath(int id) const
{
    const auto at = idToPath.find(id);
    return at != idToPath.end() ? at->second : Path();
}

} // namespace qel
