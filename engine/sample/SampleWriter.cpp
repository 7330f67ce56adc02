/*
 * Picks a file writer by format code and copies a memory sample into one, leaving WriteHeader
 * before the copy and Finish after it to the caller.
 */
#include "engine/sample/SampleWriter.h"

#include "engine/sample/AiffSampleWriter.h"
#include "engine/sample/WavSampleWriter.h"

#include <algorithm>

namespace qel
{

std::unique_ptr<SampleWriter> SampleWriter::Create(OutputStream* stream, std::int32_t format, const Options& options)
{
    if (stream == nullptr)
        return nullptr;
    if (format == wavFormat)
        return std::make_unique<WavSampleWriter>(*stream, options);
    if (format == aiffFormat)
        return std::make_unique<AiffSampleWriter>(*stream, options);
    return nullptr;
}

bool SampleWriter::WriteMemorySample(SampleWriter& writer, const MemorySample& sample)
{
    // This must come before the first WriteFrames, which sends the header out; after that
    // SetStretchData refuses the bytes.
    if (const auto analysis = sample.GetStretchAnalysis())
    {
        std::vector<std::uint8_t> bytes;
        if (analysis->WriteChunkData(bytes))
            writer.SetStretchData(std::move(bytes));
    }

    const std::uint64_t total = static_cast<std::uint64_t>(sample.GetBufferFrames()) * sample.GetBufferChannels();
    // Counts values, not frames: 2,500,000 values go out as 1,048,576, 1,048,576 and 402,848. A
    // piece may end inside a frame, which WriteFrames accepts.
    constexpr std::uint64_t piece = 1 << 20;
    for (std::uint64_t done = 0; done < total;)
    {
        const std::uint64_t count = std::min(piece, total - done);
        const bool written =
            sample.HoldsInt16()
                ? writer.WriteFrames(static_cast<const std::int16_t*>(sample.GetFirstFrame()) + done, count, done)
                : writer.WriteFrames(static_cast<const float*>(sample.GetFirstFrame()) + done, count, done);
        if (! written)
            return false;
        done += count;
    }
    return true;
}

} // namespace qel
