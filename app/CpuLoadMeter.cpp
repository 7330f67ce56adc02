#include "app/CpuLoadMeter.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace qel
{

void CpuLoadMeter::Prepare(double sampleRate) noexcept
{
    secondsPerSample = sampleRate > 0.0 ? 1.0 / sampleRate : 0.0;
    average.store(0.0, std::memory_order_relaxed);
    peak.store(0.0, std::memory_order_relaxed);
}

void CpuLoadMeter::BeginBlock() noexcept
{
    blockStartMs = juce::Time::getMillisecondCounterHiRes();
}

void CpuLoadMeter::EndBlock(std::uint32_t numFrames) noexcept
{
    AddBlock(numFrames, juce::Time::getMillisecondCounterHiRes() - blockStartMs);
}

void CpuLoadMeter::AddBlock(std::uint32_t numFrames, double elapsedMs) noexcept
{
    const double blockSeconds = secondsPerSample * numFrames;
    if (numFrames == 0 || blockSeconds <= 0.0)
        return;
    const double load = elapsedMs / (blockSeconds * 1000.0);
    const double previous = average.load(std::memory_order_relaxed);
    average.store(previous + 2.0 * blockSeconds * (load - previous), std::memory_order_relaxed);
    peak.store(std::max(peak.load(std::memory_order_relaxed), load), std::memory_order_relaxed);
}

} // namespace qel
