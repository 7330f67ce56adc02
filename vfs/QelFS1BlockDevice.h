#pragma once

#include "foundation/InputStream.h"
#include "foundation/OutputStream.h"
#include "vfs/Crypter.h"
#include "vfs/Path.h"
#include "vfs/QelFS1Bitmap.h"
#include "vfs/QelFS1Format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel
{
class MultiFile;
}

namespace qel::fs1
{

/** The streams of one version-1 container and the block groups inside them.

    Data moves through a one-block window holding the plain and the stored form of one data
    block, enciphered or deciphered as a whole (B / 8 units, position 0) when a cipher is set and
    raw mode is off. Records, index blocks and bitmaps move in clear and bypass the window; a
    transfer that touches the windowed block flushes and empties the window first.

    Every block number that comes from the container is checked against the groups that exist,
    so a damaged container cannot steer a transfer outside its data area.

    Thread safety: none of its own; the file system's lock covers every call. */
class BlockDevice
{
public:
    /** Opens the container at path (in part files when its header names a part size). A device
        without an output stream is read-only. */
    BlockDevice(const Path& path, bool writable);
    /** Flushes the window and writes the header back when writable. */
    ~BlockDevice();

    BlockDevice(const BlockDevice&) = delete;
    BlockDevice& operator=(const BlockDevice&) = delete;

    /** True when the header was read and its geometry fits the container. */
    [[nodiscard]] bool IsOpen() const noexcept { return input != nullptr && geometry.has_value(); }
    [[nodiscard]] bool IsWritable() const noexcept { return output != nullptr; }
    [[nodiscard]] const Geometry& GetGeometry() const noexcept { return *geometry; }
    [[nodiscard]] SuperBlock& Header() noexcept { return header; }
    [[nodiscard]] std::uint64_t GetLength() const noexcept { return length; }

    /** "blowfish" or "light" with a non-empty key sets that cipher; anything else clears it. */
    void SetCrypter(const std::string& name, const std::string& key);
    [[nodiscard]] bool HasCrypter() const noexcept { return cipher != nullptr; }
    /** Raw mode bypasses the cipher (for the manifest, stored in clear). Flushes first. */
    void SetRawMode(bool raw);

    /** True when the block lies in a group that exists. */
    [[nodiscard]] bool IsValidBlock(std::uint64_t block) const noexcept;

    // Data through the window at the device position.
    void SetPosition(std::uint64_t newPosition) noexcept { position = newPosition; }
    std::uint64_t Read(void* destination, std::uint64_t count);
    std::uint64_t Write(const void* source, std::uint64_t count);
    bool Flush();
    /** Writes B zero bytes through the window (enciphered with a cipher). */
    bool ZeroBlock(std::uint64_t block);

    // Clear transfers that bypass the window.
    bool ReadBytesAt(std::uint64_t offset, void* destination, std::uint64_t count);
    bool WriteBytesAt(std::uint64_t offset, const void* source, std::uint64_t count);
    bool ReadINodeRecord(std::uint64_t offset, INodeRecord& record);
    bool WriteINodeRecord(std::uint64_t offset, const INodeRecord& record);
    /** An index block of B / 8 block numbers. */
    bool ReadIndexBlock(std::uint64_t block, std::vector<std::uint64_t>& entries);
    bool WriteIndexBlock(std::uint64_t block, const std::vector<std::uint64_t>& entries);

    // Block groups.
    bool AllocateBlocks(std::uint64_t count, std::vector<std::uint64_t>& blocks);
    bool FreeBlocks(const std::vector<std::uint64_t>& blocks);
    bool SaveGroups();
    bool WriteSuperBlock();

private:
    bool LoadWindow(std::uint64_t offset);
    void DropWindowTouching(std::uint64_t offset, std::uint64_t count);
    bool LoadGroups();
    bool AddGroup();
    bool ExtendTo(std::uint64_t offset, std::uint8_t fill);
    bool ReadInput(std::uint64_t offset, void* destination, std::uint64_t count);
    bool WriteOutput(std::uint64_t offset, const void* source, std::uint64_t count);

    Path containerPath;
    SuperBlock header;
    std::optional<Geometry> geometry;
    std::unique_ptr<InputStream> input;
    std::unique_ptr<OutputStream> output;
    MultiFile* outputParts = nullptr; // output, when the container is stored in part files
    bool inputStale = false;   // part files were added since the input stream opened them
    bool outputPending = false; // bytes written since the last read of the input stream
    std::uint64_t length = 0;  // the container's length, including everything written
    std::vector<std::unique_ptr<Bitmap>> groups;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> plain, stored;
    std::uint64_t windowStart = none;
    bool windowDirty = false;
    std::unique_ptr<Crypter> cipher;
    bool rawMode = false;
};

} // namespace qel::fs1
