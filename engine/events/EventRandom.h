#pragma once

#include <cstdint>

namespace qel
{

/** A small fast generator for the random choices of event processors (arpeggio modes, layer
    rules): seeded once off the audio thread, then drawn on it without touching any system
    device, lock or memory. Not for anything that needs unpredictability beyond music.

    Thread safety: construction with the system seed on the message thread; draws on the thread
    that owns the generator.
*/
class EventRandom
{
public:
    /** Seeds from the system's random device. Message thread. */
    EventRandom();
    explicit EventRandom(std::uint64_t seed) noexcept;

    void Seed(std::uint64_t seed) noexcept;
    /** Uniform in 0..n-1; 0 when n is 0. */
    [[nodiscard]] std::uint32_t NextBelow(std::uint32_t n) noexcept;

private:
    std::uint64_t state = 0;
};

} // namespace qel
