#pragma once

#include "vfs/VolumeCreator.h"

namespace qel
{

/** Recognises version-1 containers by their first five bytes ("QelFS" or "QEL S"). Registered
    first, before the version-2 and legacy-bank creators. Any thread. */
class QelFS1VolumeCreator final : public VolumeCreator
{
public:
    bool CanOpen(const Path& path) override;
    std::unique_ptr<Volume> Create(const Path& path, int flags) override;
};

} // namespace qel
