#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qel
{

/** Reads numbers and bytes from a file held in memory, in an explicit byte order, for the
    importers of binary instrument formats.

    Every read is checked: a read that does not fit in the data yields zeros for what is missing,
    answers false and leaves the reader failed (IsOk false) for good, so a parser can run a whole
    record and check once. Seeks past the end fail the same way; nothing ever reads outside the
    data.

    Thread safety: a value; one thread at a time. The data must outlive the reader.
*/
class BinaryReader
{
public:
    enum class ByteOrder
    {
        LittleEndian,
        BigEndian,
    };

    BinaryReader(std::span<const std::uint8_t> bytes, ByteOrder order) noexcept : data(bytes), byteOrder(order) {}

    void SetByteOrder(ByteOrder order) noexcept { byteOrder = order; }
    [[nodiscard]] ByteOrder GetByteOrder() const noexcept { return byteOrder; }

    [[nodiscard]] std::size_t GetSize() const noexcept { return data.size(); }
    [[nodiscard]] std::size_t GetPosition() const noexcept { return position; }
    [[nodiscard]] std::size_t GetRemaining() const noexcept { return data.size() - position; }
    /** False once any read or seek failed. */
    [[nodiscard]] bool IsOk() const noexcept { return ok; }

    /** Moves to an absolute offset; at most the end of the data (the end itself is allowed). */
    bool Seek(std::size_t offset) noexcept;

    bool ReadU8(std::uint8_t& value) noexcept;
    bool ReadI8(std::int8_t& value) noexcept;
    bool ReadU16(std::uint16_t& value) noexcept;
    bool ReadI16(std::int16_t& value) noexcept;
    bool ReadU32(std::uint32_t& value) noexcept;
    bool ReadI32(std::int32_t& value) noexcept;

    /** Copies count bytes (zero-filled past the end). */
    bool ReadBytes(std::uint8_t* destination, std::size_t count) noexcept;

    /** Text up to its first NUL, at most maxBytes bytes read. terminated tells whether a NUL was
        found within them; false at the end of the data. */
    bool ReadText(std::string& text, std::size_t maxBytes, bool& terminated);

    /** The same reads at an absolute offset. */
    bool ReadU8At(std::size_t offset, std::uint8_t& value) noexcept { return Seek(offset) && ReadU8(value); }
    bool ReadI8At(std::size_t offset, std::int8_t& value) noexcept { return Seek(offset) && ReadI8(value); }
    bool ReadI16At(std::size_t offset, std::int16_t& value) noexcept { return Seek(offset) && ReadI16(value); }
    bool ReadI32At(std::size_t offset, std::int32_t& value) noexcept { return Seek(offset) && ReadI32(value); }
    bool ReadU32At(std::size_t offset, std::uint32_t& value) noexcept { return Seek(offset) && ReadU32(value); }

private:
    template <typename T>
    bool ReadNumber(T& value) noexcept;

    std::span<const std::uint8_t> data;
    ByteOrder byteOrder;
    std::size_t position = 0;
    bool ok = true;
};

} // namespace qel
