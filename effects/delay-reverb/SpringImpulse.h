#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** A built-in impulse: 16-bit values (full scale 32767) at a rate. */
struct SpringImpulse
{
    const std::int16_t* samples;
    std::uint32_t frames;
    float sampleRate;

    /** As floats, full scale 1. Allocates: prepare code. */
    [[nodiscard]] std::vector<float> ToFloats() const;
};

/** The tape echo's spring reverb impulse, written by tools/springgen.cpp at build time. Any
    thread. */
[[nodiscard]] SpringImpulse GetSpringTankA() noexcept;

} // namespace qel
