/*
 * Counts the live plugin windows, disables a window whose plugin has left LivePluginRegistry, and
 * turns drags that leave the application into native files. For a drag,
 * shouldDropFilesWhenDraggedExternally asks GetDraggedFile, which either passes a native path
 * through or has CopyCompletely stream the volume's file into the temporary folder. An empty name
 * coming back declines the drag.
 */
#include "plugin/framework/MainPluginWindowBase.h"

#include <algorithm>
#include <vector>

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "plugin/framework/LivePluginRegistry.h"
#include "plugin/framework/PluginLookAndFeel.h"
#include "vfs/Path.h"
#include "vfs/Volume.h"

namespace qel
{

namespace
{

// Every live plugin window, in construction order. Message thread.
std::vector<MainPluginWindowBase*>& Instances()
{
    static std::vector<MainPluginWindowBase*> instances;
    return instances;
}

constexpr int tooltipDelayMs = 700;

// Copies source into target; true only when every byte of the source arrived.
bool CopyCompletely(InputStream& source, OutputStream& target)
{
    const std::int64_t expected = source.GetTotalLength();
    std::vector<char> chunk(65536);
    std::int64_t copied = 0;
    for (;;)
    {
        // Zero and negative results both end the loop; the return statement then decides whether
        // that was the end of the data or a failure.
        const std::int32_t got = source.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
        if (got <= 0)
            break;
        if (! target.Write(chunk.data(), got))
            return false;
        copied += got;
    }
    target.Flush();
    // A negative total length counts as unknown, and then only the exhausted source decides. With
    // 100000 bytes expected, reads of 65536 and 34464 add up and pass.
    return source.IsExhausted() && (expected < 0 || copied == expected);
}

} // namespace

MainPluginWindowBase::MainPluginWindowBase(Plugin* owner, bool tooltip) : plugin(owner)
{
    Instances().push_back(this);
    if (tooltip)
        tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, tooltipDelayMs);
    PluginLookAndFeel::InstallForFirstWindow();
}

MainPluginWindowBase::~MainPluginWindowBase()
{
    auto& instances = Instances();
    if (const auto found = std::find(instances.begin(), instances.end(), this); found != instances.end())
        instances.erase(found);
    tooltipWindow.reset();
    stopTimer();
}

int MainPluginWindowBase::GetNumInstances() noexcept
{
    return static_cast<int>(Instances().size());
}

void MainPluginWindowBase::timerCallback()
{
    // The plugin may already be gone, so its pointer is only looked up here, never followed.
    if (LivePluginRegistry::Find(plugin) == nullptr)
        setEnabled(false);
}

bool MainPluginWindowBase::shouldDropFilesWhenDraggedExternally(
    const juce::DragAndDropTarget::SourceDetails& sourceDetails, juce::StringArray& files, bool& canMoveFiles)
{
    bool canMove = false;
    const auto file = GetDraggedFile(sourceDetails.description.toString(), canMove);
    // Declining leaves both files and canMoveFiles as the caller passed them.
    if (file.isEmpty())
        return false;

    files.add(file);
    canMoveFiles = canMove;
    return true;
}

juce::String MainPluginWindowBase::GetDraggedFile(const juce::String& description, bool& canMove)
{
    if (! description.startsWith(dragPrefix))
        return {};

    // The prefix has 9 characters and the separator takes one more, so the path starts at index
    // 10.
    const int prefixLength = static_cast<int>(std::char_traits<char>::length(dragPrefix));
    const Path path(String(description.substring(prefixLength + 1)));

    const Volume* volume = path.GetVolume();
    if (volume == nullptr || volume->GetKind() == Volume::Kind::NativeRoot)
    {
        // This is the original file, not a copy, so the receiver must not move it away.
        canMove = false;
        return path.GetString().ToJuce();
    }

    const auto copyFile =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(path.GetFileName().ToJuce());
    const Path copyPath(String(copyFile.getFullPathName()));

    auto source = path.CreateInputStream();
    if (source == nullptr)
        return {};
    auto target = copyPath.CreateOutputStream(0);
    if (target == nullptr)
        return {};

    const bool complete = CopyCompletely(*source, *target);
    // Both streams are closed before the copy is deleted or offered, since an open handle can
    // block either on some platforms.
    target.reset();
    source.reset();
    if (! complete)
    {
        // A partial copy must never be offered: the receiver would take a damaged file.
        copyFile.deleteFile();
        return {};
    }

    canMove = true;
    return copyFile.getFullPathName();
}

} // namespace qel
