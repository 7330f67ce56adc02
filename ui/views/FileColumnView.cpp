/*
 * Runs a file browser on top of the column view: a change of root, filter or extension display
 * replaces the whole item tree, after which the last two walk down to the selected path again. The
 * view owns the root item, the filter and the database, while items hold a plain pointer to the
 * filter and a reference to the view. A root item is therefore detached from the base class before
 * it is destroyed. Database exceptions are caught here and turn into "no favourite" or "not
 * saved".
 */
#include "ui/views/FileColumnView.h"

#include <vector>

#include "database/DatabaseModel.h"
#include "ui/views/FileColumnViewItem.h"

namespace qel
{

FileColumnView::FileColumnView(const Path& root, PathFilter* pathFilter, int mode, const std::string& databasePath)
    : selectionMode(mode), filter(pathFilter), rootPath(root)
{
    try
    {
        database = std::make_unique<FileDatabase>(databasePath);
    }
    catch (const std::exception&)
    {
        database.reset(); // browsing works without favourites
    }
    // The new item reads the view's settings in its constructor, so this comes last.
    ReplaceRoot(rootPath);
}

FileColumnView::~FileColumnView()
{
    // Members are destroyed before the ColumnView base, which must not be left pointing to a
    // deleted root item.
    SetRootItem(nullptr);
    rootItem.reset();
}

void FileColumnView::ReplaceRoot(const Path& path)
{
    // The assignment below destroys the old item, so the base class has to let go of it first.
    SetRootItem(nullptr);
    rootItem = std::make_unique<FileColumnViewItem>(*this, path, filter.get(), selectionMode);
    SetRootItem(rootItem.get());
}

void FileColumnView::SetRootPath(const Path& path, bool notify)
{
    rootPath = path;
    ReplaceRoot(rootPath);
    // Emitted after the rebuild, so receivers find the new root in place.
    if (notify)
        pathSelected(path, true);
}

void FileColumnView::SetShowExtensions(bool show)
{
    showExtensions = show;
    // Items work out their display name once, in the constructor, so the new setting needs new
    // items.
    ReplaceRoot(rootPath);
    // For a path outside the root, SelectPath would move the browser to another root, so such a
    // selection is not reopened.
    if (selectedPath.GetString().StartsWith(rootPath.GetString()))
        SelectPath(selectedPath, false);
}

void FileColumnView::SetFilter(PathFilter* newFilter)
{
    // The items keep pointers to the filter: the old one goes only after they are replaced.
    std::unique_ptr<PathFilter> old = std::move(filter);
    // newFilter must not be the filter already held, which is deleted below.
    filter.reset(newFilter);
    ReplaceRoot(rootPath);
    old.reset();
    if (selectedPath.GetString().StartsWith(rootPath.GetString()))
        SelectPath(selectedPath, false);
}

void FileColumnView::SelectPath(const Path& path, bool reopen)
{
    const Path target = path; // path may be selectedPath itself
    selectedPath = target;
    const Path base = rootItem != nullptr ? rootItem->GetPath() : Path();
    const String& text = target.GetString();

    // Walks down from the root: each component's row is opened and highlighted in turn.
    auto walk = [this, reopen](const std::vector<String>& components, std::size_t first, Path current,
                               bool joinAsPath) {
        ColumnViewItem* item = rootItem.get();
        int column = 0;
        for (std::size_t i = first; i < components.size(); ++i)
        {
            // Slashes at the start or end, or doubled ones, can give empty pieces; they use up no
            // column.
            if (components[i].IsEmpty())
                continue;
            // The second form joins plain text, so an empty first component followed by "usr"
            // gives "/usr".
            if (joinAsPath)
                current /= Path(components[i]);
            else
                current = Path(current.GetString() + "/" + components[i]);
            int index = -1;
            // Only children listed by SelectionChanged can match, so each folder must be selected
            // before its entries are searched, and a filtered entry is not found.
            for (int c = 0; c < item->GetNumChildren(); ++c)
                if (static_cast<FileColumnViewItem*>(item->GetChild(c))->GetPath() == current)
                {
                    index = c;
                    break;
                }
            // The folders opened so far stay open, and selectedPath keeps the full target.
            if (index < 0)
                break;
            item = item->GetChild(index);
            // Deselecting drops the children, so the Select that follows lists the folder afresh.
            // A re-rooted tree is new and does not need it.
            if (reopen && joinAsPath)
                item->Deselect();
            item->Select();
            SelectRow(column, index);
            ++column;
        }
    };

    if (rootItem != nullptr && text.StartsWith(base.GetString()))
    {
        std::vector<String> components;
        // Only the part below the root is split: root "/music" and target "/music/loops/a.wav"
        // give "loops" in column 0 and "a.wav" in column 1.
        text.Mid(base.GetString().GetLength()).Split('/', components);
        if (reopen)
            rootItem->Deselect();
        rootItem->Select();
        walk(components, 0, base, true);
    }
    else
    {
        std::vector<String> components;
        text.Split('/', components);
        const String first = components.empty() ? String() : components.front();
        // rootPath is left alone, so the next ReplaceRoot(rootPath) brings the old root back.
        SetRootItem(nullptr);
        rootItem = std::make_unique<FileColumnViewItem>(*this, first.IsEmpty() ? Path("/") : Path(first),
                                                        filter.get(), selectionMode);
        SetRootItem(rootItem.get());
        walk(components, 1, Path(first), false);
    }
    resized();
}

bool FileColumnView::IsFavorite(const Path& path)
{
    if (database == nullptr)
        return false;
    try
    {
        // Runs a query on each call, and Paint calls this for each row it draws.
        FileModel model(*database);
        return model.Load(DatabaseQuery::Equals(DatabaseQuery("filepath", false),
                                                DatabaseQuery(path.GetString().ToStdString())))
               && model.IsFavorite();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool FileColumnView::SetFavorite(const Path& path, bool favorite)
{
    if (database == nullptr)
        return false;
    try
    {
        FileModel model(*database);
        // A file without a row is not added here; the false result is what leads AddToFavorites to
        // index its volume.
        if (! model.Load(DatabaseQuery::Equals(DatabaseQuery("filepath", false),
                                               DatabaseQuery(path.GetString().ToStdString()))))
            return false;
        model.SetFavorite(favorite);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void FileColumnView::ReportDeletionFailure(const Path& path, const juce::String& reason)
{
    if (deletionFailed.IsConnected())
        deletionFailed(path, reason);
    else
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Delete file", reason);
}

} // namespace qel
