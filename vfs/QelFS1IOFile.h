#pragma once

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "vfs/QelFS1FileSystem.h"

#include <memory>

namespace qel::fs1
{

/** The stream over one stored file of a version-1 container: one position for reading and
    writing, clamped to the file's size before each transfer (so writing past the end appends).

    The stream keeps the container's file system alive, so it may outlive the volume; a file
    deleted meanwhile reads and writes nothing.

    Thread safety: one thread at a time per stream; transfers take the container's lock. */
class IOFile final : public OutputStream, public InputStream
{
public:
    IOFile(std::shared_ptr<FileSystem> fileSystem, FileSystem::NodePtr file);
    /** Stores the file's record when it changed. */
    ~IOFile() override;

    void Flush() override {}
    bool SetPosition(std::int64_t newPosition) override;
    std::int64_t GetPosition() override { return static_cast<std::int64_t>(position); }
    bool Write(const void* bytes, std::int32_t count) override;

    bool IsExhausted() override;
    bool Skip(std::int64_t count) override;
    std::int64_t GetTotalLength() override;
    std::int32_t Read(void* buffer, std::int32_t count) override;

private:
    std::shared_ptr<FileSystem> fileSystem;
    FileSystem::NodePtr file;
    std::uint64_t position = 0;
};

} // namespace qel::fs1
