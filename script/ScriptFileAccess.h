#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vfs/Path.h"

namespace qel
{

class ScriptProcessor;

/** Where script-given paths may lead, and the two file operations of the data and state commands.

    Confinement: a path from a script is normalised ("." and ".." folded inside its volume) and
    - a volume path ("$Bank/...") stays as it is: volumes keep it inside themselves; writes to
      read-only volumes fail there;
    - a native path must lie inside one of the allowed roots: the folder of the processor's
      "ScriptPath" and ScriptCommandHooks::allowedRoots, with no link inside the root leading out
      of it and nothing but regular files and folders (StoredPathRule);
    - a relative path that is left after resolution, or that climbs above its start, is refused.
    Thread safety: any thread but the audio thread; touches the disk (stat). */
class ScriptFileAccess
{
public:
    /** The roots allowed for the processor (null: only the hooks' roots). */
    [[nodiscard]] static std::vector<Path> AllowedRoots(const ScriptProcessor* processor);

    /** The confined form of path, or nothing when it leads outside what scripts may touch. */
    [[nodiscard]] static std::optional<Path> Confine(const Path& path, const std::vector<Path>& roots);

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
