/*
 * Pins the shared wave tables, first at single points with exact values, then by the properties of
 * each curve: slope, symmetry, mean and overshoot. Each table is read at 257 points, 0 to 256,
 * where the last one closes the cycle. The tests only read through the pointers that WaveTables
 * hands out, so they do not depend on each other's order.
 */
#include "dsp/WaveTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

using qel::WaveShape;
using qel::WaveTables;

const float* Table(WaveShape shape)
{
    return WaveTables::Get(shape);
}

TEST(WaveTables, PointsHaveTheirExactValues)
{
    struct Case
    {
        WaveShape shape;
        int index;
        float value;
    };
    // Point 256 differs by shape. Sine and triangle come back to their start, while the square and
    // the saws repeat point 255, so that interpolating between 255 and 256 does not slide across
    // the jump to point 0.
    const Case cases[] = {
        { WaveShape::Sine, 0, 0.0f },
        { WaveShape::Sine, 64, 1.0f },
        { WaveShape::Sine, 192, -1.0f },
        // sinf of float(2 pi), not 0.
        { WaveShape::Sine, 256, 1.7484555e-07f },
        { WaveShape::Square, 0, 1.0f },
        { WaveShape::Square, 127, 1.0f },
        { WaveShape::Square, 128, -1.0f },
        { WaveShape::Square, 255, -1.0f },
        { WaveShape::Square, 256, -1.0f },
        { WaveShape::Triangle, 0, 0.0f },
        { WaveShape::Triangle, 1, 1.0f / 64.0f },
        { WaveShape::Triangle, 32, 0.5f },
        { WaveShape::Triangle, 64, 1.0f },
        { WaveShape::Triangle, 65, 63.0f / 64.0f },
        { WaveShape::Triangle, 127, 1.0f / 64.0f },
        { WaveShape::Triangle, 128, 0.0f },
        { WaveShape::Triangle, 191, -63.0f / 64.0f },
        { WaveShape::Triangle, 192, -1.0f },
        { WaveShape::Triangle, 255, -1.0f / 64.0f },
        { WaveShape::Triangle, 256, 0.0f },
        { WaveShape::SawUp, 0, -1.0f },
        { WaveShape::SawUp, 255, 1.0f },
        { WaveShape::SawUp, 256, 1.0f },
        { WaveShape::SawDown, 0, 1.0f },
        { WaveShape::SawDown, 255, -1.0f },
        { WaveShape::SawDown, 256, -1.0f },
        { WaveShape::SoftSquare, 0, 0.0f },
    };
    // Exact comparison works for the triangle because multiples of 1/64 have exact float values.
    for (const Case& c : cases)
        EXPECT_EQ(Table(c.shape)[c.index], c.value)
            << "shape " << static_cast<int>(c.shape) << " point " << c.index;
}

TEST(WaveTables, SharedArrayListsTheShapesInOrderAndNeverChanges)
{
    const float* const* all = WaveTables::GetAll();
    EXPECT_EQ(all, WaveTables::GetAll());
    for (int s = 0; s < WaveTables::kNumShapes; ++s)
    {
        EXPECT_EQ(all[s], WaveTables::Get(static_cast<WaveShape>(s))) << s;
        // Compares each pair of shapes once; no two may share a table.
        for (int t = 0; t < s; ++t)
            EXPECT_NE(all[s], all[t]);
    }
}

TEST(WaveTables, SineFollowsOneCycle)
{
    const float* sine = Table(WaveShape::Sine);
    for (int k = 0; k <= 256; ++k)
        EXPECT_NEAR(sine[k], std::sin(2.0 * std::numbers::pi * k / 256.0), 1e-6) << k;
}

TEST(WaveTables, TriangleMovesInEqualStepsBetweenItsPeaks)
{
    const float* triangle = Table(WaveShape::Triangle);
    for (int k = 0; k < 256; ++k)
    {
        // 64 steps rise from 0 to 1, 128 fall to -1 and 64 rise back to 0; the last difference
        // reads point 256.
        const float expectedStep = (k < 64 || k >= 192) ? 1.0f / 64.0f : -1.0f / 64.0f;
        EXPECT_EQ(triangle[k + 1] - triangle[k], expectedStep) << k;
    }
}

TEST(WaveTables, SawsAreMirrorImagesRisingAndFallingMonotonically)
{
    const float* up = Table(WaveShape::SawUp);
    const float* down = Table(WaveShape::SawDown);
    double sum = 0.0;
    for (int k = 0; k < 256; ++k)
    {
        EXPECT_EQ(down[k], -up[k]) << k;
        // The divisor is 255, so point 255 reaches exactly 1; with 256 it would stop near 0.992.
        EXPECT_NEAR(up[k], -1.0 + 2.0 * k / 255.0, 1e-6) << k;
        if (k > 0)
        {
            EXPECT_GT(up[k], up[k - 1]) << k;
        }
        sum += up[k];
    }
    // Points k and 255 - k cancel, so the mean over 256 points is zero. Point 256 is left out, as
    // it would add a second 1.
    EXPECT_NEAR(sum / 256.0, 0.0, 1e-6);
}

TEST(WaveTables, SoftSquareIsABandLimitedOddSquare)
{
    const float* soft = Table(WaveShape::SoftSquare);
    EXPECT_EQ(soft[256], soft[255]);

    // 0.8 x the square's Fourier series (pi/4 plateau) with its Gibbs ripple.
    const double plateau = 0.8 * std::numbers::pi / 4.0;
    float peak = 0.0f;
    for (int k = 1; k < 128; ++k)
    {
        EXPECT_GT(soft[k], 0.0f) << k;
        // Odd symmetry about the middle: point 255 mirrors point 1, and so on. Point 128 is its
        // own mirror, so it is checked apart.
        EXPECT_NEAR(soft[256 - k], -soft[k], 2e-5) << k;
        peak = std::max(peak, soft[k]);
    }
    EXPECT_NEAR(soft[128], 0.0f, 1e-6);
    EXPECT_NEAR(soft[64], plateau, 0.05);
    EXPECT_GT(peak, plateau);
    // A truncated Fourier series overshoots a square by about 18 percent of the plateau, here
    // 0.628, so the peak has to lie between 0.628 and 0.754.
    EXPECT_LT(peak, plateau * 1.2);
}

} // namespace
