#include "plugin/bus/Bus.h"

#include "foundation/VectorOps.h"

namespace qel
{

Bus::Bus(ChannelSetType busLayout, std::uint32_t frames, float* const* channelTable)
    : layout(busLayout), channels(channelTable), numFrames(frames), name("Main Out")
{
}

Bus::Bus(ChannelSetType busLayout, std::uint32_t frames)
    : layout(busLayout), numFrames(frames), name("Main Out"),
      flags(ownsStorageBit | clearOnFirstWriteBit | silentBit)
{
}

float* const* Bus::GetWritableBuffers() noexcept
{
    if ((flags & (silentBit | clearOnFirstWriteBit)) == (silentBit | clearOnFirstWriteBit))
        Clear();

    flags &= static_cast<std::uint8_t>(~silentBit);
    return channels;
}

void Bus::Clear() noexcept
{
    if (channels == nullptr)
        return;

    const std::uint32_t numChannels = GetNumChannels();
    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecClear(numFrames, channels[c]);
}

} // namespace qel
