#pragma once

#include "vfs/Path.h"

namespace qel
{

/** Some stored documents name a container with a reserved three-character prefix in front of its
    volume name ("$ZQ_Bank/..."), while the container is mounted under the plain name.

    DropReservedVolumePrefix rewrites "$" + prefix + name + rest to "$" + name + rest when the
    prefixed volume is not mounted, the name begins with the prefix (case-sensitive) and a volume
    of the plain name is mounted; any other path comes back unchanged.

    Thread safety: any thread (the volume look-ups take the registry's lock).
*/
inline constexpr const char* reservedVolumePrefix = "ZQ_";

[[nodiscard]] Path DropReservedVolumePrefix(const Path& path);

} // namespace qel
