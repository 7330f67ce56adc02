#pragma once

#include "dsp/stretch/StretchTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel::vARuzur
{

/** The stored stretch analysis, little-endian: a 56-byte header (magic, version, the four
    settings, channels, rate, frames, segment step and length, onset hop, transient flag, N),
    N transient strengths, the segment count M and M packed 7-byte segments (float level,
    16-bit period, 8-bit shape), zero padding to a multiple of 32 bytes. */
inline constexpr std::int32_t analysisRecordMagic = 8741022;
inline constexpr std::int32_t analysisRecordVersion = 1000;

/** Size of the record of info in bytes. */
[[nodiscard]] std::uint64_t GetAnalysisRecordSize(const SampleInfo& info) noexcept;

/** Writes the record into destination (GetAnalysisRecordSize bytes) with the engine's rate. */
void WriteAnalysisRecord(const SampleInfo& info, std::uint8_t* destination, float sampleRate) noexcept;

/** Validates a record read from outside (sample files, imported programs) and builds a
    SampleInfo from it and the sample it claims to describe; null when the record is malformed
    or was made for a sample of other frames or channels. Set-up code, allocates. */
[[nodiscard]] std::unique_ptr<SampleInfo> ReadAnalysisRecord(const std::uint8_t* bytes, std::size_t byteCount,
    const SampleDescription& description);

/** The settings at the head of a record (24 bytes suffice); false unless magic and version
    match. */
[[nodiscard]] bool ReadAnalysisSettings(const std::uint8_t* bytes, std::size_t byteCount, StretchSettings& out) noexcept;

} // namespace qel::vARuzur
