#pragma once

#include <functional>
#include <map>
#include <set>

#include <juce_gui_basics/juce_gui_basics.h>

#include "vfs/Path.h"

namespace qel
{

/** A popup menu of a folder tree of the virtual file system: sub-folders become sub-menus, files
    of accepted types items with their own ids, and the menu remembers the path of each id.
    Entries on the way to the current path are ticked.

    Folder trees are walked at most maxDepth levels deep, and a folder already on the way down
    (a link back to an ancestor) is not entered again, so linked folders can never make the
    walk endless. Message thread; listing may block on I/O. */
class FilePopupMenu : public juce::PopupMenu
{
public:
    using Filter = std::function<bool(const Path&)>;

    static const Filter AllPaths;
    /** Leaves out entries whose file name begins with ".". */
    static const Filter NonHiddenPaths;

    static constexpr int maxDepth = 16;

    explicit FilePopupMenu(const Path& currentPath) : currentPath(currentPath) {}

    /** Adds the tree below folder to menu (this object or another). nextId is advanced past the
        ids used. extensions: dotted extensions separated by ";"; ".*" or an empty text accepts
        every file. */
    void AddItems(juce::PopupMenu& menu, int& nextId, const Path& folder, const String& extensions,
                  const Filter& filter);

    /** The path stored for id; the empty path for an id never issued. */
    [[nodiscard]] Path GetPath(int id) const;

private:
    void AddFolder(juce::PopupMenu& menu, int& nextId, const Path& folder, const String& extensions,
                   const Filter& filter, std::set<String>& onTheWay, int depth);

    std::map<int, Path> idToPath;
    const Path currentPath;
};

/** Natural order of paths: case-insensitive, runs of digits compared by value ("a2" < "a10"). */
[[nodiscard]] bool NaturalPathLess(const Path& a, const Path& b);

} // namespace qel
