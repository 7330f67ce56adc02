#pragma once

#include "foundation/RecursiveSpinLock.h"
#include "foundation/String.h"
#include "vfs/Path.h"
#include "vfs/Volume.h"
#include "vfs/VolumeCreator.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>
#include <vector>

namespace qel
{

/** The process-wide registry of mounted volumes and volume creators.

    Volumes are never unmounted: a volume pointer handed out stays valid until the registry is
    destroyed at application shutdown (with the toolkit's other deleted-at-shutdown objects).

    Thread safety: the lock guards only the volume map (Mount, FindVolume, GetVolumeForPath,
    AppendRootPaths). Creators are registered at start-up before any container is mounted and only
    read afterwards, so RegisterVolumeCreator and CreateVolume take no lock.
*/
class VFSHolder : private juce::DeletedAtShutdown
{
public:
    /** The registry, created empty on first use. Any thread. */
    static VFSHolder& GetInstance();

    /** Destroys the registry with every volume and creator; the next GetInstance builds a new,
        empty one. For shutdown and tests: no volume pointer may still be in use. */
    static void DeleteInstance();

    /** Appends a creator; the registry owns it. Start-up only, message thread. */
    void RegisterVolumeCreator(std::unique_ptr<VolumeCreator> creator);

    /** A new, unmounted volume for the file at path from the first creator (in registration
        order) that accepts the file and makes one; null when none does. Any thread. */
    [[nodiscard]] std::unique_ptr<Volume> CreateVolume(const Path& path, int flags);

    /** Takes the volume over (and leaves the pointer empty) when it is valid and its name is free;
        otherwise false, and the volume still belongs to the caller. Any thread. */
    bool Mount(std::unique_ptr<Volume>& volume);

    /** The volume registered under exactly this name (case-sensitive), or null. Any thread. */
    [[nodiscard]] Volume* FindVolume(const String& name);

    /** The volume that serves the path: an exact match of the whole text, else the longest
        registered name that the text (without a leading '$') starts with, followed by '/' or
        the end of the text. Null when none. Any thread. */
    [[nodiscard]] Volume* GetVolumeForPath(const Path& path);

    /** Appends the root path of every mounted volume, in name order. Any thread. */
    void AppendRootPaths(std::vector<Path>& paths);

    /** Mounts the native root "/" shown as "HD"; does nothing when one is mounted. Message thread,
        start-up. */
    void MountNativeRoot();

    /** Mounts the resource volume "Resource" over folder (useArchive 0) or over the archive
        "resource.zip" of the application's resources (useArchive non-zero). False when a volume
        of that name is already mounted. Message thread, start-up. */
    bool MountResources(const String& archiveName, int useArchive, const Path& folder);

    VFSHolder(const VFSHolder&) = delete;
    VFSHolder& operator=(const VFSHolder&) = delete;

private:
    VFSHolder() = default;
    ~VFSHolder() override;

    std::map<String, std::unique_ptr<Volume>> volumes; // written under lock, by Mount only
    std::vector<std::unique_ptr<VolumeCreator>> creators;
    RecursiveSpinLock lock;
};

} // namespace qel
