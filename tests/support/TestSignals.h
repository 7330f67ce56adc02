#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace qel::test
{

/** n values of seeded white noise in [-1, 1): the same seed gives the same values. */
inline std::vector<float> Noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = dist(rng);
    return x;
}

} // namespace qel::test
