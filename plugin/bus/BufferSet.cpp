/*
 * Manages one bus's channel tables for a block: Set sizes the host table and the private storage,
 * and GetChannels chooses between them.
 */
#include "plugin/bus/BufferSet.h"

#include "foundation/SampleConversion.h"

#include <algorithm>

namespace qel
{

void ChannelBuffers::Set(std::uint32_t numChannels, std::uint32_t frames, float* const* channels)
{
    numFrames = frames;
    interleavedBuffer = nullptr;

    hostChannels.resize(numChannels, nullptr);
    if (channels != nullptr && numChannels > 0)
        std::copy(channels, channels + numChannels, hostChannels.begin());

    split = false;

    // A zero-frame block still gets one float per channel, so every internal pointer is valid.
    const std::size_t stride = std::max<std::uint32_t>(frames, 1);
    storage.resize(numChannels * stride);
    internalChannels.resize(numChannels);
    // Rebuilt on every Set because resizing may move the storage. With 2 channels of 64 frames the
    // pointers sit at offsets 0 and 64.
    for (std::uint32_t c = 0; c < numChannels; ++c)
        internalChannels[c] = storage.data() + c * stride;
}

float* const* ChannelBuffers::GetChannels() noexcept
{
    if (interleavedBuffer == nullptr)
        return hostChannels.data();

    if (! split)
    {
        // Runs once per block, since a second split would overwrite what was already rendered into
        // the storage.
        DeinterleaveChannels(GetNumChannels(), numFrames, interleavedBuffer, internalChannels.data());
        split = true;
    }
    return internalChannels.data();
}

} // namespace qel
