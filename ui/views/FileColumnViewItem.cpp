/*
 * Represents one path as a row of the file browser and carries out what the user does with it.
 * Selecting a folder lists its entries as child items and deselecting it drops them, so the tree
 * holds only what is open. Display settings, favourites and signals belong to the shared view,
 * which the items call for painting and events. Deleting a file can destroy the item that handles
 * the click, so no member may be used after that.
 */
#include "ui/views/FileColumnViewItem.h"

#include <algorithm>
#include <vector>

#include "ui/views/ColumnViewLookAndFeelMethods.h"
#include "ui/views/FileColumnView.h"
#include "ui/views/FileColumnViewTrash.h"
#include "ui/views/FilePopupMenu.h"
#include "ui/views/MenuRunner.h"
#include "vfs/NativeFS.h"
#include "vfs/Volume.h"

namespace qel
{

namespace
{

bool FileColumnViewItemOnNativeFS(const Path& path)
{
    // The path is resolved first, since a path may lead to a volume other than the one it names.
    // No volume counts as not native.
    const auto* volume = path.Resolve().GetVolume();
    return volume != nullptr && dynamic_cast<const NativeFS*>(volume) != nullptr;
}

} // namespace

FileColumnViewItem::FileColumnViewItem(FileColumnView& view, const Path& itemPath, const PathFilter* itemFilter,
                                       int mode, std::optional<bool> inherited)
    : fileView(view), path(itemPath), filter(itemFilter), selectionMode(mode)
{
    displayName = path.GetFileName().ToJuce();
    // Folders keep their full name, so a folder called "Kit.v2" is not cut.
    if (! fileView.GetShowExtensions() && ! MightContainSubItems())
        displayName = displayName.dropLastCharacters(path.GetExtension().ToJuce().length());
    if (inherited)
    {
        // Children take over the parent's answer, which saves resolving the path of each entry;
        // only an item built without it looks up the volume.
        insideVolume = *inherited;
    }
    else
    {
        const auto* volume = path.Resolve().GetVolume();
        insideVolume = volume != nullptr && volume->GetKind() != Volume::Kind::NativeRoot;
    }
    // The filter has the last word on the name and sees it after the extension was removed.
    if (filter != nullptr)
        displayName = filter->GetDisplayName(displayName, insideVolume);
}

bool FileColumnViewItem::MightContainSubItems()
{
    // Asked of the file system on each call. A path that no longer exists answers false and is
    // treated like a file.
    const auto info = path.GetInfo();
    return info.exists && info.isDirectory;
}

void FileColumnViewItem::SelectionChanged(bool isNowSelected)
{
    if (! isNowSelected)
    {
        // The next selection reads the folder again, so changes on disk show up then.
        RemoveAllChildren();
        return;
    }
    if (! MightContainSubItems())
        return;
    std::vector<Path> entries;
    path.GetChildren(entries);
    // Sorted before the split, so folders and files each keep this order.
    std::sort(entries.begin(), entries.end(), NaturalPathLess);
    std::vector<Path> folders, files;
    for (const auto& entry : entries)
    {
        if (filter != nullptr && ! filter->Accept(entry))
            continue;
        const auto info = entry.GetInfo();
        (info.isDirectory ? folders : files).push_back(entry);
    }
    // Folders come before files: "b.wav", "Kits", "a.wav" become "Kits", "a.wav", "b.wav".
    for (const auto* group : { &folders, &files })
        for (const auto& entry : *group)
            AddChild(new FileColumnViewItem(fileView, entry, filter, selectionMode, insideVolume));
}

int FileColumnViewItem::GetPreferredWidth()
{
    const int itemHeight = GetItemHeight();
    const auto font = fileView.GetFont().withHeight(0.7f * static_cast<float>(itemHeight));
    auto& look = ColumnViewLookAndFeelMethods::For(fileView);
    // The text width is rounded up, and one item height is added for the arrow or star. A name
    // 130.2 wide at item height 24 asks for 131 + 24 = 155.
    const int width = juce::roundToInt(std::ceil(font.getStringWidthFloat(displayName))) + itemHeight;
    // std::clamp needs an upper bound no lower than the lower one, and a look-and-feel may return
    // a maximum below its minimum; the inner max covers that. With the defaults, 60 becomes 150
    // and 420 becomes 300.
    return std::clamp(width, look.getColumnViewMinimumColumnWidth(),
                      std::max(look.getColumnViewMinimumColumnWidth(), look.getColumnViewMaximumColumnWidth(width)));
}

int FileColumnViewItem::GetItemHeight()
{
    return fileView.GetRowHeight() + 4;
}

void FileColumnViewItem::Paint(juce::Graphics& g, int width, int height, bool isSelected)
{
    // Looked up at each paint, so a repaint is enough to show a changed favourite.
    const bool favourite = fileView.IsFavorite(path);
    // Packed as drawColumnViewItemText unpacks it: a selected favourite gives 0x101.
    const int flags = (favourite ? 1 : 0) | (isSelected ? 0x100 : 0);
    ColumnViewLookAndFeelMethods::For(fileView).drawColumnViewItemText(fileView, displayName, g, width, height,
                                                                        GetItemHeight(), fileView.GetFont(), flags);
}

void FileColumnViewItem::ItemActivated()
{
    const bool folder = MightContainSubItems();
    // Activating the other sort of item, such as a file in mode 1, emits nothing.
    if ((selectionMode == 1 && folder) || (selectionMode != 1 && ! folder))
        fileView.pathActivated(path);
}

void FileColumnViewItem::ItemSelected()
{
    // Stored before the signal, so receivers that ask the view for its selected path get the new
    // one.
    fileView.selectedPath = path;
    fileView.pathSelected(path, true);
}

void FileColumnViewItem::ItemMouseDown(const juce::MouseEvent& event)
{
    fileView.pathMouseDown(event, path);
}

void FileColumnViewItem::ItemMouseUp(const juce::MouseEvent& event)
{
    fileView.pathMouseUp(event, path);
}

juce::String FileColumnViewItem::GetName()
{
    // The full file name, while displayName may lack the extension or have been changed by the
    // filter.
    return path.GetFileName().ToJuce();
}

void FileColumnViewItem::ItemClicked(const juce::MouseEvent& event)
{
    // A click with Ctrl held opens the menu as a right click does.
    if (! (event.mods.isRightButtonDown() || event.mods.isCtrlDown()))
        return;
    const bool folder = MightContainSubItems();
    juce::PopupMenu menu;
    if (! folder && path.GetInfo().isWritable)
        menu.addItem(deleteFileId, "Delete file");
    // Files on the native file system are offered "Reveal" instead of the favourite entries, which
    // appear only for files elsewhere.
    if (FileColumnViewItemOnNativeFS(path))
    {
        // The separator is needed only when the delete entry stands above it.
        if (menu.getNumItems() > 0)
            menu.addSeparator();
        menu.addItem(revealId, "Reveal in Finder");
    }
    else if (! folder)
    {
        if (fileView.IsFavorite(path))
            menu.addItem(removeFavoriteId, "Remove from favorites");
        else
            menu.addItem(addFavoriteId, "Add to favorites");
    }
    // A folder outside the native file system gets no entries, so no empty menu opens.
    if (menu.getNumItems() == 0)
        return;

    juce::Component* target = event.eventComponent != nullptr ? event.eventComponent : &fileView;
    switch (RunMenu(menu, *target))
    {
        case deleteFileId: DeleteFile(); return; // this item may be gone
        case revealId: juce::File(path.Resolve().GetNativePath().GetString().ToJuce()).revealToUser(); break;
        case addFavoriteId: AddToFavorites(); break;
        case removeFavoriteId:
            fileView.SetFavorite(path, false);
            fileView.repaint();
            break;
        default: break;
    }
}

void FileColumnViewItem::DeleteFile()
{
    // Files go to the desktop's trash, never deleted for good; a file that stays keeps its row.
    // Containers have no trash: their files are kept.
    const Path resolved = path.Resolve();
    if (! FileColumnViewItemOnNativeFS(path))
    {
        fileView.ReportDeletionFailure(path, "There is no trash for files inside '" + resolved.GetVolumeName().ToJuce()
                                                 + "'; the file was kept.");
        return;
    }
    // The trash works on native files, so the resolved native path is used and not the path shown
    // in the browser.
    const juce::File file(resolved.GetNativePath().GetString().ToJuce());
    switch (FileColumnViewTrash::MoveToTrash(file))
    {
        case FileColumnViewTrash::Outcome::moved:
            // An item without a parent, such as the root item, stays in place.
            if (auto* owner = GetParent())
                owner->RemoveChild(this); // deletes this item
            return;
        case FileColumnViewTrash::Outcome::noTrash:
            fileView.ReportDeletionFailure(path, "There is no trash to move '" + file.getFileName()
                                                     + "' to; the file was kept.");
            return;
        case FileColumnViewTrash::Outcome::failed:
            fileView.ReportDeletionFailure(path, "The file '" + file.getFileName() + "' could not be moved to the trash.");
            return;
    }
}

void FileColumnViewItem::AddToFavorites()
{
    auto* database = fileView.GetDatabase();
    if (database == nullptr)
        return;
    // Marking is tried first, so a file with a row avoids the slow indexing. Only a failure
    // outside the native file system goes on to index the volume.
    if (! fileView.SetFavorite(path, true) && ! FileColumnViewItemOnNativeFS(path))
    {
        if (auto* volume = path.GetVolume())
        {
            try
            {
                database->IndexVolume(*volume);
            }
            catch (const std::exception&)
            {
                return; // the file stays unmarked
            }
            // Indexing may have created the missing row, so marking is tried once more; if it
            // fails again, the file simply shows no star.
            fileView.SetFavorite(path, true);
        }
    }
    fileView.repaint();
}

} // namespace qel
