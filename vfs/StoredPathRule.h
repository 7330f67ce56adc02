#pragma once

#include "vfs/Path.h"

#include <compare>
#include <cstdint>
#include <optional>

namespace qel
{

/** The identity of a device file or folder (links followed): two paths naming one entry share it. */
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

/** What a path read from outside data (a host's saved state, a preset) may name.

    The user's own documents may point anywhere; a state or a preset travels between machines and
    users, so what it names is confined:
    - a relative reference stays inside the folder it is relative to: no ".." above it, and no
      link inside it that leads out of it;
    - nothing on the device that is not a regular file or a folder (FIFOs, devices, sockets), and
      nothing in the system's device and process folders.
    Volume paths ("$Bank/...") are confined by their volumes already. A missing file passes: it
    fails to load like any other.

    Thread safety: any thread; may touch the disk (stat, link resolution), never opens a file.
*/
class StoredPathRule
{
public:
    /** Whether the resolved path may be loaded for a reference stored as stored (its text as
        read, relative or absolute), resolved against baseFolder (empty when there is none). */
    [[nodiscard]] static bool Allows(const Path& stored, const Path& resolved, const Path& baseFolder);

    /** The identity of the device entry a native path names; nothing for a path on another
        volume or an entry that does not exist. */
    [[nodiscard]] static std::optional<FileIdentity> GetIdentity(const Path& path);
};

} // namespace qel
