#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qel
{

/** The engine's input stream: every file the engine reads comes through one of these.

    Typed reads (ReadValue) obey the byte-swap flag: the platform is little-endian, and a stream
    with the flag set reads multi-byte values big-endian.

    Thread safety: one thread at a time. Implementations may do I/O, so not for the audio thread.
*/
class InputStream
{
public:
    InputStream() noexcept = default;
    virtual ~InputStream() = default;

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    /** Moves to an absolute byte position; false when the stream cannot go there. */
    virtual bool SetPosition(std::int64_t position) = 0;
    virtual std::int64_t GetPosition() = 0;
    /** True when there is nothing more to read. */
    virtual bool IsExhausted() = 0;
    /** Moves count bytes on from the current position. */
    virtual bool Skip(std::int64_t count) = 0;
    /** Length in bytes; negative when the stream does not know it. */
    virtual std::int64_t GetTotalLength() = 0;
    /** Reads up to count bytes into buffer; returns the number read (0 at the end). */
    virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;

    /** The bytes up to the next line feed, carriage return and line feed, or lone carriage
        return, without the line end; empty at the end of the stream. */
    virtual String ReadLine();

    /** The bytes up to the next zero byte (consumed, not returned) or the end of the stream. */
    virtual String ReadString();

    /** Everything from the current position to the end. */
    virtual String ReadEntireStreamAsString();

    // The three text readers collect text in pieces of up to 256 bytes, and a zero byte inside a
    // piece ends that piece's text: the rest of that piece is dropped while reading goes on.

    /** Reads one value of sizeof(T) bytes, reversed when the byte-swap flag is set. False, and
        value unchanged, when fewer bytes than that remain. */
    template <typename T>
        requires std::is_arithmetic_v<T>
    bool ReadValue(T& value)
    {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        unsigned char bytes[sizeof(T)];
        if (Read(bytes, static_cast<std::int32_t>(sizeof(T))) != static_cast<std::int32_t>(sizeof(T)))
            return false;
        if (byteSwap)
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        std::memcpy(&value, bytes, sizeof(T));
        return true;
    }

    /** When set, typed reads take multi-byte values as big-endian. Clear after construction. */
    void SetByteSwap(bool shouldSwap) noexcept { byteSwap = shouldSwap; }
    [[nodiscard]] bool GetByteSwap() const noexcept { return byteSwap; }

private:
    bool byteSwap = false;
};

} // namespace qel
