// FLAC sample files come from users and downloads. The input is the file after its "fLaC" magic
// (added when missing). Besides not crashing, the frames read from the start equal those of the
// whole-file read, and a memory sample never exceeds its declared length.

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleReader.h"
#include "foundation/DefaultInputStream.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Whole-file reads stay within the fuzzer's memory limit: 64 M values take 256 MB as floats.
constexpr std::uint64_t maxValues = 1 << 26;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file;
    if (size < 4 || std::memcmp(data, "fLaC", 4) != 0)
        file.insert(file.end(), { 'f', 'L', 'a', 'C' });
    file.insert(file.end(), data, data + size);

    auto* stream = new qel::DefaultInputStream(new juce::MemoryInputStream(file.data(), file.size(), false), true);
    const std::unique_ptr<qel::SampleReader> reader(qel::SampleReader::Create("fuzz.flac", stream, 0, true));
    if (reader == nullptr)
        return 0;
    const qel::SampleProperties properties = reader->GetProperties();
    const std::uint32_t channels = properties.GetChannelCount();
    const std::uint32_t declared = properties.GetFrameCount();
    if (channels == 0 || channels > 8)
        std::abort();

    const std::uint32_t head = std::min<std::uint32_t>(declared, 4096);
    std::vector<float> start(std::size_t(head) * channels);
    const std::uint32_t got = reader->ReadFrames(0, head, start.data());
    std::vector<float> middle(std::size_t(channels) * 256);
    reader->ReadFrames(declared / 2, 256, middle.data());

    if (std::uint64_t(declared) * channels > maxValues)
        return 0;
    const auto sample = reader->ReadMemorySample();
    if (sample == nullptr)
        return 0;
    if (sample->GetFrameCount() > declared || sample->GetBufferFrames() != sample->GetFrameCount())
        std::abort();
    const std::uint32_t compared = std::min(got, sample->GetBufferFrames());
    std::vector<float> whole(std::size_t(compared) * channels);
    sample->ReadFrames(0, whole.data(), compared);
    if (! whole.empty() && std::memcmp(whole.data(), start.data(), whole.size() * sizeof(float)) != 0)
        std::abort();
    return 0;
}
