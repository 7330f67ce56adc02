#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel
{

/*  The plugin state chunk that hosts store with their projects:

        offset 0   4 bytes   "QEL4"
        offset 4   4 bytes   format version, little-endian signed 32-bit: 1
        offset 8   4 bytes   length L of the XML text in bytes (no terminating NUL), little-endian
                             signed 32-bit
        offset 12  the rest  the L bytes of text as one zlib stream (two-byte header, deflate data,
                             Adler-32 trailer; 15-bit window, default level and strategy)

    A blob that does not start with "QEL4" is taken as plain XML text.

    Host state may come from any project file, so the reader trusts nothing: the length must be
    what the stream decompresses to, the stream must be complete and intact, and nothing may follow
    it. Any thread; both functions allocate. */

/** How reading a chunk went. */
enum class StateChunkStatus
{
    Compressed,     ///< a valid chunk; the text is its decompressed XML
    PlainText,      ///< not a chunk: the whole blob is the text
    Truncated,      ///< the header or the zlib stream ends early
    UnknownVersion, ///< a version other than 1
    BadLength,      ///< a negative or too large length, or one the stream does not decompress to
    CorruptData,    ///< the zlib stream is damaged, or bytes follow its end
};

inline constexpr char stateChunkMagic[4] { 'Q', 'E', 'L', '4' };
inline constexpr std::int32_t stateChunkVersion = 1;
inline constexpr std::size_t stateChunkHeaderSize = 12;

/** Longest XML text a chunk may declare (256 MiB); larger lengths are refused before anything is
    decompressed. */
inline constexpr std::int32_t maxStateChunkTextLength = 256 * 1024 * 1024;

/** The chunk for the XML text. Throws std::length_error for a text longer than the format can
    declare. */
[[nodiscard]] std::vector<char> WriteStateChunk(std::string_view xmlText);

/** Reads a blob: for Compressed and PlainText, text receives the XML text; for every other
    status text is left empty. */
[[nodiscard]] StateChunkStatus ReadStateChunk(std::span<const char> blob, std::string& text);

/** True for the two statuses that give a text. */
[[nodiscard]] constexpr bool HasText(StateChunkStatus status) noexcept
{
    return status == StateChunkStatus::Compressed || status == StateChunkStatus::PlainText;
}

} // namespace qel
