#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qel
{

/** One chunk of a sample file kept as opaque bytes, so that a file read and written again keeps
    the chunks this system does not interpret (and the raw copies of those it reads, such as
    "smpl" or "acid").

    The writers put back only chunks from their own kind of file: a chunk's contents may hold
    multi-byte values in that file's byte order, so a chunk read from a big-endian RIFX file is not
    copied into a little-endian WAV file, nor an AIFF chunk into a WAV file.

    Thread safety: a value.
*/
struct SampleChunk
{
    /** The kind of file the chunk came from. */
    enum class Origin : std::int32_t
    {
        Wav = 0,  // RIFF, little-endian
        Rifx = 1, // RIFF layout, big-endian
        Aiff = 2, // AIFF and AIFC
        Caf = 3,
    };

    std::array<char, 4> id {};
    Origin origin = Origin::Wav;
    /** True when the chunk came after the sound data in its file; writers keep that side. */
    bool afterSoundData = false;
    std::vector<std::uint8_t> data;

    [[nodiscard]] std::string_view GetId() const noexcept { return { id.data(), id.size() }; }
    [[nodiscard]] bool HasId(std::string_view other) const noexcept { return GetId() == other; }

    [[nodiscard]] bool operator==(const SampleChunk& other) const noexcept = default;
};

} // namespace qel
