/*
 * Decides from a file's path and first bytes whether it is a version-2 container, and builds the
 * volume for it.
 */
#include "vfs/QelFS2VolumeCreator.h"

#include "vfs/QelFS2Volume.h"

#include <cstring>

namespace qel
{

bool QelFS2VolumeCreator::CanOpen(const Path& path)
{
    const Path resolved = path.Resolve();
    const String& text = resolved.GetString();
    if (!text.StartsWith("/") && !text.StartsWith("~"))
        return false;
    if (!resolved.GetInfo().isFile)
        return false;

    const auto stream = resolved.CreateInputStream();
    if (stream == nullptr)
        return false;
    char magic[4] {};
    // A file shorter than four bytes fails on the count. memcmp is used because magic has no
    // closing 0.
    return stream->Read(magic, 4) == 4 && std::memcmp(magic, "QFS2", 4) == 0;
}

std::unique_ptr<Volume> QelFS2VolumeCreator::Create(const Path& path, int flags)
{
    // The volume takes its default cipher settings, ContainerCipherSettings::Get().
    return std::make_unique<QelFS2Volume>(path, flags);
}

} // namespace qel
