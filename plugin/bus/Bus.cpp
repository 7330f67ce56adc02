/*
 * Implements the construction, clearing, fading and mixing of an audio bus. The silent bit steers
 * the work: silent sources are skipped, and targets are opened through GetWritableBuffers, which
 * zeroes them if needed and clears the bit.
 */
#include "plugin/bus/Bus.h"

#include "foundation/VectorOps.h"

namespace qel
{

Bus::Bus(ChannelSetType busLayout, std::uint32_t frames, float* const* channelTable)
    : layout(busLayout), channels(channelTable), numFrames(frames), name("Main Out")
{
}

// The table stays null until Allocate takes one from an arena.
Bus::Bus(ChannelSetType busLayout, std::uint32_t frames)
    : layout(busLayout), numFrames(frames), name("Main Out"),
      flags(ownsStorageBit | clearOnFirstWriteBit | silentBit)
{
}

Bus::Bus(ChannelSetType busLayout, std::uint32_t frames, float* const* channelTable, bool)
    : layout(busLayout), channels(channelTable), numFrames(frames)
{
}

void Bus::Clear() noexcept
{
    // An owning bus has no table before its first Allocate or after a failed one.
    if (channels == nullptr)
        return;

    const std::uint32_t numChannels = GetNumChannels();
    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecClear(numFrames, channels[c]);
}

void Bus::FadeIn(std::uint32_t n) noexcept
{
    Fade(n, 0.0f, 1.0f);
}

void Bus::FadeOut(std::uint32_t n) noexcept
{
    Fade(n, 1.0f, -1.0f);
}

// The caller keeps n within the frame count. For n = 4 the gains are 0, 0.25, 0.5, 0.75 fading in
// and 1, 0.75, 0.5, 0.25 fading out.
void Bus::Fade(std::uint32_t n, float start, float direction) noexcept
{
    const std::uint32_t numChannels = GetNumChannels();
    if (IsSilent() || n == 0 || numChannels == 0 || channels == nullptr)
        return;

    // The step is computed once in single precision and the gains follow from it by addition,
    // so fades of 1, 2, 4, 8 ... samples hit their gains exactly.
    const float step = direction * (1.0f / static_cast<float>(n));
    for (std::uint32_t c = 0; c < numChannels; ++c)
    {
        float* const samples = channels[c];
        float gain = start;
        for (std::uint32_t k = 0; k < n; ++k)
        {
            samples[k] *= gain;
            gain += step;
        }
    }
}

void Bus::MixInto(Bus& target, std::uint32_t n, std::uint32_t targetOffset, std::uint32_t sourceOffset) const noexcept
{
    if (IsSilent())
        return;

    // Must be read before GetWritableBuffers, which clears the silent bit. Otherwise a silent
    // target that is not zeroed on first write would have stale samples added to.
    const bool copy = target.IsSilent();
    float* const* out = target.GetWritableBuffers();
    const std::uint32_t numChannels = GetNumChannels();
    for (std::uint32_t c = 0; c < numChannels; ++c)
    {
        if (copy)
            VecCopy(n, channels[c] + sourceOffset, out[c] + targetOffset);
        else
            VecAdd(n, channels[c] + sourceOffset, out[c] + targetOffset);
    }
}

void Bus::CopyInto(Bus& target, std::uint32_t n, std::uint32_t targetOffset, std::uint32_t sourceOffset) const noexcept
{
    if (IsSilent())
        return;

    // Even for a plain copy this call matters: it zeroes a silent clear-on-first-write target, so
    // frames outside the copied range hold no stale data.
    float* const* out = target.GetWritableBuffers();
    const std::uint32_t numChannels = GetNumChannels();
    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecCopy(n, channels[c] + sourceOffset, out[c] + targetOffset);
}

} // namespace qel
