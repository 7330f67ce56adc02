#pragma once

#include <cstddef>
#include <cstdint>

namespace qel
{

/** Uncompressed sample encodings and their conversion to and from the memory formats.

    Integer values are scaled by the container size: an n-byte value v reads as v / 2^(8n - 1), so
    narrower samples stored left-justified (12 bits in 2 bytes, 20 in 3) come out right. Float
    values are copied (64-bit ones rounded to 32 bits), held to +-maxFloatSample, with NaN and
    infinities (and doubles beyond the float range) read as 0. Writing rounds to the nearest
    integer and clips to the container's range; NaN is written as 0.

    Thread safety: values and stateless functions, no allocation.
*/
/** The largest magnitude a decoded float sample keeps: 4, about +12 dBFS, room for the overs of
    mastered files while a broken file's 1e17 peaks never reach an output. */
inline constexpr float maxFloatSample = 4.0f;

struct PcmEncoding
{
    std::uint32_t channels = 1;
    /** 1, 2, 3 or 4 for integers; 4 or 8 for floats. */
    std::uint32_t bytesPerSample = 2;
    /** Bytes from one frame to the next; at least channels x bytesPerSample. */
    std::uint32_t frameBytes = 2;
    bool isFloat = false;
    bool bigEndian = false;
    /** 8-bit values stored offset by 128 (WAV). */
    bool isUnsigned = false;

    /** True for a combination the codec handles. */
    [[nodiscard]] bool IsValid() const noexcept;
};

/** True when frames of this encoding are, byte for byte, the 16-bit values DecodePcm gives
    (16-bit little-endian integers, frames packed): a reader may read them straight into place. */
[[nodiscard]] bool IsInt16Image(const PcmEncoding& encoding) noexcept;

/** Decodes frames into frames x channels interleaved floats. */
void DecodePcm(const PcmEncoding& encoding, const std::uint8_t* source, std::size_t frames, float* destination) noexcept;

/** Decodes frames into 16-bit values; exact for 16-bit integer sources, rounded and clipped for
    the others. */
void DecodePcm(const PcmEncoding& encoding, const std::uint8_t* source, std::size_t frames,
               std::int16_t* destination) noexcept;

/** Encodes count values (interleaved, count need not be whole frames) into count x bytesPerSample
    bytes; frameBytes must equal channels x bytesPerSample. */
void EncodePcm(const PcmEncoding& encoding, const float* source, std::size_t count, std::uint8_t* destination) noexcept;
void EncodePcm(const PcmEncoding& encoding, const std::int16_t* source, std::size_t count,
               std::uint8_t* destination) noexcept;

} // namespace qel
