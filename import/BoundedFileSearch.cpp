#include "import/BoundedFileSearch.h"

#include <vector>

namespace qel
{

namespace file_search
{

Path Search(const Path& folder, const String& name, FileSearchBudget& budget, int depth)
{
    std::vector<Path> children;
    folder.GetChildren(children);
    std::vector<Path> folders;
    for (const Path& child : children)
    {
        if (budget.entries == 0)
            return {};
        --budget.entries;
        const Path::Info info = child.GetInfo();
        if (info.isFile && child.GetFileName() == name)
            return child;
        if (info.isDirectory)
            folders.push_back(child);
    }
    if (depth >= budget.depth)
        return {};
    for (const Path& child : folders)
        if (Path found = Search(child, name, budget, depth + 1); ! found.IsEmpty())
            return found;
    return {};
}

} // namespace file_search

Path FindFileBelow(const Path& folder, const String& name, FileSearchBudget& budget)
{
    if (name.IsEmpty() || name == "." || name == ".." || name.IndexOf('/') || name.IndexOf('\\'))
        return {};
    return file_search::Search(folder, name, budget, 0);
}

} // namespace qel
