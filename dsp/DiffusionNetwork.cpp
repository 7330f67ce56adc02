/*
 * Lets other threads change the diffusion settings while audio runs. Setters store a value in an
 * atomic and then raise a bit in the pending word; Process collects the bits at the start of a
 * block and is then the one to touch the chains. Configure builds the chains directly, and its
 * prepared flag opens TailSamples to readers.
 */
#include "dsp/DiffusionNetwork.h"

namespace qel
{

void DiffusionNetwork::Configure(std::uint32_t blockSize, std::uint32_t channels, float rate)
{
    maximumBlockSize = blockSize;
    channelCount.store(channels, std::memory_order_relaxed);
    sampleRate.store(rate, std::memory_order_relaxed);
    chains.Allocate(channels, rate);
    // Cleared before the build, not after, so that a request raised during the build stays pending
    // for the next Process.
    pending.store(0, std::memory_order_relaxed);
    chains.Build(startDelay.load(std::memory_order_relaxed), gain.load(std::memory_order_relaxed));
    // Stored last with release: a thread that sees true in TailSamples also sees the rate and
    // channel count stored above.
    prepared.store(true, std::memory_order_release);
}

void DiffusionNetwork::SetDiffusion(float g) noexcept
{
    gain.store(g, std::memory_order_relaxed);
    // The release order publishes the value stored just before, so the acquire in ApplyPending
    // cannot take the bit and still read an older gain.
    pending.fetch_or(kGainPending, std::memory_order_release);
}

void DiffusionNetwork::SetStartDelay(float ms) noexcept
{
    startDelay.store(ms, std::memory_order_relaxed);
    pending.fetch_or(kRebuildPending, std::memory_order_release);
}

void DiffusionNetwork::Rebuild() noexcept
{
    pending.fetch_or(kRebuildPending, std::memory_order_release);
}

void DiffusionNetwork::Clear() noexcept
{
    chains.Clear();
}

void DiffusionNetwork::ApplyPending() noexcept
{
    // Takes and clears all requests in one step, so several setter calls between two blocks cost
    // one update and a bit raised afterwards waits for the next block.
    const std::uint32_t work = pending.exchange(0, std::memory_order_acquire);
    // A rebuild also sets the gain, so it covers both bits; a gain change alone keeps the rings
    // and their sound.
    if ((work & kRebuildPending) != 0)
        chains.Build(startDelay.load(std::memory_order_relaxed), gain.load(std::memory_order_relaxed));
    else if ((work & kGainPending) != 0)
        chains.SetGain(gain.load(std::memory_order_relaxed));
}

void DiffusionNetwork::Process(float* const* buffers, std::uint32_t n) noexcept
{
    ApplyPending();
    chains.Process(buffers, n);
}

double DiffusionNetwork::TailSamples(double levelDb) const noexcept
{
    if (!prepared.load(std::memory_order_acquire))
        return -1.0;
    return DiffusionChains::TailSamples(levelDb, sampleRate.load(std::memory_order_relaxed),
                                        startDelay.load(std::memory_order_relaxed),
                                        channelCount.load(std::memory_order_relaxed),
                                        gain.load(std::memory_order_relaxed));
}

} // namespace qel
