// The loop-data chunk as found in sample files: parsing must refuse or accept without reading
// past the data, what is accepted must write back and read back to the same bytes, and a Loop
// built on it (slices, timing) must stay within the sample whatever the stored values are.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/oscillators/sample/Loop.h"
#include "engine/sample/MemorySample.h"

namespace
{

std::unique_ptr<qel::MemorySample> MakeSample(const std::vector<std::uint8_t>& loopData)
{
    qel::SampleProperties properties;
    properties.SetChannelCount(2);
    properties.SetFrameCount(3000);
    properties.SetBitsPerSample(16);
    properties.SetFloatingPoint(false);
    properties.SetSampleRate(44100.0f);
    properties.SetLoopData(loopData);
    auto sample = qel::MemorySample::Create(properties);
    auto* values = static_cast<std::int16_t*>(sample->GetFirstFrame());
    for (int k = 0; k < 3000 * 2; ++k)
        values[k] = static_cast<std::int16_t>((k * 7919) % 20000 - 10000);
    return sample;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qel::LooperScooper;
    const std::vector<std::uint8_t> bytes(data, data + size);
    SlicingSettings slicing;
    TempoInfo tempo;
    RenderSettings render;
    if (! Loop::ReadLoopData(bytes, slicing, tempo, render))
        return 0;

    std::vector<std::uint8_t> written;
    Loop::WriteLoopData(slicing, tempo, render, written);
    SlicingSettings again;
    TempoInfo tempoAgain;
    RenderSettings renderAgain;
    if (! Loop::ReadLoopData(written, again, tempoAgain, renderAgain))
        std::abort();
    std::vector<std::uint8_t> rewritten;
    Loop::WriteLoopData(again, tempoAgain, renderAgain, rewritten);
    if (rewritten != written)
        std::abort();

    const auto sample = MakeSample(bytes);
    Loop loop(*sample, true);
    loop.SetLoopData(slicing, tempo, render);
    for (const Slice& slice : loop.slices)
        if (slice.start >= 3000 || slice.length > 3000 - slice.start || slice.audibleEnd < slice.start)
            std::abort();
    loop.SetSampleRate(48000.0f);
    return 0;
}
