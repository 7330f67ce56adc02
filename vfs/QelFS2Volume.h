#pragma once

#include "vfs/ContainerCipherSettings.h"
#include "vfs/ContainerManifest.h"
#include "vfs/QelFS2FileSystem.h"
#include "vfs/QelFS2Handle.h"
#include "vfs/Volume.h"

#include <memory>

namespace qel
{

/** A version-2 soundbank container presented as a volume: "$" + the container file's name.

    The volume offers reading only: listings, information, input streams (and, through the base,
    sample readers and program loading). Output streams, folder creation and deletion always fail.
    Creation flags 1 open the container read-only (how the application mounts its soundbanks);
    flags 0 open it read-write, which the volume never uses to write.

    Opening checks the container's structure and fails with "'%1' isn't a valid QFS" for a
    damaged one; a cut-short manifest fails with "Can't read manifest in '%1'". After a manifest
    was read, the content cipher registered for the container's name in ContainerCipherSettings
    (never anything stored in the container) is given to the file system.

    Thread safety: any thread, without a lock of its own; the file system keeps one file stream
    per thread and guards its tables. Streams must be deleted before the volume.
*/
class QelFS2Volume final : public Volume
{
public:
    /** Opens the container at path (flags bit 0: read-only). Check IsValid and GetErrorText. */
    QelFS2Volume(const Path& path, int flags, const ContainerCipherSettings& settings = ContainerCipherSettings::Get());
    ~QelFS2Volume() override;

    void GetChildren(const Path& relative, std::vector<Path>& children) override;
    Path::Info GetInfo(const Path& relative) override;
    String GetMetadata(const String& section, const String& key, const String& defaultValue) override;
    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override;
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) override;
    bool CreateDirectory(const Path& relative, int flag) override;
    bool Delete(const Path& relative, bool recursive) override;

    /** The open container, null when the file was not found. */
    [[nodiscard]] fs2::FileSystem* GetFileSystem() const noexcept { return fileSystem.get(); }
    [[nodiscard]] const ContainerManifest& GetManifest() const noexcept { return manifest; }

private:
    // The entry at the relative part; empty when the part climbs above the root or is missing.
    [[nodiscard]] fs2::Handle<fs2::INode> Lookup(const Path& relative) const;
    void Open(const Path& path, const ContainerCipherSettings& settings);

    int flags;
    std::unique_ptr<fs2::FileSystem> fileSystem;
    ContainerManifest manifest;
};

} // namespace qel
