/*
 * Delays a signal through a ring whose read index trails the write index by the delay. SetDelay
 * moves only the read index, and Process steps both together, so the gap holds between calls.
 */
#include "dsp/DelayLine.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qel
{

DelayLine::DelayLine(float rate, float maximumDelayMs)
    : sampleRate(rate), maximumMs(maximumDelayMs)
{
    const float samples = maximumDelayMs * 0.001f * rate;
    // The extra slot keeps the longest delay distinct from none: 5 slots hold delays of 0 to 4.
    ring.assign(std::size_t(std::ceil(std::max(samples, 0.0f))) + 1, 0.0f);
}

void DelayLine::SetDelay(float ms) noexcept
{
    if (ms == delayMs)
        return;
    delayMs = std::clamp(ms, 0.0f, maximumMs);
    const auto length = std::uint32_t(ring.size());
    const auto d = std::min(std::uint32_t(std::lround(delayMs * 0.001f * sampleRate)), length - 1);
    // Adding length first keeps the unsigned difference from wrapping: write 2, delay 5, length 8
    // gives 5.
    readIndex = (writeIndex + length - d) % length;
}

std::uint32_t DelayLine::GetDelaySamples() const noexcept
{
    const auto length = std::uint32_t(ring.size());
    return (writeIndex + length - readIndex) % length;
}

void DelayLine::Clear() noexcept
{
    float* data = ring.data();
    // Equal indices mean delay 0, with nothing waiting to be read.
    if (readIndex < writeIndex)
        std::fill(data + readIndex, data + writeIndex, 0.0f);
    else if (writeIndex < readIndex)
    {
        std::fill(data, data + writeIndex, 0.0f);
        std::fill(data + readIndex, data + ring.size(), 0.0f);
    }
}

void DelayLine::Process(std::uint32_t n, float* buffer) noexcept
{
    const auto length = std::uint32_t(ring.size());
    float* data = ring.data();
    for (std::uint32_t i = 0; i < n; ++i)
    {
        assert(writeIndex < length && readIndex < length);
        // Written before the read, so delay 0 returns the sample itself.
        data[writeIndex] = buffer[i];
        buffer[i] = data[readIndex];
        writeIndex = writeIndex + 1 == length ? 0 : writeIndex + 1;
        readIndex = readIndex + 1 == length ? 0 : readIndex + 1;
    }
}

} // namespace qel
