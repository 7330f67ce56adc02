/*
 * Turns a sample's stretch analysis into a flat byte record and back, moving fields byte by byte
 * so that the layout depends neither on the machine's byte order nor on struct padding. One size
 * formula ties the two directions together: the writer clears and fills that many bytes, and the
 * reader refuses a record whose length differs from the formula applied to the counts inside it.
 * Reading checks the head first, then the counts, then the values, so that a field is touched only
 * once the length is known to cover it.
 */
#include "dsp/stretch/StretchRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qel::vARuzur
{

namespace
{

constexpr std::uint64_t recordHeaderBytes = 56;

// Byte stores work at any alignment, which the 7-byte segments need: their floats fall on odd
// addresses. 300 is stored as 44, 1, 0, 0.
void RecordPut32(std::uint8_t* at, std::uint32_t v) noexcept
{
    at[0] = std::uint8_t(v);
    at[1] = std::uint8_t(v >> 8);
    at[2] = std::uint8_t(v >> 16);
    at[3] = std::uint8_t(v >> 24);
}

void RecordPutFloat(std::uint8_t* at, float v) noexcept { RecordPut32(at, std::bit_cast<std::uint32_t>(v)); }

std::uint32_t RecordGet32(const std::uint8_t* at) noexcept
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

std::int32_t RecordGetInt(const std::uint8_t* at) noexcept { return std::bit_cast<std::int32_t>(RecordGet32(at)); }
float RecordGetFloat(const std::uint8_t* at) noexcept { return std::bit_cast<float>(RecordGet32(at)); }

// The 4 is the segment count's own field; adding 31 before the division rounds up to the next
// multiple of 32. With n = 3 and m = 2 the content is 56 + 4 + 12 + 14 = 86 bytes and the result
// 96. Two 32-bit counts cannot overflow the 64-bit sum.
std::uint64_t RecordPaddedSize(std::uint64_t n, std::uint64_t m) noexcept
{
    return (recordHeaderBytes + 4 + 4 * n + 7 * m + 31) / 32 * 32;
}

} // namespace

std::uint64_t GetAnalysisRecordSize(const SampleInfo& info) noexcept
{
    return RecordPaddedSize(info.onsets.strengths.size(), std::uint64_t(std::max(info.segmentCount, 0)));
}

void WriteAnalysisRecord(const SampleInfo& info, std::uint8_t* out, float sampleRate) noexcept
{
    const std::uint64_t size = GetAnalysisRecordSize(info);
    if (out == nullptr || size == 0)
        return;
    // Clearing first gives the padding after the last segment its zeros; the stores below never
    // reach it.
    std::memset(out, 0, std::size_t(size));
    const auto& st = info.settings;
    RecordPut32(out + 0, std::uint32_t(analysisRecordMagic));
    RecordPut32(out + 4, std::uint32_t(analysisRecordVersion));
    RecordPut32(out + 8, st.solo ? 1u : 0u);
    RecordPutFloat(out + 12, st.windowMillis);
    RecordPutFloat(out + 16, st.transientSensitivity);
    RecordPutFloat(out + 20, st.tempo);
    RecordPut32(out + 24, info.description.channels);
    RecordPutFloat(out + 28, sampleRate);
    RecordPut32(out + 32, info.description.frames);
    RecordPut32(out + 36, std::uint32_t(info.segmentStep));
    RecordPut32(out + 40, std::uint32_t(info.segmentLength));
    RecordPut32(out + 44, std::uint32_t(info.onsets.hop));
    RecordPut32(out + 48, info.transientHandling ? 1u : 0u);
    const auto N = info.onsets.strengths.size();
    RecordPut32(out + 52, std::uint32_t(N));
    std::uint8_t* at = out + recordHeaderBytes;
    for (float s : info.onsets.strengths)
    {
        RecordPutFloat(at, s);
        at += 4;
    }
    const auto M = std::size_t(std::max(info.segmentCount, 0));
    RecordPut32(at, std::uint32_t(M));
    at += 4;
    for (std::size_t i = 0; i < M; ++i)
    {
        // The three vectors may be shorter than segmentCount; entries they lack are written as
        // zero.
        RecordPutFloat(at, i < info.levels.size() ? info.levels[i] : 0.0f);
        const std::uint32_t period = i < info.periods.size() ? info.periods[i] : 0u;
        at[4] = std::uint8_t(period);
        at[5] = std::uint8_t(period >> 8);
        at[6] = std::uint8_t(i < info.shapes.size() ? info.shapes[i] : 0u);
        at += 7;
    }
}

bool ReadAnalysisSettings(const std::uint8_t* bytes, std::size_t n, StretchSettings& out) noexcept
{
    // The length test comes first, since the two reads need the bytes. On failure out keeps its
    // former values; on success the settings are stored as read, without clamping.
    if (bytes == nullptr || n < 24 || RecordGetInt(bytes) != analysisRecordMagic || RecordGetInt(bytes + 4) != analysisRecordVersion)
        return false;
    out.solo = RecordGetInt(bytes + 8) != 0;
    out.windowMillis = RecordGetFloat(bytes + 12);
    out.transientSensitivity = RecordGetFloat(bytes + 16);
    out.tempo = RecordGetFloat(bytes + 20);
    return true;
}

std::unique_ptr<SampleInfo> ReadAnalysisRecord(const std::uint8_t* bytes, std::size_t byteCount,
    const SampleDescription& description)
{
    const std::uint64_t n = byteCount;
    StretchSettings settings;
    if (bytes == nullptr || n < recordHeaderBytes + 4 || !ReadAnalysisSettings(bytes, byteCount, settings))
        return nullptr;
    const std::uint64_t N = RecordGet32(bytes + 52);
    // The segment count lies behind the N strengths, so its position must be proved to be inside
    // the bytes before it is read.
    if (recordHeaderBytes + 4 + 4 * N > n)
        return nullptr;
    const std::uint64_t M = RecordGet32(bytes + recordHeaderBytes + 4 * N);
    // The length must match exactly: for N = 3 and M = 2 a record of 96 bytes passes, one of 128
    // does not.
    if (recordHeaderBytes + 4 + 4 * N + 7 * M > n || n != RecordPaddedSize(N, M))
        return nullptr;

    // Read as signed, so a stored value above 2147483647 turns negative and is refused with the
    // zeros.
    const std::int32_t step = RecordGetInt(bytes + 36);
    const std::int32_t length = RecordGetInt(bytes + 40);
    const std::int32_t hop = RecordGetInt(bytes + 44);
    if (step <= 0 || length <= 0 || hop <= 0 || M < 2)
        return nullptr;
    if (RecordGet32(bytes + 24) != description.channels || RecordGet32(bytes + 32) != description.frames)
        return nullptr;

    auto info = std::make_unique<SampleInfo>();
    info->description = description;
    info->settings = ClampedSettings(settings);
    info->segmentCount = int(M);
    info->segmentStep = step;
    info->segmentLength = length;
    info->transientHandling = RecordGetInt(bytes + 48) != 0;
    info->onsets.hop = hop;
    // N and M have been held against byteCount by now, so these allocations stay in proportion to
    // the bytes supplied.
    info->onsets.strengths.resize(std::size_t(N));
    for (std::uint64_t i = 0; i < N; ++i)
        info->onsets.strengths[std::size_t(i)] = RecordGetFloat(bytes + recordHeaderBytes + 4 * i);
    info->levels.resize(std::size_t(M));
    info->periods.resize(std::size_t(M));
    info->shapes.resize(std::size_t(M));
    const std::uint8_t* at = bytes + recordHeaderBytes + 4 + 4 * N;
    for (std::uint64_t i = 0; i < M; ++i, at += 7)
    {
        info->levels[std::size_t(i)] = RecordGetFloat(at);
        info->periods[std::size_t(i)] = std::uint32_t(at[4]) | std::uint32_t(at[5]) << 8;
        info->shapes[std::size_t(i)] = at[6];
        // A period of 0 would stall the segment scheduler and a shape past the bank would read
        // outside it; such a record cannot come from an analysis.
        if (info->periods[std::size_t(i)] == 0 || info->shapes[std::size_t(i)] >= 4)
            return nullptr;
    }
    return info;
}

} // namespace qel::vARuzur
