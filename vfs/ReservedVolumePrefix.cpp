#include "vfs/ReservedVolumePrefix.h"

#include "vfs/VFSHolder.h"

namespace qel
{

Path DropReservedVolumePrefix(const Path& path)
{
    if (! path.GetString().StartsWith("$"))
        return path;

    const String volumeName = path.GetVolumeName();
    const String prefix(reservedVolumePrefix);
    VFSHolder& volumes = VFSHolder::GetInstance();
    if (volumes.FindVolume(volumeName) != nullptr || ! volumeName.StartsWith(prefix) ||
        volumes.FindVolume(volumeName.Mid(prefix.GetLength())) == nullptr)
        return path;

    String text("$");
    text += path.GetString().Mid(1 + prefix.GetLength());
    return Path(text);
}

} // namespace qel
