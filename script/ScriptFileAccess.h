#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vfs/Path.h"

namespace qel
{

class ScriptProcessor;
class Volume;

/** Where script-given paths may lead, and the two file operations of the data and state commands.

    Confinement, the one check every command runs on a script's path before touching it: the path
    is normalised ("." and ".." folded inside its volume) and
    - a native path ("/...") must lie inside one of the allowed roots: the folder of the
      processor's "ScriptPath" and ScriptCommandHooks::allowedRoots, with no link inside the root
      leading out of it and nothing but regular files and folders (StoredPathRule);
    - a volume path ("$Name/...") must lie on an allowed volume: a container that the script, its
      program, its performance or its original program lies in, a container whose file lies inside
      an allowed root, or the resources ("$Resource", for reading only); a favourite counts as the
      folder it stands for. The native root volume ("$/...", the whole device) is never allowed.
      Volumes keep their paths inside themselves;
    - a relative path that is left after resolution, a path no volume serves, or one that climbs
      above its start, is refused.
    Thread safety: any thread but the audio thread; touches the disk (stat) and the volume registry. */
class ScriptFileAccess
{
public:
    enum class Access
    {
        read,
        write
    };

    /** What a processor's scripts may reach. */
    struct Places
    {
        std::vector<Path> roots; // device folders
        std::vector<const Volume*> ownContainers; // the containers the script came with
    };

    /** The places allowed for the processor (null: only the hooks' roots). */
    [[nodiscard]] static Places AllowedPlaces(const ScriptProcessor* processor);

    /** The confined form of path, or nothing when it leads outside what scripts may touch. */
    [[nodiscard]] static std::optional<Path> Confine(const Path& path, const Places& places, Access access);

    /** Confine with the processor's places. */
    [[nodiscard]] static std::optional<Path> Confine(const ScriptProcessor* processor, const Path& path, Access access);

    /** The path a read command opens: resolved beside the script (ScriptCommandHooks) and
        confined; nothing when refused. */
    [[nodiscard]] static std::optional<Path> ResolveForReading(ScriptProcessor& processor, const Path& path);

    /** Reads the whole file; nothing when it does not exist, is a folder, cannot be opened or is
        longer than maxBytes. */
    [[nodiscard]] static std::optional<std::vector<char>> ReadAll(const Path& path, std::size_t maxBytes);

    /** Writes bytes to a new file beside target and renames it over target, so a failed write
        never leaves a half-written target. False when target is a folder, no stream opens, a
        write fails or the rename fails (the temporary file is then removed). */
    [[nodiscard]] static bool WriteReplacing(const Path& target, const void* bytes, std::size_t size);
};

} // namespace qel
