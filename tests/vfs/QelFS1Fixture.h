#pragma once

#include "vfs/QelFS1Format.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace fs1test
{

/** A small container geometry, so a few kilobytes of data reach the indirect blocks. */
struct Geometry
{
    std::uint32_t blockSize = 512;   // 64 entries per index block
    std::uint64_t maxINodes = 64;
    std::uint64_t partSize = 0;
};

/** The bytes of an empty version-1 container: node 0 is the root folder (no entries yet),
    stored in data block 0 of group 0. */
inline std::string EmptyContainer(const Geometry& geometry = {})
{
    qel::fs1::SuperBlock header;
    header.blockSize = geometry.blockSize;
    header.maxINodes = geometry.maxINodes;
    header.rootINode = 0;
    header.partSize = geometry.partSize;
    header.text = "fixture";

    const std::uint64_t b = geometry.blockSize;
    const std::uint64_t bitmapBytes = (geometry.maxINodes + 7) / 8;
    const std::uint64_t mapEntries = geometry.maxINodes * 512 / b;
    const std::uint64_t base = 512 + bitmapBytes + 8 * mapEntries;
    std::string bytes(base + 2 * b, '\0');

    struct StringStream final : qel::OutputStream
    {
        std::string& target;
        std::int64_t at = 0;
        explicit StringStream(std::string& t) : target(t) {}
        void Flush() override {}
        bool SetPosition(std::int64_t p) override { return (at = p), true; }
        std::int64_t GetPosition() override { return at; }
        bool Write(const void* data, std::int32_t count) override
        {
            if (static_cast<std::size_t>(at + count) > target.size())
                target.resize(static_cast<std::size_t>(at + count));
            std::memcpy(target.data() + at, data, static_cast<std::size_t>(count));
            at += count;
            return true;
        }
    } stream(bytes);

    header.Write(stream);
    bytes[512] = 1; // node 0 in use
    for (std::uint64_t k = 1; k < mapEntries; ++k)
        std::memset(bytes.data() + 512 + bitmapBytes + 8 * k, 0xFF, 8);
    bytes[base] = 1; // data block 0 in use

    qel::fs1::INodeRecord root;
    root.type = 1;
    root.linkCount = 1;
    stream.SetPosition(static_cast<std::int64_t>(base + b));
    root.Write(stream);
    bytes.resize(base + 2 * b);
    return bytes;
}

} // namespace fs1test
