#pragma once

#include "vfs/Path.h"
#include "vfs/Volume.h"

#include <memory>

namespace qel
{

/** Recognises one container format by the first bytes of its file and creates its volume.

    Creators are registered with the registry (VFSHolder) at start-up, which then owns them and
    asks them in registration order when a container file is mounted.

    Thread safety: any thread; creators keep no state between calls.
*/
class VolumeCreator
{
public:
    virtual ~VolumeCreator() = default;

    /** True when this creator recognises the file at path. */
    virtual bool CanOpen(const Path& path) = 0;

    /** A new volume owned by the caller, possibly not valid (with an error text); null when
        nothing could be made. flags bit 0 (Volume::ReadOnlyAccess) asks for read-only access. */
    virtual std::unique_ptr<Volume> Create(const Path& path, int flags) = 0;
};

} // namespace qel
