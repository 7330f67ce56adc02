#pragma once

#include "dsp/Oversampler.h"

#include <array>
#include <cstdint>

namespace qel
{

class BlockArena;

/** The up- and down-samplers of a drive state, one pair per channel, held inline for the twelve
    channels a bus can have. A copy (a state cloned for a voice) starts with fresh samplers:
    histories are never shared, and the voice's Prepare designs them.

    Design at Prepare (set-up code, no allocation); Reset and Run on the audio thread. */
class DriveOversampling
{
public:
    static constexpr std::uint32_t maxChannels = 12;
    /** The most 2x stages a sampler has: "Oversampling" values are held to 0..maxStages. */
    static constexpr int maxStages = Oversampler::kMaxStages;

    DriveOversampling() noexcept = default;
    DriveOversampling(const DriveOversampling&) noexcept {}
    DriveOversampling& operator=(const DriveOversampling&) = delete;

    /** Every stage of every channel for the rate (a 20 kHz edge, 78 dB), histories cleared. */
    void Design(float sampleRate) noexcept;
    void Reset() noexcept;
    void ResetChannel(std::uint32_t channel) noexcept;

    /** An "Oversampling" value as a stage count: 0..maxStages, anything else held inside. */
    [[nodiscard]] static int StagesFor(int value) noexcept
    {
        return value > 0 ? (value < maxStages ? value : maxStages) : 0;
    }

    /** The frames of a call the shaper sees at a time: scratch stays at 32 x 16 samples a
        channel whatever the block size. */
    static constexpr std::uint32_t chunkFrames = 32;

    /** Runs shape(buffers, channels, n) over the call: directly on the channel buffers when
        stages is 0, else per chunk on up-sampled copies taken from the scratch arena (its
        position restored), down-sampled back in place. A channel whose output is not finite
        has its samplers cleared, so a NaN is not kept in their memories. Audio thread. */
    template <typename Shape>
    void Run(BlockArena& scratch, float* const* channels, std::uint32_t channelCount, std::uint32_t frames, int stages,
             Shape&& shape) noexcept;

private:
    /** Scratch for one chunk: channel pointers and buffers of chunkFrames << stages samples; false
        when the arena has no room. */
    bool TakeScratch(BlockArena& scratch, std::uint32_t channelCount, int stages,
                     std::array<float*, maxChannels>& buffers) noexcept;
    void Upsample(float* const* channels, const std::array<float*, maxChannels>& buffers, std::uint32_t channelCount,
                  std::uint32_t frames, int stages) noexcept;
    void Downsample(float* const* channels, const std::array<float*, maxChannels>& buffers, std::uint32_t channelCount,
                    std::uint32_t frames, int stages) noexcept;
    void ForgetNonFinite(float* const* channels, std::uint32_t channelCount, std::uint32_t frames) noexcept;

    std::array<Oversampler, maxChannels> up{};
    std::array<Oversampler, maxChannels> down{};
};

} // namespace qel

#include "engine/element/BlockArena.h"

template <typename Shape>
void qel::DriveOversampling::Run(BlockArena& scratch, float* const* channels, std::uint32_t channelCount,
                                 std::uint32_t frames, int stages, Shape&& shape) noexcept
{
    if (channelCount > maxChannels)
        channelCount = maxChannels;
    if (stages <= 0)
    {
        shape(channels, channelCount, frames);
        return;
    }
    const ScopedArenaPosition keep(scratch);
    std::array<float*, maxChannels> buffers{};
    if (! TakeScratch(scratch, channelCount, stages, buffers))
        return;
    std::array<float*, maxChannels> at{};
    for (std::uint32_t done = 0; done < frames;)
    {
        const std::uint32_t n = frames - done < chunkFrames ? frames - done : chunkFrames;
        for (std::uint32_t c = 0; c < channelCount; ++c)
            at[c] = channels[c] + done;
        Upsample(at.data(), buffers, channelCount, n, stages);
        shape(buffers.data(), channelCount, n << stages);
        Downsample(at.data(), buffers, channelCount, n, stages);
        ForgetNonFinite(at.data(), channelCount, n);
        done += n;
    }
}
