// The 12 dB low-pass ("LowPass 12") renders its recursion eight frames a step in the look-ahead form:
// the output stays with the plain recursion v += g (x - y); y += v; v *= r2 computed directly, at
// every corner of its range, and a non-finite input clears its own block only (that it reaches no
// earlier frame of its group is the kernel's own test).

#include "EffectTestKit.h"
#include "dsp/FilterTestSupport.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/IIRLFOFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qel::low_pass_12_form_tests
{

using namespace effect_test;

std::shared_ptr<IIRLFOFilter> LowPass12(float freq, float q)
{
    auto filter = std::make_shared<IIRLFOFilter>();
    filter->SetFloatParameter(RegisterFilterParameters().freq, freq);
    filter->SetFloatParameter(RegisterFilterParameters().q, q);
    return filter;
}

TEST(LowPass12Form, StaysWithThePlainRecursionAtEveryCorner)
{
    struct Case
    {
        float freq;
        float q;
        float rate;
    };
    // Poles near 1 (20 Hz at 96 kHz), the top at 32 kHz, full resonance, the bench's setting.
    const Case cases[] = { { 20.0f, 0.0f, 96000.0f },     { 20.0f, 1.0f, 96000.0f }, { 2000.0f, 0.4f, 48000.0f },
                           { 20000.0f, 1.0f, 32000.0f }, { 20000.0f, 0.0f, 44100.0f }, { 500.0f, 1.0f, 48000.0f } };
    const auto noise = WhiteNoise(48000, 5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz, Q " << c.q << ", " << c.rate << " Hz");
        const auto filter = LowPass12(c.freq, c.q);
        EffectRig rig(filter, c.rate);
        const auto out = rig.RenderMono(noise);
        const auto& state = *static_cast<const IIRLFOFilterState*>(filter->GetSharedState());
        const auto expected = test::PolePairRecursionInDouble(noise, state.g, state.r2);

        double peak = 0.0, error = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            peak = std::max(peak, std::abs(expected[i]));
            error = std::max(error, std::abs(out[i] - expected[i]));
        }
        ASSERT_GT(peak, 0.0);
        // The plain recursion in float strays up to 4e-6 of the peak from it; this form up to 7e-6.
        EXPECT_LT(error / peak, 2.0e-5) << "error " << error << " of a peak of " << peak;
    }
}

TEST(LowPass12Form, ANonFiniteInputClearsItsOwnBlockOnly)
{
    // 32-frame blocks: the NaN, in the second, is handed on by no frame; the first is as without it.
    const auto input = WhiteNoise(64, 9);
    const std::uint32_t blocks[] = { 32 };
    for (const std::size_t at : { std::size_t { 33 }, std::size_t { 34 }, std::size_t { 35 }, std::size_t { 36 } })
    {
        SCOPED_TRACE(at);
        EffectRig clean(LowPass12(3000.0f, 0.7f), 48000.0f);
        const auto expected = clean.RenderMono(input, blocks);
        auto hit = input;
        hit[at] = std::numeric_limits<float>::quiet_NaN();
        const auto filter = LowPass12(3000.0f, 0.7f);
        EffectRig rig(filter, 48000.0f);
        const auto out = rig.RenderMono(hit, blocks);
        EXPECT_EQ(filter->GetNonFiniteBlocks(), 1u);
        for (std::size_t i = 0; i < 32; ++i)
            ASSERT_EQ(out[i], expected[i]) << "frame " << i;
        for (std::size_t i = 32; i < 64; ++i)
            ASSERT_EQ(out[i], 0.0f) << "frame " << i;
    }
}

// Groups lie on the frames' place in time, not on the first call: a filter whose first call starts
// three frames into the timeline renders what one started at time 0 renders after three frames of
// silence, bit for bit, so a voice's calls after its first (whole blocks) cut no group.
TEST(LowPass12Form, GroupsLieOnTheFramesPlaceInTime)
{
    const auto noise = WhiteNoise(2048, 11);
    const std::uint32_t blocks[] = { 256 };
    for (const std::uint32_t start : { 3u, 5u, 8u, 13u })
    {
        SCOPED_TRACE(start);
        EffectRig late(LowPass12(2000.0f, 0.4f), 48000.0f);
        late.context.BeginBlock(start);
        const auto out = late.RenderMono(noise, blocks);

        EffectRig early(LowPass12(2000.0f, 0.4f), 48000.0f);
        std::vector<float> delayed(start, 0.0f);
        delayed.insert(delayed.end(), noise.begin(), noise.end());
        const auto expected = early.RenderMono(delayed, blocks);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.begin() + start));
    }
}

} // namespace qel::low_pass_12_form_tests
