#pragma once

#include <optional>

#include "ui/views/ColumnViewItem.h"
#include "vfs/Path.h"

namespace qel
{

class FileColumnView;
class PathFilter;

/** One listed file or folder of a FileColumnView. A folder lists its accepted entries when it
    opens (folders first, each group in natural order) and forgets them when it closes.

    Thread safety: message thread only; listing and painting may block on I/O. */
class FileColumnViewItem : public ColumnViewItem
{
public:
    /** insideVolume: inherited from the parent; unset for a root, which computes it. */
    FileColumnViewItem(FileColumnView& view, const Path& path, const PathFilter* filter, int selectionMode,
                       std::optional<bool> insideVolume = std::nullopt);

    [[nodiscard]] const Path& GetPath() const noexcept { return path; }
    [[nodiscard]] const juce::String& GetDisplayName() const noexcept { return displayName; }
    /** True on a container or the resource volume (not the device's file system). */
    [[nodiscard]] bool IsInsideVolume() const noexcept { return insideVolume; }

    bool MightContainSubItems() override;
    void SelectionChanged(bool isNowSelected) override;
    int GetPreferredWidth() override;
    int GetItemHeight() override;
    void Paint(juce::Graphics&, int width, int height, bool isSelected) override;
    void ItemActivated() override;
    void ItemSelected() override;
    void ItemMouseDown(const juce::MouseEvent&) override;
    void ItemMouseUp(const juce::MouseEvent&) override;
    void ItemClicked(const juce::MouseEvent&) override;
    juce::String GetDragSourceDescription() override { return {}; }
    juce::String GetName() override;

    /** Item menu ids. */
    enum MenuId
    {
        deleteFileId = 1,
        revealId = 2,
        addFavoriteId = 3,
        removeFavoriteId = 4,
    };

private:
    void DeleteFile();
    void AddToFavorites();

    FileColumnView& fileView;
    Path path;
    const PathFilter* filter;
    int selectionMode;
    bool insideVolume = false;
    juce::String displayName;
};

} // namespace qel
