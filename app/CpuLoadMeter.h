#pragma once

#include <atomic>
#include <cstdint>

namespace qel
{

/** How much of each audio block's duration its processing used, for the app's CPU display:
    1.0 is the whole block. The average is smoothed with a weight of twice the block duration in
    seconds; the peak holds the highest load until it is read.

    Thread safety: Prepare while no block runs; BeginBlock and EndBlock on the audio thread;
    GetAverage and ReadPeakPercent on the message thread (relaxed atomics, no lock).
*/
class CpuLoadMeter
{
public:
    void Prepare(double sampleRate) noexcept;
    void BeginBlock() noexcept;
    /** Nothing for 0 frames. */
    void EndBlock(std::uint32_t numFrames) noexcept;
    /** The load measured for a block of numFrames that took elapsedMs: what EndBlock records. */
    void AddBlock(std::uint32_t numFrames, double elapsedMs) noexcept;

    [[nodiscard]] double GetAverage() const noexcept { return average.load(std::memory_order_relaxed); }
    /** The peak in percent; the peak starts again from 0. */
    double ReadPeakPercent() noexcept { return peak.exchange(0.0, std::memory_order_relaxed) * 100.0; }

private:
    double secondsPerSample = 0.0;
    double blockStartMs = 0.0;
    std::atomic<double> average { 0.0 };
    std::atomic<double> peak { 0.0 };
};

} // namespace qel
