#pragma once

#include "dsp/QelFilterHelper.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

// Storage of the delay-based effects: each owns its ring and, where named so, the knob filter of
// its feedback path. Reading, interpolation, filtering and feedback are the owning effect's work.
// The constructors allocate (prepare code); the owner wraps the write index at the active length,
// which must stay within the capacity. One owner thread.

/** Ring of the chorus, flanger, rotary speaker and plain reverbs. */
class SimpleDelayLine
{
public:
    SimpleDelayLine(std::uint64_t capacity, std::uint64_t activeLength);
    virtual ~SimpleDelayLine() = default;
    SimpleDelayLine(const SimpleDelayLine&) = delete;
    SimpleDelayLine& operator=(const SimpleDelayLine&) = delete;

    std::unique_ptr<float[]> buffer;
    std::uint64_t capacity;
    std::uint64_t writeIndex = 0;
    std::uint64_t activeLength;
};

/** Ring of the simple, stereo and fat delays, with a one-channel knob filter. */
class FilteredDelayLine
{
public:
    FilteredDelayLine(std::uint64_t capacity, std::uint64_t activeLength);
    virtual ~FilteredDelayLine() = default;
    FilteredDelayLine(const FilteredDelayLine&) = delete;
    FilteredDelayLine& operator=(const FilteredDelayLine&) = delete;

    std::unique_ptr<float[]> buffer;
    std::uint64_t capacity;
    std::uint64_t writeIndex = 0;
    std::uint64_t activeLength;
    QelFilterHelper filter { 1 };
};

/** Per-channel rings of the ping-pong delay (which passes floor(10 x rate) + 2 for both sizes),
    with a knob filter for every channel. */
class PingPongDelayLine
{
public:
    PingPongDelayLine(std::uint64_t capacity, std::uint64_t activeLength, std::uint32_t channels);
    virtual ~PingPongDelayLine() = default;
    PingPongDelayLine(const PingPongDelayLine&) = delete;
    PingPongDelayLine& operator=(const PingPongDelayLine&) = delete;

    std::vector<std::vector<float>> buffers;
    std::uint64_t capacity;
    std::uint64_t writeIndex = 0;
    std::uint64_t activeLength;
    std::uint32_t channelCount;
    QelFilterHelper filter;
};

/** Ring of the FX delay, with a one-channel knob filter and the state of its drive stage. */
class DrivenFilteredDelayLine
{
public:
    DrivenFilteredDelayLine(std::uint64_t capacity, std::uint64_t activeLength);
    virtual ~DrivenFilteredDelayLine() = default;
    DrivenFilteredDelayLine(const DrivenFilteredDelayLine&) = delete;
    DrivenFilteredDelayLine& operator=(const DrivenFilteredDelayLine&) = delete;

    std::unique_ptr<float[]> buffer;
    std::uint64_t capacity;
    std::uint64_t writeIndex = 0;
    std::uint64_t activeLength;
    QelFilterHelper filter { 1 };
    std::array<float, 4> driveState {}; // the FX delay's saturator memory
};

} // namespace qel
