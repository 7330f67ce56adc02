#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qel
{

/** The engine's output stream: every file the engine writes goes through one of these.

    Typed writes (WriteValue) obey the byte-swap flag: the platform is little-endian, and a stream
    with the flag set writes multi-byte values big-endian. The sample-array writes ignore the flag;
    the caller picks the plain or the swapped form.

    Thread safety: one thread at a time. Implementations may do I/O, so not for the audio thread.
*/
class OutputStream
{
public:
    OutputStream() noexcept = default;
    virtual ~OutputStream() = default;

    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    virtual void Flush() = 0;
    /** Moves to an absolute byte position, so earlier bytes can be written again. */
    virtual bool SetPosition(std::int64_t position) = 0;
    virtual std::int64_t GetPosition() = 0;
    /** Writes count bytes; true only when all of them were written. */
    virtual bool Write(const void* bytes, std::int32_t count) = 0;

    /** Writes the sizeof(T) bytes of value, reversed when the byte-swap flag is set. */
    template <typename T>
        requires std::is_arithmetic_v<T>
    bool WriteValue(T value)
    {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        if (byteSwap)
            for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        return Write(bytes, static_cast<std::int32_t>(sizeof(T)));
    }

    /** Writes count values in native (little-endian) order. True when everything was written. */
    bool WriteInt16(const std::int16_t* values, std::uint32_t count);
    bool WriteInt32(const std::int32_t* values, std::uint32_t count);

    /** Writes count values with the bytes of each reversed; the caller's values are not changed.
        True when everything was written. */
    bool WriteInt16Swapped(const std::int16_t* values, std::uint32_t count);
    bool WriteInt32Swapped(const std::int32_t* values, std::uint32_t count);

    /** When set, typed writes give multi-byte values big-endian. Clear after construction. */
    void SetByteSwap(bool shouldSwap) noexcept { byteSwap = shouldSwap; }
    [[nodiscard]] bool GetByteSwap() const noexcept { return byteSwap; }

private:
    bool WriteBlock(const void* bytes, std::uint64_t size);
    template <typename T>
    bool WriteSwapped(const T* values, std::uint32_t count);

    bool byteSwap = false;
};

} // namespace qel
