#pragma once

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "vfs/Path.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** One byte stream stored as numbered part files of one fixed size, for containers that must
    live on file systems that limit file sizes.

    Part 0 is the base file itself; part k lies beside it, named by the base file's name followed
    by k in decimal ("bank.qfs", "bank.qfs1", "bank.qfs2", ...). Every part but the last holds
    exactly partSize bytes. Input and output share one position.

    Modes: read (every existing part opened for reading), append (every existing part opened for
    writing with its content kept) and write (existing parts deleted, part 0 created empty). Only
    input parts count for the length and exhaustion, so a stream opened for writing reports
    length 0 and reads nothing. A part that exists but cannot be opened leaves an empty slot:
    reads stop before it, writes fail when they reach it.

    Thread safety: one thread at a time.
*/
class MultiFile final : public OutputStream, public InputStream
{
public:
    enum class Mode
    {
        Read,
        Append,
        Write,
    };

    /** partSize below 1 is taken as 1. */
    MultiFile(const Path& basePath, std::uint64_t partSize, Mode mode);
    ~MultiFile() override;

    /** The path of part k: the base itself for 0, else the base's name followed by k. */
    [[nodiscard]] static Path PartPath(const Path& base, std::uint64_t part);

    /** Flushes the part that holds the position. */
    void Flush() override;
    /** Flushes every open output part. */
    void FlushAll();
    bool SetPosition(std::int64_t newPosition) override;
    std::int64_t GetPosition() override { return static_cast<std::int64_t>(position); }
    bool Write(const void* bytes, std::int32_t count) override;

    bool IsExhausted() override;
    bool Skip(std::int64_t count) override;
    std::int64_t GetTotalLength() override;
    std::int32_t Read(void* buffer, std::int32_t count) override;

    [[nodiscard]] std::size_t GetNumInputParts() const noexcept { return inputParts.size(); }
    [[nodiscard]] std::size_t GetNumOutputParts() const noexcept { return outputParts.size(); }

private:
    std::uint64_t partSize;
    std::vector<std::unique_ptr<InputStream>> inputParts;   // index = part number; null = failed
    std::vector<std::unique_ptr<OutputStream>> outputParts; // index = part number; null = failed
    std::uint64_t position = 0;
    Path basePath;
};

} // namespace qel
