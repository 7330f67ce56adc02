#include "engine/events/EventRandom.h"

#include <random>

namespace qel
{

EventRandom::EventRandom()
{
    std::random_device device;
    Seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

EventRandom::EventRandom(std::uint64_t seed) noexcept
{
    Seed(seed);
}

void EventRandom::Seed(std::uint64_t seed) noexcept
{
    state = seed;
}

std::uint32_t EventRandom::NextBelow(std::uint32_t n) noexcept
{
    if (n == 0)
        return 0;
    // SplitMix64, then a multiply-shift into 0..n-1.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(((z >> 32) * n) >> 32);
}

} // namespace qel
