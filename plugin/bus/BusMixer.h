#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "plugin/bus/Bus.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/** Scratch memory for the mixer: a bump arena whose position can be saved and restored, such as
    the render context's block arena. Allocate(bytes) gives 16-byte aligned memory or nullptr. */
template <typename Arena>
concept MixerScratchArena = requires(Arena& arena, std::size_t bytes) {
    { arena.Allocate(bytes) } -> std::convertible_to<void*>;
    arena.SetPosition(arena.GetPosition());
};

/** Number of gains ComputeSurroundPanGains may write: the channels of the largest surround
    layout (10.2). */
inline constexpr std::uint32_t maxSurroundPanChannels = 12;

/** Constant-power amplitude gains, one per channel in the layout's channel order, for a source at
    `position` in a surround layout (Quad, 5.0, 5.1, 6.1, 7.1, 10.2, LCRS). The position is in
    half turns: 0 front centre, -0.25 front left, +0.25 front right, +-0.5 the sides, +-1 rear
    centre. The squared gains sum to 1, except LCRS, whose single surround channel gets half the
    rear power. LFE and height channels get 0. For any other layout nothing is written.
    gains must have room for maxSurroundPanChannels floats. Any thread. */
void ComputeSurroundPanGains(ChannelSetType layout, float* gains, float position) noexcept;

/** The settings of one mix of a bus into another: gain and pan, each constant over the block or
    given per frame (a modulated parameter's buffer at the block's frame offset). The record owns
    nothing; the caller fills it for each block or sub-block.

    Layout pairs:
    - Mono to Mono: gain only.
    - Mono to Stereo: sine pan law; the two side gains always sum to the gain (-6 dB each at 0).
    - Stereo to Stereo: balance; the side the pan moves towards keeps its level, the other falls
      as (1 + cos(pi p)) / 2.
    - Mono or Stereo into Quad, 5.0, 5.1, 6.1, 7.1, 10.2 and LCRS: constant-power positional
      panning; a Mono source sits at 0, a Stereo source's channels at -0.25 and +0.25, and the pan
      is added to those positions.
    - Other pairs of the nine main layouts: the layout conversion matrices, pan ignored.
    - From Empty, B-Format and unnamed layouts: channel by channel, pan ignored.
    Pairs without a conversion matrix (Mono to B-Format, for one) mix nothing.

    Silent destinations: Mono to Mono, Mono to Stereo and Stereo to Stereo overwrite the frames
    they mix without zeroing the rest; every other path zeroes the whole destination first. A
    source marked silent leaves the destination untouched.

    Audio thread; no locks, no heap allocation.
*/
struct BusMixer
{
    /** True: pan holds the position for the whole block; false: panValues has one per frame. */
    bool panIsConstant = true;
    /** Pan position: -1 left to +1 right for Stereo destinations, half turns added to the source
        channel positions for surround destinations. */
    float pan = 0.0f;
    const float* panValues = nullptr;

    /** True: gain holds the linear gain for the whole block; false: gainValues has one per frame. */
    bool gainIsConstant = true;
    float gain = 1.0f;
    const float* gainValues = nullptr;

    /** Mixes `frames` frames of source into destination. Both buses must hold at least `frames`
        frames, and per-frame pan or gain buffers as many values. scratch is used only for
        per-frame pan into a surround layout: one buffer of `frames` floats, given back before
        return (the arena's position is restored). Audio thread. */
    template <MixerScratchArena Arena>
    void Process(Bus& source, Bus& destination, std::uint32_t frames, Arena& scratch) const noexcept
    {
        if (! NeedsPanScratch(source, destination) || frames == 0)
        {
            Mix(source, destination, frames, nullptr);
            return;
        }

        const auto saved = scratch.GetPosition();
        auto* const buffer = static_cast<float*>(scratch.Allocate(std::size_t { frames } * sizeof(float)));
        Mix(source, destination, frames, buffer);
        scratch.SetPosition(saved);
    }

private:
    [[nodiscard]] bool NeedsPanScratch(const Bus& source, const Bus& destination) const noexcept;

    /** panScratch: frames floats for per-frame surround panning, or nullptr to work without. */
    void Mix(Bus& source, Bus& destination, std::uint32_t frames, float* panScratch) const noexcept;

    void MixMonoToMono(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept;
    void MixMonoToStereo(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept;
    /** Two source channels onto two destination channels with a pan law giving the side factors. */
    template <typename PanLaw>
    void MixPannedPair(const float* srcLeft, const float* srcRight, float* left, float* right, std::uint32_t frames,
                       bool overwrite, PanLaw panLaw) const noexcept;
    void MixStereoToStereo(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept;
    void MixToSurround(const Bus& source, Bus& destination, std::uint32_t frames, float* panScratch) const noexcept;
    void MixByMatrix(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept;
    void MixChannelByChannel(const Bus& source, Bus& destination, std::uint32_t frames) const noexcept;
};

} // namespace qel
