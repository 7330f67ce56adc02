#include "effects/modulation/ElementLite.h"

#include "foundation/SampleConversion.h"

#include <algorithm>

namespace qel
{

ElementLite::ElementLite(const String& processorName, std::uint32_t channels, float rate, std::uint32_t block)
    : name(processorName), sampleRate(rate), channelCount(channels), maxBlock(std::max(block, 1u)),
      planar(static_cast<std::size_t>(channels) * maxBlock, 0.0f), channelPointers(channels, nullptr)
{
}

ElementLite::~ElementLite() = default;

void ElementLite::ProcessInterleaved(std::uint32_t frames, float* interleaved) noexcept
{
    // The scratch holds channels x maxBlock floats from construction: a longer call goes in
    // pieces, so no block size makes the audio thread allocate.
    std::uint32_t done = 0;
    do
    {
        const std::uint32_t n = std::min(frames - done, maxBlock);
        for (std::uint32_t c = 0; c < channelCount; ++c)
            channelPointers[c] = planar.data() + static_cast<std::size_t>(c) * n;
        float* const piece = interleaved + static_cast<std::size_t>(done) * channelCount;
        DeinterleaveChannels(channelCount, n, piece, channelPointers.data());
        Process(n, channelPointers.data());
        InterleaveChannels(channelCount, n, channelPointers.data(), piece);
        done += n;
    } while (done < frames);
}

} // namespace qel
