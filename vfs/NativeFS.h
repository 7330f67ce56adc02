#pragma once

#include "vfs/NativePathLimit.h"
#include "vfs/Volume.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace qel
{

/** The device's own file system through the toolkit's file classes.

    The registry mounts exactly one, named "/" with location "/" and shown as "HD"
    (VFSHolder::MountNativeRoot); it serves every "/..." and "$/..." path. A relative part that
    climbs above the location is refused like on every other volume, and the location itself is
    never deleted. A name that is not UTF-8, and a relative part or device path past the system's
    limit (FitsNativePathLimit), name nothing: missing to every call.

    Thread safety: any thread; the volume keeps no state of its own. Two writers on one file are
    not coordinated.
*/
class NativeFS : public Volume
{
public:
    /** A readable, writable, valid volume over the device folder at location. */
    NativeFS(const String& name, const Path& location);
    ~NativeFS() override = default;

    /** Entries of the folder in device order, hidden ones (names starting with '.') left out. */
    void GetChildren(const Path& relative, std::vector<Path>& children) override;
    /** For a missing entry only isWritable can be true: whether it could be created (the nearest
        folder above it that exists is writable). */
    Path::Info GetInfo(const Path& relative) override;
    /** The device file's full path; the empty path for a refused relative part. */
    Path GetNativePath(const Path& relative) override;
    /** Never creates the file; null for anything but a regular file (a FIFO, a device). */
    std::unique_ptr<InputStream> CreateInputStream(const Path& relative) override;
    /** Creates missing parent folders (from the top down); buffered in 32,768-byte blocks. Null
        for a folder. */
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int flags) override;
    /** Creates missing parents too, from the top down; true when the folder exists afterwards.
        The flag is ignored. */
    bool CreateDirectory(const Path& relative, int flag) override;
    /** Recursive: the whole tree, symbolic links deleted but not followed. Otherwise the file or
        empty folder; true also when nothing was there. */
    bool Delete(const Path& relative, bool recursive) override;

private:
    // The device file of a relative part; nothing when the part climbs above the location or the
    // text names no file (not UTF-8, past the system's limit).
    [[nodiscard]] std::optional<juce::File> DeviceFile(const Path& relative) const;
};

} // namespace qel
