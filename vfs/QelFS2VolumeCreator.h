#pragma once

#include "vfs/VolumeCreator.h"

namespace qel
{

/** Recognises a version-2 container by its first four bytes "QFS2" and makes its volume.

    Thread safety: any thread; no state.
*/
class QelFS2VolumeCreator final : public VolumeCreator
{
public:
    /** True for an absolute device path ("/..." or "~...", after favourites are resolved) to an
        existing file that starts with "QFS2". */
    bool CanOpen(const Path& path) override;

    /** A new QelFS2Volume; it may come back not valid, with its error text. */
    std::unique_ptr<Volume> Create(const Path& path, int flags) override;
};

} // namespace qel
