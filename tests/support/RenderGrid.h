#pragma once

// The grid of sample rates and block sizes every render test runs over. Faults at block and
// sub-block boundaries hide behind a single 512-frame setup, so the grid has blocks shorter than,
// equal to and just beyond one 32-frame sub-block, and a seeded run of random sizes.

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace qel::test
{

struct RenderSetup
{
    std::string name;
    float sampleRate = 44100.0f;

    /** Block sizes in the order they are rendered; the run repeats the pattern. */
    std::vector<std::uint32_t> blockSizes;

    /** The largest block of the pattern: the block size to prepare elements with. */
    [[nodiscard]] std::uint32_t GetMaxBlockSize() const
    {
        return blockSizes.empty() ? 0 : *std::max_element(blockSizes.begin(), blockSizes.end());
    }

    /** Size of the block with this index (the pattern repeated). */
    [[nodiscard]] std::uint32_t GetBlockSize(std::size_t blockIndex) const
    {
        return blockSizes[blockIndex % blockSizes.size()];
    }

    friend std::ostream& operator<<(std::ostream& stream, const RenderSetup& setup) { return stream << setup.name; }
};

/** Seed of the random block pattern; printed with the setup's name so a failure can be replayed. */
inline constexpr std::uint32_t randomBlockSeed = 20240611;

/** Block sizes 1, 31, 32, 33, 64 and 512 at 44.1 kHz, 48 kHz and 96 kHz (the three prepared
    with 512), and at 48 kHz a seeded random pattern of sizes from 1 to 512. */
inline std::vector<RenderSetup> GetRenderSetups()
{
    std::vector<RenderSetup> setups;
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const std::uint32_t size : { 1u, 31u, 32u, 33u, 64u, 512u })
        {
            RenderSetup setup;
            setup.name = std::to_string(static_cast<int>(rate)) + "Hz_" + std::to_string(size);
            setup.sampleRate = rate;
            setup.blockSizes = { size };
            setups.push_back(std::move(setup));
        }

    RenderSetup random;
    random.name = "48000Hz_random_seed" + std::to_string(randomBlockSeed);
    random.sampleRate = 48000.0f;
    std::mt19937 generator(randomBlockSeed);
    std::uniform_int_distribution<std::uint32_t> size(1, 512);
    for (int i = 0; i < 37; ++i)
        random.blockSizes.push_back(size(generator));
    random.blockSizes.push_back(512); // the prepared size itself is part of the run
    setups.push_back(std::move(random));

    return setups;
}

/** A setup's name as a GoogleTest parameter name (letters, digits and underscores). */
template <typename ParamInfo>
std::string RenderSetupName(const ParamInfo& info)
{
    return info.param.name;
}

/** Calls block(offset, size) for consecutive blocks of the setup's pattern until totalFrames are
    covered; the last block is cut to fit. */
template <typename Block>
void ForEachBlock(const RenderSetup& setup, std::uint64_t totalFrames, Block&& block)
{
    std::uint64_t offset = 0;
    for (std::size_t index = 0; offset < totalFrames; ++index)
    {
        const auto size = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(setup.GetBlockSize(index), totalFrames - offset));
        block(offset, size);
        offset += size;
    }
}

} // namespace qel::test
