// The grain engines' resampling loop: the vector stereo path against its scalar twin, on odd
// lengths, unaligned rows and buffers, and phases that carry across frames.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/oscillators/sample/GrainKernel.h"
#include "engine/oscillators/sample/GrainShared.h"

TEST(GrainKernel, VectorStereoLoopMatchesItsScalarTwin)
{
    std::uint32_t seed = 5;
    const auto next = [&] { return static_cast<float>(qel::grain::DrawOf(seed = qel::grain::NextSeed(seed))); };
    std::vector<std::array<float, 4>> table(1024);
    for (auto& entry : table)
        for (float& w : entry)
            w = next();
    std::vector<qel::grain::PairedWeights> paired(table.size());
    qel::grain::PairWeights(table.data(), static_cast<int>(table.size()), paired.data());
    std::vector<float> buffer(2 * 700);
    for (float& v : buffer)
        v = next();

    struct Case
    {
        int count, rowOffset, bufferOffset, fractionShift;
        double start, step;
    };
    const Case cases[] = {{1, 0, 0, 24, 0.0, 1.0},     {7, 1, 1, 24, 0.3, 0.77}, {33, 3, 2, 22, 1.999, 1.5},
                          {255, 2, 3, 22, 0.5, 0.0625}, {100, 1, 0, 24, 2.25, 2.0}, {301, 0, 1, 22, 0.01, 1.0}};
    for (const Case& c : cases)
    {
        const auto phaseOf = [](double frames)
        {
            const double whole = std::floor(frames);
            return qel::grain::PhaseOf(static_cast<std::uint32_t>(whole),
                                       static_cast<std::uint32_t>((frames - whole) * 4294967296.0));
        };
        std::vector<float> scalar0(400, 0.25f), scalar1(400, -0.5f), vector0 = scalar0, vector1 = scalar1;
        // The buffer pointer sits one frame in (the kernel reads a frame before), plus the offset.
        const float* const x = buffer.data() + 2 + 2 * c.bufferOffset;
        const auto a = qel::grain::AddKernelFrames<true>(x, 2, 0, phaseOf(c.start), phaseOf(c.step), table.data(),
                                                         c.fractionShift, 0.7f, scalar0.data() + c.rowOffset,
                                                         scalar1.data() + c.rowOffset, c.count);
        const auto b = qel::grain::AddKernelFramesStereoVector(x, phaseOf(c.start), phaseOf(c.step), paired.data(),
                                                               c.fractionShift, 0.7f, vector0.data() + c.rowOffset,
                                                               vector1.data() + c.rowOffset, c.count);
        EXPECT_EQ(a, b) << c.count;
        for (std::size_t k = 0; k < scalar0.size(); ++k)
        {
            ASSERT_NEAR(vector0[k], scalar0[k], 1e-6f) << c.count << " frame " << k;
            ASSERT_NEAR(vector1[k], scalar1[k], 1e-6f) << c.count << " frame " << k;
        }
    }
}
