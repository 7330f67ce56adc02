/*
 * Runs up to four channels through separate chains of allpass stages that smear the input into
 * dense echoes. Allocate fixes the chain count, the channel map and the ring sizes for one sample
 * rate, and Build then picks the delays actually used within those rings. Both take their delays
 * from StageDelays, which is what keeps a built delay within its ring. Allocate leaves the stages
 * at length 0, so Process passes audio unchanged until Build has run.
 */
#include "dsp/DiffusionChains.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{

// Samples added to each stage's delay, by chain count and chain, so that no two chains share a
// delay and their echoes stay apart.
constexpr std::uint32_t kDiffusionOffsets[4][4][4] = {
    { { 0, 0, 0, 0 } },
    { { 0, 23, 0, 23 }, { 23, 0, 23, 0 } },
    { { 0, 23, 0, 11 }, { 11, 0, 11, 23 }, { 23, 11, 23, 0 } },
    { { 0, 23, 11, 37 }, { 23, 0, 37, 11 }, { 11, 37, 0, 23 }, { 37, 11, 23, 0 } },
};

float ClampStartDelay(float ms) noexcept
{
    // NaN and both infinities become 0 ms, so an infinite request gives the shortest delay, not
    // the longest.
    return std::clamp(std::isfinite(ms) ? ms : 0.0f, 0.0f, DiffusionChains::kMaxStartDelayMs);
}

} // namespace

std::array<std::uint32_t, DiffusionChains::kStages> DiffusionChains::StageDelays(float sampleRate, float startDelayMs,
                                                                                  std::uint32_t chainCount,
                                                                                  std::uint32_t chain) noexcept
{
    std::array<std::uint32_t, kStages> delays {};
    // A chain that cannot exist gets four zero delays, which also keeps the offset table from
    // being read out of bounds.
    if (chainCount == 0 || chainCount > kMaxChains || chain >= chainCount)
        return delays;
    const double d = double(sampleRate * 0.001f * ClampStartDelay(startDelayMs));
    double growth = 1.0;
    for (std::uint32_t k = 0; k < kStages; ++k)
    {
        // Rounds to the nearest sample before adding the offset. At 48 kHz and 5 ms, d is about
        // 240 and the rounded delays are 240, 377, 592 and 930; chain 0 of 2 adds 0, 23, 0 and 23,
        // giving 240, 400, 592 and 953.
        delays[k] = std::uint32_t(std::floor(d * growth + 0.5)) + kDiffusionOffsets[chainCount - 1][chain][k];
        growth *= kGrowth;
    }
    return delays;
}

std::array<std::uint32_t, DiffusionChains::kMaxChains> DiffusionChains::ChannelMap(std::uint32_t channels) noexcept
{
    // Entries past the chain count go unread: with two channels only the first two matter. With
    // six channels, chains 2 and 3 work on channels 4 and 5, leaving 2 and 3 untouched.
    switch (channels)
    {
    case 5: return { 0, 1, 3, 4 };
    case 6:
    case 8: return { 0, 1, 4, 5 };
    case 12: return { 0, 1, 5, 6 };
    default: return { 0, 1, 2, 3 };
    }
}

double DiffusionChains::TailSamples(double levelDb, float sampleRate, float startDelayMs, std::uint32_t channels,
                                    float gain) noexcept
{
    const std::uint32_t count = std::min(channels, kMaxChains);
    if (count == 0)
        return -1.0;
    double sum = 0.0;
    for (const std::uint32_t delay : StageDelays(sampleRate, startDelayMs, count, 0))
        sum += DiffusionStage::DecayTime(levelDb, delay, gain);
    // The four stages share one gain, so when it is too high to report each returns -1 and the sum
    // is -4, reduced here to the single marker -1.
    return sum < 0.0 ? -1.0 : sum;
}

void DiffusionChains::Allocate(std::uint32_t channels, float sampleRate)
{
    // Build reuses this rate; delays computed at a higher one could exceed the rings sized below.
    rate = sampleRate;
    const std::uint32_t count = std::min(channels, kMaxChains);
    chains.resize(count);
    // The map needs the full channel count, not the capped one: six channels and four channels
    // both give four chains but different maps.
    map = ChannelMap(channels);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto longest = StageDelays(sampleRate, kMaxStartDelayMs, count, i);
        for (std::uint32_t k = 0; k < kStages; ++k)
        {
            chains[i][k].Allocate(longest[k]);
            // A stage keeps its old length through Allocate if it still fits, so a repeated
            // Allocate must reset it here.
            chains[i][k].SetDelay(0);
        }
    }
}

void DiffusionChains::Build(float startDelayMs, float gain) noexcept
{
    const auto count = std::uint32_t(chains.size());
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto delays = StageDelays(rate, startDelayMs, count, i);
        for (std::uint32_t k = 0; k < kStages; ++k)
        {
            // Setting the delay also zeroes the ring, so a rebuild cuts off whatever was still
            // ringing.
            chains[i][k].SetDelay(delays[k]);
            chains[i][k].SetGain(gain);
        }
    }
}

void DiffusionChains::SetGain(float gain) noexcept
{
    for (auto& chain : chains)
        for (auto& stage : chain)
            stage.SetGain(gain);
}

void DiffusionChains::Clear() noexcept
{
    for (auto& chain : chains)
        for (auto& stage : chain)
            stage.Clear();
}

void DiffusionChains::Process(float* const* buffers, std::uint32_t n) noexcept
{
    // Each stage filters the whole block in place before the next one starts. This equals running
    // them sample by sample, because no later stage feeds back into an earlier one.
    for (std::size_t i = 0; i < chains.size(); ++i)
        for (auto& stage : chains[i])
            stage.Process(buffers[map[i]], n);
}

} // namespace qel
