#pragma once

#include "dsp/DiffusionStage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

/** The input diffusion of the diffusion effect and the reverb core: min(channels, 4) chains of
    four allpass stages whose delays grow by pi/2 from a start delay and differ by a few samples
    from chain to chain; chain i runs over the channel given by the channel map (which skips the
    centre and LFE of the usual surround orders).

    Allocate is prepare code (sizes every ring for the longest start delay); Build, SetGain, Clear
    and Process are audio-thread code and never allocate. One owner thread. */
class DiffusionChains
{
public:
    static constexpr std::uint32_t kStages = 4;
    static constexpr std::uint32_t kMaxChains = 4;
    /** Longest start delay the rings are sized for, ms; longer requests are clamped. */
    static constexpr float kMaxStartDelayMs = 20.0f;
    /** Growth of the stage delays: pi/2 rounded to single precision. */
    static constexpr double kGrowth = 1.5707963705062866;

    /** min(channels, 4) chains sized for kMaxStartDelayMs at the rate, all empty. Prepare code. */
    void Allocate(std::uint32_t channels, float sampleRate);

    /** New stage delays for the start delay (clamped to 0..kMaxStartDelayMs), every ring zeroed,
        every gain set. */
    void Build(float startDelayMs, float gain) noexcept;

    void SetGain(float gain) noexcept;
    void Clear() noexcept;

    /** Chain i in place over buffers[map[i]]; buffers holds the channel count given to Allocate. */
    void Process(float* const* buffers, std::uint32_t n) noexcept;

    [[nodiscard]] std::uint32_t GetChainCount() const noexcept { return std::uint32_t(chains.size()); }
    [[nodiscard]] const DiffusionStage& GetStage(std::uint32_t chain, std::uint32_t stage) const noexcept
    {
        return chains[chain][stage];
    }

    /** The four stage delays, in samples, of chain `chain` of `chainCount`. Any thread. */
    [[nodiscard]] static std::array<std::uint32_t, kStages> StageDelays(float sampleRate, float startDelayMs,
                                                                        std::uint32_t chainCount,
                                                                        std::uint32_t chain) noexcept;

    /** Which channel chain i processes, for a channel count. Any thread. */
    [[nodiscard]] static std::array<std::uint32_t, kMaxChains> ChannelMap(std::uint32_t channels) noexcept;

    /** Sum of the stage decay times (DiffusionStage::DecayTime) of chain 0, or -1 when the sum
        is negative or there is no chain. Any thread. */
    [[nodiscard]] static double TailSamples(double levelDb, float sampleRate, float startDelayMs,
                                            std::uint32_t channels, float gain) noexcept;

private:
    std::vector<std::array<DiffusionStage, kStages>> chains;
    std::array<std::uint32_t, kMaxChains> map {};
    float rate = 0.0f;
};

} // namespace qel
