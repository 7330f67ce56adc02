#pragma once

// EXS instrument files written byte by byte for the import tests, in either byte order: the
// header, zone, group, sample and parameter chunks, with the 32,768 fold of large headers.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qel::test
{

class ExsWriter
{
public:
    enum Kind : std::uint8_t
    {
        zone = 1,
        group = 2,
        sample = 3,
        parameters = 4,
    };

    /** signature: "TBOS" or "JBOS" little-endian, "SOBT" or "SOBJ" big-endian. */
    explicit ExsWriter(const char* signature, std::int32_t headerSize = 0, std::uint8_t variant = 0)
        : bigEndian(signature[0] == 'S'), variant(variant), folds(headerSize > 32768)
    {
        bytes.resize(84);
        Put(0, {variant, 0x01, 0x00, 0x40});
        Put32(4, static_cast<std::uint32_t>(headerSize));
        std::memcpy(bytes.data() + 16, signature, 4);
        next = static_cast<std::size_t>(84 + headerSize - (folds ? 32768 : 0));
        Grow(next);
    }

    /** A chunk at the place the previous one leads to; its start. */
    std::size_t Chunk(std::uint8_t kind, const std::string& name, std::int32_t size, const char* marker = "\0\0\0\0")
    {
        const std::size_t at = next;
        Grow(at + 84 + static_cast<std::size_t>(size > 0 ? size : 0));
        Put(at, {variant, 0x01, 0x00, kind});
        Put32(at + 4, static_cast<std::uint32_t>(size));
        std::memcpy(bytes.data() + at + 16, marker, 4);
        for (std::size_t i = 0; i < 64; ++i)
            bytes[at + 20 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
        const std::int64_t span = 84 + static_cast<std::int64_t>(size);
        next = static_cast<std::size_t>(static_cast<std::int64_t>(at) + span - (folds && span > 32768 ? 32768 : 0));
        return at;
    }

    std::size_t Zone(const std::string& name, std::int32_t groupIndex, std::int32_t sampleIndex)
    {
        const std::size_t at = Chunk(zone, name, 96);
        Put32(at + 172, static_cast<std::uint32_t>(groupIndex));
        Put32(at + 176, static_cast<std::uint32_t>(sampleIndex));
        Put8(at + 91, 127); // high key
        Put8(at + 94, 127); // high velocity
        return at;
    }

    std::size_t Sample(const std::string& file, const std::string& folder)
    {
        const std::size_t at = Chunk(sample, file, 420);
        for (std::size_t i = 0; i < folder.size(); ++i)
            bytes[at + 164 + i] = static_cast<std::uint8_t>(folder[i]);
        bytes[at + 164 + folder.size()] = 0;
        return at;
    }

    void Put8(std::size_t at, std::uint8_t value) { bytes.at(at) = value; }
    void Put16(std::size_t at, std::uint16_t value) { PutNumber(at, value, 2); }
    void Put32(std::size_t at, std::uint32_t value) { PutNumber(at, value, 4); }

    /** Fills name bytes without a terminating NUL up to the chunk's 256-byte limit. */
    void Unterminate(std::size_t chunk)
    {
        Grow(chunk + 20 + 256);
        for (std::size_t i = 0; i < 256; ++i)
            bytes[chunk + 20 + i] = 'x';
    }

    std::vector<std::uint8_t> bytes;

private:
    void Put(std::size_t at, std::initializer_list<std::uint8_t> values)
    {
        std::size_t i = at;
        for (const std::uint8_t v : values)
            bytes.at(i++) = v;
    }

    void PutNumber(std::size_t at, std::uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
        {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> shift);
        }
    }

    void Grow(std::size_t size)
    {
        if (bytes.size() < size)
            bytes.resize(size, 0);
    }

    bool bigEndian;
    std::uint8_t variant;
    bool folds;
    std::size_t next = 0;
};

} // namespace qel::test
