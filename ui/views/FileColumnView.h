#pragma once

#include <memory>
#include <optional>
#include <string>

#include "database/FileDatabase.h"
#include "foundation/SignalN.h"
#include "foundation/Trackable.h"
#include "ui/views/ColumnView.h"
#include "vfs/Path.h"
#include "vfs/PathFilter.h"

namespace qel
{

class FileColumnViewItem;

/** The virtual file system in a column view: native folders, the resource volume, sound
    containers and favourite volumes, filtered by a path filter. Files rated 5 in the sound
    database show a star; the item menu deletes files (to the desktop's trash), reveals them, and
    marks or unmarks favourites. Selections, activations and presses are reported by signals.

    Favourites are the rating column of the database's file table, looked up by the file's path
    as a bound value, so any character in a name is taken literally.

    Thread safety: message thread only. Listing, painting and the item menu query the file system
    and the database on the message thread; "Add to favorites" on a container indexes the
    container first and blocks until that ends. */
class FileColumnView : public ColumnView, public Trackable
{
public:
    /** selectionMode 1: folders are what the user activates; any other value: files. The filter
        (which may be null: everything passes) is owned from here on. The database opens on
        databasePath; a database that cannot be opened leaves the view without favourites. */
    FileColumnView(const Path& root, PathFilter* filter, int selectionMode,
                   const std::string& databasePath = FileDatabase::GetDefaultPath());
    ~FileColumnView() override;

    /** Replaces the root; with notify, emits pathSelected(path, true). */
    void SetRootPath(const Path& path, bool notify);
    /** Rebuilds from the root path and re-selects the selected path when it lies below it. */
    void SetShowExtensions(bool show);
    /** Takes ownership of filter; rebuilds as SetShowExtensions does. */
    void SetFilter(PathFilter* filter);
    /** Opens every folder on the way to path and highlights each row, without notification. A
        path outside the root re-roots the browser at the path's volume (the root path stays). */
    void SelectPath(const Path& path, bool reopen);
    void SetAllowDragAndDrop(bool allow) noexcept { allowDragAndDrop = allow; }
    void SetFont(const juce::Font& newFont) { font = newFont; repaint(); }

    [[nodiscard]] const Path& GetRootPath() const noexcept { return rootPath; }
    [[nodiscard]] const Path& GetSelectedPath() const noexcept { return selectedPath; }
    [[nodiscard]] bool GetShowExtensions() const noexcept { return showExtensions; }
    [[nodiscard]] bool GetAllowDragAndDrop() const noexcept { return allowDragAndDrop; }
    [[nodiscard]] int GetSelectionMode() const noexcept { return selectionMode; }
    [[nodiscard]] const juce::Font& GetFont() const noexcept { return font; }
    [[nodiscard]] const PathFilter* GetFilter() const noexcept { return filter.get(); }
    /** Null when the database could not be opened. */
    [[nodiscard]] FileDatabase* GetDatabase() const noexcept { return database.get(); }

    /** Whether the database rates the file as a favourite; false when it does not know the file
        or cannot be read. */
    [[nodiscard]] bool IsFavorite(const Path& path);
    /** Rates an indexed file (true when its row was found and saved). */
    bool SetFavorite(const Path& path, bool favorite);

    Signal<const Path&, bool> pathSelected;
    Signal<const Path&> pathActivated;
    Signal<const juce::MouseEvent&, const Path&> pathMouseDown;
    Signal<const juce::MouseEvent&, const Path&> pathMouseUp;
    /** A file that was to be deleted was kept: the path and the reason. Without a receiver the
        reason is shown in an alert window. */
    Signal<const Path&, const juce::String&> deletionFailed;

private:
    friend class FileColumnViewItem;

    void ReplaceRoot(const Path& path);
    void ReportDeletionFailure(const Path& path, const juce::String& reason);

    int selectionMode;
    std::unique_ptr<FileDatabase> database;
    std::unique_ptr<PathFilter> filter;
    juce::Font font;
    bool showExtensions = true;
    Path rootPath;
    Path selectedPath;
    bool allowDragAndDrop = true;
    std::unique_ptr<FileColumnViewItem> rootItem;
};

} // namespace qel
