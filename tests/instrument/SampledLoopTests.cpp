// Whole-instrument loops: a held note passes its loop points many times, at several rates, from
// memory and from disk, and never jumps by more than the tone itself steps from frame to frame.

#include "InstrumentTestSupport.h"

#include "engine/oscillators/sample/SamplePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace qel::test
{
namespace
{

constexpr double toneFrequency = 375.0; // 128 frames a period at 48 kHz
constexpr float amplitude = 0.5f;
constexpr std::uint32_t loopStart = 4096;
constexpr std::uint32_t wholePeriods = 128 * 30;
/** A quarter period more: the loop end meets its start a quarter period out of phase. */
constexpr std::uint32_t quarterOff = wholePeriods + 32;

struct LoopCase
{
    const char* name;
    std::uint32_t loopLength;
    std::uint32_t crossFade = 0;
    int type = 0;
    int key = 60;
    int interpolationMode = 1;
    bool streamed = false;
    /** False for the control case: a loop that jumps a quarter period with nothing to hide it. */
    bool continuous = true;
};

class SampledLoop : public ::testing::TestWithParam<LoopCase>
{
};

TEST_P(SampledLoop, HeldNoteCrossesItsLoopPointsWithoutAJump)
{
    const LoopCase& c = GetParam();
    SampleFolder folder;
    SineSample sine;
    sine.frequency = toneFrequency;
    sine.amplitude = amplitude;
    sine.frames = 16000;

    Zone zone;
    zone.samplePath = folder.WriteSine("loop.wav", sine);
    zone.interpolationMode = c.interpolationMode;
    zone.playbackOptions = LoopOptionsXml(loopStart, loopStart + c.loopLength, 1, c.crossFade, c.type);
    ProgramSpec spec;
    spec.zones = { zone };
    spec.streaming = c.streamed;

    InstrumentHost host(48000.0f, 512, c.streamed);
    ASSERT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
    ASSERT_EQ(host.GetPlayers().size(), 1u);
    ASSERT_EQ(host.GetPlayers()[0]->IsStreaming(), c.streamed);

    const std::uint64_t onset = 64;
    const std::uint64_t length = 60000; // many passes through the loop at every rate below
    const Rendered out = host.Render({ NoteOnAt(onset, c.key) }, onset + length, 512);
    EXPECT_EQ(host.CountVoices(), 1u);

    const double rate = std::exp2((c.key - 60) / 12.0);
    const double toneStep = 2.0 * amplitude * std::sin(std::numbers::pi * toneFrequency * rate / 48000.0);
    // Beyond the tone's own step: the 16-bit grid and, under a cross-fade, the fades' own slope.
    const std::uint32_t fadeFrames = std::min({ c.crossFade, loopStart, c.loopLength });
    const double crossFadeSlope = fadeFrames == 0 ? 0.0 : 2.0 * amplitude / fadeFrames;
    // An alternating loop turns at pos' = 2 x boundary - pos - rate: the frame before and after a
    // turn may lie up to two steps of the rate apart.
    const double turnSteps = c.type == 1 ? 2.0 : 1.0;
    const double bound = turnSteps * toneStep * 1.01 + crossFadeSlope + 2.0 / 32768.0;

    for (const auto* channel : { &out.left, &out.right })
    {
        const float step = LargestStep(std::span<const float>(*channel).subspan(onset + 1));
        if (c.continuous)
            EXPECT_LE(step, bound);
        else
            EXPECT_GT(step, 10.0 * bound); // the measurement sees a real jump
    }
    EXPECT_GT(Rms(std::span<const float>(out.left).subspan(onset + length / 2)), 0.2);
    EXPECT_EQ(out.allocations, 0u);
}

std::vector<LoopCase> LoopCases()
{
    std::vector<LoopCase> cases;
    cases.push_back({ "WholePeriods", wholePeriods });
    cases.push_back({ "WholePeriodsFaster", wholePeriods, 0, 0, 67, 2 });
    cases.push_back({ "WholePeriodsSlower", wholePeriods, 0, 0, 53, 1 });
    cases.push_back({ "WholePeriodsStreamed", wholePeriods, 0, 0, 60, 1, true });
    cases.push_back({ "WholePeriodsStreamedFaster", wholePeriods, 0, 0, 65, 2, true });
    cases.push_back({ "QuarterPeriodJumpCrossFaded", quarterOff, 2000 });
    cases.push_back({ "QuarterPeriodJumpCrossFadedFaster", quarterOff, 2000, 0, 64, 2 });
    cases.push_back({ "CrossFadeLongerThanLoopStart", quarterOff, 9000, 0, 58, 1 });
    cases.push_back({ "Alternating", 3001, 0, 1, 62, 1 });
    cases.push_back({ "AlternatingCrossFaded", 3001, 1500, 1, 57, 2 });
    cases.push_back({ "QuarterPeriodJumpWithoutCrossFade", quarterOff, 0, 0, 60, 1, false, false });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SampledLoop, ::testing::ValuesIn(LoopCases()),
                         [](const ::testing::TestParamInfo<LoopCase>& entry) { return std::string(entry.param.name); });

} // namespace
} // namespace qel::test
