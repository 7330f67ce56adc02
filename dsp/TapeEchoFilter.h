#pragma once

#include "dsp/BiquadSection.h"

#include <cstdint>

namespace qel
{

/** The tape echo's tone filter: three shelving bands as one biquad. Gains in dB, crossovers as
    fractions of the sample rate. Plain value type; audio-thread code, no allocation. */
class TapeEchoFilter
{
public:
    struct Settings
    {
        float lowDb = 0.0f;
        float midDb = 0.0f;
        float highDb = 0.0f;
        float lowCrossover = 0.1f;
        float highCrossover = 0.4f;
    };

    TapeEchoFilter() noexcept = default;

    void Reset() noexcept { section.Reset(); }
    void Process(float* buffer, std::uint32_t count) noexcept { section.Process(buffer, count); }

    /** Stores the settings and redesigns at once (no glide). */
    void SetParameters(const Settings& s) noexcept;

    [[nodiscard]] const Settings& GetParameters() const noexcept { return settings; }

private:
    Settings settings;
    BiquadSection section;
};

} // namespace qel
