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

// The one-pass faded copy against a plain copy followed by ApplyFades: the same weights in the same
// order, so the same values to the bit, for table and linear fades, fades that must be scaled to
// fit, one-sided fades, copies in pieces, backwards copies, and copies of some of the source's
// channels.
TEST(GrainKernel, FadedCopyEqualsCopyThenFades)
{
    std::uint32_t seed = 11;
    const auto next = [&] { return static_cast<float>(qel::grain::DrawOf(seed = qel::grain::NextSeed(seed))); };
    std::vector<float> source(4 * 3000);
    for (float& v : source)
        v = next();
    const float* const hanning = qel::grain::GetWindowTable(1);
    const float* const squared = qel::grain::GetWindowTable(3);

    struct Case
    {
        int n;
        double c, e, a, b;
        bool tables;
        int channels, sourceChannels, pieces;
        bool backwards = false;
    };
    const Case cases[] = {
        {2400, 2400.0, 0.0, 1200.0, 1200.0, true, 2, 2, 1},    {2399, 2399.7, 0.3, 1199.85, 1199.85, true, 2, 2, 3},
        {2399, 2399.7, 0.3, 1199.85, 1199.85, false, 2, 2, 2}, {1000, 1000.5, 0.25, 900.0, 700.0, true, 2, 2, 1},
        {1000, 1000.5, 0.25, 900.0, 700.0, false, 1, 1, 4},    {777, 777.0, 0.9, 100.0, 0.0, true, 3, 3, 2},
        {777, 777.0, 0.9, 0.0, 250.5, false, 2, 4, 3},         {500, 500.2, 0.5, 60.0, 60.0, true, 1, 2, 5},
        {3, 3.5, 0.75, 1.75, 1.75, false, 2, 2, 1},            {1, 1.0, 0.0, 0.5, 0.5, true, 2, 2, 1},
        {900, 900.4, 0.6, 300.0, 500.0, true, 2, 2, 3, true},  {650, 650.0, 0.0, 200.0, 200.0, false, 1, 3, 2, true},
    };
    for (const Case& c : cases)
    {
        const float* const in = c.tables ? hanning : nullptr;
        const float* const out = c.tables ? squared : nullptr;
        const auto floats = static_cast<std::size_t>(c.n) * static_cast<std::size_t>(c.channels);
        // Buffer frame k copies source frame k, or frame n - 1 - k backwards.
        const auto sourceFrame = [&](int k) { return c.backwards ? c.n - 1 - k : k; };
        std::vector<float> expected(floats);
        for (int k = 0; k < c.n; ++k)
            for (int ch = 0; ch < c.channels; ++ch)
                expected[static_cast<std::size_t>(k * c.channels + ch)] =
                    source[static_cast<std::size_t>(sourceFrame(k) * c.sourceChannels + ch)];
        qel::grain::ApplyFades(expected.data(), c.channels, c.n, c.c, c.e, c.a, c.b, in, out, 16, 32);

        std::vector<float> faded(floats, -7.0f);
        const qel::grain::GrainFades fades(c.n, c.c, c.e, c.a, c.b, in, out, 16, 32);
        for (int piece = 0; piece < c.pieces; ++piece)
        {
            const int from = c.n * piece / c.pieces;
            const int to = c.n * (piece + 1) / c.pieces;
            fades.CopyFaded(faded.data(), c.channels, from,
                            source.data() + static_cast<std::size_t>(sourceFrame(from) * c.sourceChannels),
                            c.backwards ? -c.sourceChannels : c.sourceChannels, to - from);
        }
        for (std::size_t i = 0; i < floats; ++i)
            ASSERT_EQ(faded[i], expected[i]) << "n " << c.n << " value " << i;
    }
}
