#pragma once

#include "dsp/DiffusionChains.h"

#include <atomic>
#include <cstdint>

namespace qel
{

/** The whole DSP of the diffusion effect: each of up to four channels runs through a chain of
    four allpass stages (DiffusionChains).

    Threading: Configure is prepare code (allocates; not while Process runs). SetDiffusion,
    SetStartDelay and Rebuild may be called from any thread at any time: they store the value and
    raise a pending word, and the next Process applies it at its start into the rings sized by
    Configure, so a new start delay never reallocates or frees memory that Process reads.
    Clear and Process belong to the audio thread. */
class DiffusionNetwork
{
public:
    DiffusionNetwork() = default;

    /** Stores the block size, channel count and rate, sizes the chains and builds them at once.
        Prepare code. */
    void Configure(std::uint32_t blockSize, std::uint32_t channels, float sampleRate);

    /** Allpass gain of every stage (default 0.618). Any thread. */
    void SetDiffusion(float gain) noexcept;
    /** Delay of the first stage in ms (default 5; clamped to 0..20). Any thread. */
    void SetStartDelay(float ms) noexcept;
    /** Asks for new stage delays from the stored start delay; the next Process builds them (and so
        clears the chains). Any thread. */
    void Rebuild() noexcept;

    /** Clears every stage. Audio thread (the owner's reset). */
    void Clear() noexcept;

    /** Applies pending changes, then runs chain i in place over buffers[map[i]]. Audio thread. */
    void Process(float* const* buffers, std::uint32_t n) noexcept;

    /** Samples until the recirculation of chain 0 has fallen by levelDb; -1 when not configured,
        without chains or when a stage's gain magnitude is above 0.99. Any thread. */
    [[nodiscard]] double TailSamples(double levelDb) const noexcept;

    [[nodiscard]] float GetDiffusion() const noexcept { return gain.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetStartDelay() const noexcept { return startDelay.load(std::memory_order_relaxed); }
    /** The chains as Process last left them. Audio thread (or while nothing processes). */
    [[nodiscard]] const DiffusionChains& GetChains() const noexcept { return chains; }

private:
    static constexpr std::uint32_t kGainPending = 1;
    static constexpr std::uint32_t kRebuildPending = 2;

    void ApplyPending() noexcept;

    DiffusionChains chains;
    std::atomic<std::uint32_t> pending { 0 };   // written by setters, cleared by Process
    std::atomic<float> gain { 0.618f };         // written by setters, read by Process
    std::atomic<float> startDelay { 5.0f };     // ms; written by setters, read by Process
    std::atomic<float> sampleRate { 0.0f };     // written by Configure
    std::atomic<std::uint32_t> channelCount { 0 };
    std::uint32_t maximumBlockSize = 0;          // stored only
    std::atomic<bool> prepared { false };
};

} // namespace qel
