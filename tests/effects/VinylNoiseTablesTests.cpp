// The vinyl noise recordings and their tables: the generated recordings' counts, levels and
// seams, the linear resamplers' lengths and values at 44.1, 88.2 and 22.05 kHz, the sinc-resampled
// mechanical loop, and a rebuild at another rate.

#include "effects/drive/VinylNoiseTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qel::vinyl_noise_tables_tests
{

// A power of two, so scaling a 16-bit sample to float is exact. That is what allows the tables to
// be compared with ASSERT_EQ below.
constexpr float kScale = 1.0f / 32768.0f;

float PeakOf(const VinylNoiseSource& source)
{
    int peak = 0;
    for (std::int32_t i = 0; i < source.sampleCount; ++i)
        peak = std::max(peak, std::abs(int(source.data[i])));
    return float(peak) * kScale;
}

TEST(VinylRecordings, CountsLevelsAndEnds)
{
    struct Row
    {
        int index;
        std::int32_t count;
        float minPeak, maxPeak;
        bool endsAtZero;
    };
    // Rows 0 to 12 are dust, 13 to 15 scratches, 16 the mechanical loop and 17 the electrical one.
    // Scratch counts include both interleaved sides, so 3616 samples are 1808 stereo frames.
    const Row rows[] = {
        {0, 3689, 0.3f, 0.9f, true},   {1, 5889, 0.3f, 0.9f, true},   {2, 5889, 0.3f, 0.9f, true},
        {3, 4352, 0.3f, 0.9f, true},   {4, 9216, 0.3f, 0.9f, true},   {5, 12289, 0.3f, 0.9f, true},
        {6, 8961, 0.3f, 0.9f, true},   {7, 9473, 0.3f, 0.9f, true},   {8, 5505, 0.3f, 0.9f, true},
        {9, 7169, 0.3f, 0.9f, true},   {10, 7680, 0.3f, 0.9f, true},  {11, 9856, 0.3f, 0.9f, true},
        {12, 5760, 0.3f, 0.9f, true},  {13, 3616, 0.5f, 0.8f, true},  {14, 1838, 0.5f, 0.8f, true},
        {15, 4248, 0.5f, 0.8f, true},  {16, 124930, 0.05f, 0.5f, false}, {17, 9552, 0.02f, 0.2f, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.index);
        const VinylNoiseSource& source = kVinylRecordings[row.index];
        ASSERT_EQ(source.sampleCount, row.count);
        const float peak = PeakOf(source);
        EXPECT_GE(peak, row.minPeak);
        EXPECT_LE(peak, row.maxPeak);
        // One-shot recordings have to begin and end on zero to avoid a click; the two loops are
        // judged by their seam in the next test instead.
        if (row.endsAtZero)
        {
            EXPECT_EQ(source.data[0], 0);
            EXPECT_EQ(source.data[source.sampleCount - 1], 0);
        }
    }
}

TEST(VinylRecordings, LoopsJoinWithoutAJump)
{
    for (const int index : {kVinylMechanical, kVinylElectrical})
    {
        SCOPED_TRACE(index);
        const VinylNoiseSource& source = kVinylRecordings[index];
        int largestStep = 0;
        for (std::int32_t i = 1; i < source.sampleCount; ++i)
            largestStep = std::max(largestStep, std::abs(source.data[i] - source.data[i - 1]));
        // The step from the last sample back to the first may be no larger than the largest step
        // inside the loop, so the wrap does not stand out from the material itself.
        const int seam = std::abs(source.data[0] - source.data[source.sampleCount - 1]);
        EXPECT_LE(seam, largestStep);
    }
}

TEST(VinylRecordings, ElectricalHumIsSixtyHertz)
{
    // Thirteen whole periods over the loop: the hum's fundamental correlates far above a
    // neighbouring frequency.
    const VinylNoiseSource& source = kVinylRecordings[kVinylElectrical];
    // Correlates the loop with a cosine and a sine and takes the magnitude, so the hum's phase
    // does not matter. At 44.1 kHz, 13 cycles in 9552 samples are about 60.02 Hz, and the 20
    // cycles used for comparison about 92.3 Hz.
    const auto level = [&](double cycles)
    {
        double re = 0.0, im = 0.0;
        for (std::int32_t i = 0; i < source.sampleCount; ++i)
        {
            const double w = 2.0 * M_PI * cycles * i / source.sampleCount;
            re += source.data[i] * std::cos(w);
            im += source.data[i] * std::sin(w);
        }
        return std::hypot(re, im);
    };
    EXPECT_GT(level(13.0), 10.0 * level(20.0));
}

TEST(VinylNoiseTables, LinearTablesAtTheSourceRate)
{
    VinylNoiseTables tables;
    tables.Build(44100.0f);
    for (int d = 0; d < kVinylDustCount; ++d)
    {
        const VinylNoiseSource& source = kVinylRecordings[d];
        // The linear resampler needs a right-hand neighbour for each output, so the last source
        // sample only serves as one: 3689 samples give 3688.
        ASSERT_EQ(tables[d].size(), std::size_t(source.sampleCount - 1)) << d;
        for (std::size_t i = 0; i < tables[d].size(); ++i)
            ASSERT_EQ(tables[d][i], float(source.data[i]) * kScale) << d << " " << i;
    }
    EXPECT_EQ(tables[0].size(), 3688u);
    for (int s = 0; s < kVinylScratchCount; ++s)
    {
        const VinylNoiseSource& source = kVinylRecordings[kVinylFirstScratch + s];
        const auto& left = tables[VinylNoiseTables::kFirstScratch + 2 * s];
        const auto& right = tables[VinylNoiseTables::kFirstScratch + 2 * s + 1];
        // The same rule applies per frame: 1838 interleaved samples are 919 frames and give 918
        // values a side. Each scratch takes two neighbouring tables, left first.
        ASSERT_EQ(left.size(), std::size_t(source.sampleCount / 2 - 1));
        ASSERT_EQ(right.size(), left.size());
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ(left[i], float(source.data[2 * i]) * kScale);
            ASSERT_EQ(right[i], float(source.data[2 * i + 1]) * kScale);
        }
    }
    EXPECT_EQ(tables[15].size(), 918u);
    EXPECT_EQ(tables[VinylNoiseTables::kElectrical].size(), 9551u);
    // Unlike the linear tables, this one keeps its last sample; dropping it would shorten the loop
    // and move its seam.
    const auto& mechanical = tables[VinylNoiseTables::kMechanical];
    ASSERT_EQ(mechanical.size(), 124930u);
    EXPECT_EQ(mechanical.back(), float(kVinylRecordings[kVinylMechanical].data[124929]) * kScale);
}

TEST(VinylNoiseTables, DoubleRateInterpolatesMidpointsAndHalfRateSkips)
{
    VinylNoiseTables tables;
    tables.Build(88200.0f);
    const VinylNoiseSource& dust = kVinylRecordings[3];
    const auto& doubled = tables[3];
    // With 4352 source samples this is 2 * 4351 = 8702. Even outputs fall on source samples and
    // must match exactly; odd ones lie midway, where interpolation may round.
    ASSERT_EQ(doubled.size(), std::size_t(2 * (dust.sampleCount - 1)));
    for (std::size_t i = 0; i + 1 < doubled.size(); i += 2)
    {
        const float a = float(dust.data[i / 2]) * kScale;
        const float b = float(dust.data[i / 2 + 1]) * kScale;
        ASSERT_EQ(doubled[i], a);
        ASSERT_FLOAT_EQ(doubled[i + 1], a + (b - a) * 0.5f);
    }

    tables.Build(22050.0f);
    const auto& halved = tables[3];
    // The length rounds up: positions 0, 2, ... 4350 all lie below 4351, which makes 2176 outputs.
    ASSERT_EQ(halved.size(), std::size_t((dust.sampleCount - 1 + 1) / 2));
    for (std::size_t i = 0; i < halved.size(); ++i)
        ASSERT_EQ(halved[i], float(dust.data[2 * i]) * kScale);
}

TEST(VinylNoiseTables, RebuildKeepsOnlyTheLastRate)
{
    VinylNoiseTables tables;
    tables.Build(96000.0f);
    // Dust 5 and the mechanical loop stand for the two resamplers, linear and sinc. Going from a
    // high rate to a lower one shows that a rebuild shortens tables instead of leaving an old
    // tail.
    const std::size_t longDust = tables[5].size();
    const std::size_t longLoop = tables[VinylNoiseTables::kMechanical].size();
    tables.Build(48000.0f);
    EXPECT_LT(tables[5].size(), longDust);
    EXPECT_LT(tables[VinylNoiseTables::kMechanical].size(), longLoop);
    // The sinc resampler keeps the loop's duration.
    const double seconds = double(tables[VinylNoiseTables::kMechanical].size()) / 48000.0;
    // The loop lasts about 2.833 s at its source rate; the tolerance of 1 ms is 48 samples at 48
    // kHz.
    EXPECT_NEAR(seconds, 124930.0 / 44100.0, 0.001);
    tables.Build(44100.0f);
    EXPECT_EQ(tables[5].size(), std::size_t(kVinylRecordings[5].sampleCount - 1));
}

TEST(VinylNoiseTables, ResamplersWriteNothingForTooShortSources)
{
    const std::int16_t one[2] = {1000, -1000};
    float out[8] = {};
    EXPECT_EQ(ResampleInt16Linear(1, one, out, 1.0f), 0u);
    EXPECT_EQ(ResampleInt16Linear(0, one, out, 0.5f), 0u);
    // The count is in samples, not frames: 3 hold just one whole frame, which has no right-hand
    // neighbour.
    EXPECT_EQ(ResampleInt16StereoLinear(3, one, out, out + 4, 1.0f), 0u);
    // A count of zero must not wrap round to a huge length when one is subtracted.
    EXPECT_EQ(LinearResampleLength(0, 1.0f), 0u);
    // The last argument is the step in source samples per output, so 3688 / 0.5 = 7376.
    EXPECT_EQ(LinearResampleLength(3689, 0.5f), 7376u);
}

} // namespace qel::vinyl_noise_tables_tests
