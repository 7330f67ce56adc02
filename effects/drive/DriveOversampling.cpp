#include "effects/drive/DriveOversampling.h"

#include "effects/support/SampleChecks.h"

namespace qel
{

void DriveOversampling::Design(float sampleRate) noexcept
{
    const double transition = 20000.0 / static_cast<double>(sampleRate);
    for (std::uint32_t c = 0; c < maxChannels; ++c)
    {
        up[c].Design(transition, 78.0);
        down[c].Design(transition, 78.0);
    }
}

void DriveOversampling::Reset() noexcept
{
    for (std::uint32_t c = 0; c < maxChannels; ++c)
        ResetChannel(c);
}

void DriveOversampling::ResetChannel(std::uint32_t channel) noexcept
{
    up[channel].Reset();
    down[channel].Reset();
}

bool DriveOversampling::TakeScratch(BlockArena& scratch, std::uint32_t channelCount, int stages,
                                    std::array<float*, maxChannels>& buffers) noexcept
{
    const std::uint32_t samples = chunkFrames << stages;
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        buffers[c] = scratch.AllocateArray<float>(samples);
        if (buffers[c] == nullptr)
            return false;
    }
    return true;
}

void DriveOversampling::Upsample(float* const* channels, const std::array<float*, maxChannels>& buffers,
                                 std::uint32_t channelCount, std::uint32_t frames, int stages) noexcept
{
    for (std::uint32_t c = 0; c < channelCount; ++c)
        up[c].Upsample(buffers[c], channels[c], frames, stages);
}

void DriveOversampling::Downsample(float* const* channels, const std::array<float*, maxChannels>& buffers,
                                   std::uint32_t channelCount, std::uint32_t frames, int stages) noexcept
{
    for (std::uint32_t c = 0; c < channelCount; ++c)
        down[c].Downsample(channels[c], buffers[c], frames, stages);
}

void DriveOversampling::ForgetNonFinite(float* const* channels, std::uint32_t channelCount,
                                        std::uint32_t frames) noexcept
{
    for (std::uint32_t c = 0; c < channelCount; ++c)
        if (! IsFiniteBlock(channels[c], frames))
            ResetChannel(c);
}

} // namespace qel
