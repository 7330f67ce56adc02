#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qel
{
class MemorySample;
}

namespace qel::LooperScooper
{

/** What a Loop analyses: a decoded sample (not owned) with the slice markers, meter and stored
    loop data of its properties.

    Thread safety: read by the thread that builds or retimes the Loop; the sample must outlive it. */
class LoopSource
{
public:
    /** Takes the markers, the meter and the loop-data bytes from the sample's properties. The meter
        counts only when bars or beats and the numerator are non-zero. A null sample gives an empty
        source (no frames, rate 0). */
    explicit LoopSource(const MemorySample* sample);

    [[nodiscard]] float GetSampleRate() const noexcept;
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept;
    [[nodiscard]] std::uint32_t GetFrameCount() const noexcept;
    /** Channel c at frame k as a float (16-bit values scaled by 2^-15); 0 outside the sample. */
    [[nodiscard]] float GetValue(std::uint32_t channel, std::uint32_t frame) const noexcept;

    [[nodiscard]] const MemorySample* GetSample() const noexcept { return sample; }

    std::vector<std::uint32_t> fileMarkers;
    std::optional<std::uint32_t> beatsPerBar;
    std::optional<std::uint32_t> noteValue;
    std::optional<std::uint32_t> totalBeats;
    std::vector<std::uint8_t> loopData;

private:
    const MemorySample* sample = nullptr;
};

} // namespace qel::LooperScooper
