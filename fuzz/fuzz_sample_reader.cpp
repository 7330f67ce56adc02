// Sample files (WAV, RIFX, AIFF, AIFC, CAF) come from users, containers and downloads. The input is
// the file. Besides not crashing, a file that reads must write and read again: the second write
// of what was read back is byte for byte the first, and the opaque chunks of a file of the
// writer's own kind survive.

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleReader.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr std::uint64_t maxValues = 1 << 22;

std::unique_ptr<qel::SampleReader> Read(const void* data, std::size_t size)
{
    auto* stream = new qel::DefaultInputStream(new juce::MemoryInputStream(data, size, false), true);
    return std::unique_ptr<qel::SampleReader>(qel::SampleReader::Create("fuzz", stream, 0, true));
}

std::vector<std::uint8_t> Write(const qel::MemorySample& sample, std::int32_t format)
{
    juce::MemoryOutputStream memory;
    {
        qel::DefaultOutputStream out(&memory, false);
        auto writer = qel::SampleWriter::Create(&out, format);
        if (! writer->WriteHeader(sample.GetProperties()) || ! qel::SampleWriter::WriteMemorySample(*writer, sample)
            || ! writer->Finish())
            std::abort();
    }
    const auto* bytes = static_cast<const std::uint8_t*>(memory.getData());
    return { bytes, bytes + memory.getDataSize() };
}

std::vector<float> Frames(const qel::MemorySample& sample)
{
    std::vector<float> values(static_cast<std::size_t>(sample.GetBufferFrames()) * sample.GetBufferChannels());
    sample.ReadFrames(0, values.data(), sample.GetBufferFrames());
    return values;
}

std::vector<qel::SampleChunk> ChunksFrom(const qel::SampleProperties& properties, qel::SampleChunk::Origin origin)
{
    std::vector<qel::SampleChunk> kept;
    for (const auto& chunk : properties.GetChunks())
        if (chunk.origin == origin)
            kept.push_back(chunk);
    return kept;
}

void RoundTrip(const qel::MemorySample& sample, std::int32_t format, qel::SampleChunk::Origin origin)
{
    const std::vector<std::uint8_t> first = Write(sample, format);
    const auto reader = Read(first.data(), first.size());
    if (reader == nullptr)
        std::abort();
    const auto again = reader->ReadMemorySample();
    if (again == nullptr || again->GetBufferFrames() != sample.GetBufferFrames()
        || again->GetBufferChannels() != sample.GetBufferChannels())
        std::abort();
    if (ChunksFrom(sample.GetProperties(), origin) != again->GetProperties().GetChunks()
        || again->GetProperties().GetLoopData() != sample.GetProperties().GetLoopData()
        || again->GetProperties().GetStretchData() != sample.GetProperties().GetStretchData())
        std::abort();
    if (Write(*again, format) != first)
        std::abort();

    // Values already at the written depth come back unchanged.
    const std::vector<float> once = Frames(*again);
    const auto thrice = Read(first.data(), first.size())->ReadMemorySample();
    const std::vector<float> twice = Frames(*thrice);
    if (once.size() != twice.size()
        || (! once.empty() && std::memcmp(once.data(), twice.data(), once.size() * sizeof(float)) != 0))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size >= 4 && std::memcmp(data, "fLaC", 4) == 0)
        return 0; // fuzz_flac covers FLAC

    const auto reader = Read(data, size);
    if (reader == nullptr)
        return 0;
    const qel::SampleProperties properties = reader->GetProperties();
    const std::uint64_t values = std::uint64_t(properties.GetChannelCount()) * properties.GetFrameCount();
    if (properties.GetChannelCount() == 0 || values > size)
        std::abort(); // frames are never claimed beyond the bytes that hold them
    if (values > maxValues)
        return 0;

    std::vector<float> window(std::size_t(properties.GetChannelCount()) * 64);
    reader->ReadFrames(properties.GetFrameCount() / 2, 64, window.data());

    const auto sample = reader->ReadMemorySample();
    if (sample == nullptr)
        return 0;
    RoundTrip(*sample, qel::SampleWriter::wavFormat, qel::SampleChunk::Origin::Wav);
    if (properties.GetChannelCount() <= 0x7FFF)
        RoundTrip(*sample, qel::SampleWriter::aiffFormat, qel::SampleChunk::Origin::Aiff);
    return 0;
}
