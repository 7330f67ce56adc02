/*
 * Checks the multi-shape LFO, mostly from outside: a test sets weights and timing by parameter id,
 * lets a SourceDriver start a voice and render blocks, and examines the timeline of values
 * collected, one for each 32-frame sub-block. The peak normalisation is tested directly on
 * MultiLFOEvaluation, without an element or a driver. Two tests switch the driver to the shared
 * state instead of starting a note, because free-running and song-based modes do not depend on
 * one. Parameters that shape the start are set before the first block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/element/ElementParameterIds.h"
#include "engine/modulation/MultiLFO.h"
#include "modulation/SourceDriver.h"
#include "support/AllocationCounter.h"

namespace qel::test
{
namespace
{

// Called anew at each use, so the tests rely on it giving the same ids every time, both for
// setting values and for comparing them.
const MultiLFO::ParameterIds& MlfoIds()
{
    return MultiLFO::RegisterParameters();
}

// Sub-blocks from the start of the timeline until the sign first turns from <= 0 to > 0, counted
// over the whole timeline: rising zero crossings.
int RisingCrossings(const std::vector<float>& timeline)
{
    // A value of exactly 0 belongs to the lower side, so -0.1, 0, 0.2 counts once. A timeline that
    // starts above 0 gets no crossing for its start, and one that stays at 0 counts none.
    int crossings = 0;
    for (std::size_t i = 1; i < timeline.size(); ++i)
        crossings += timeline[i - 1] <= 0.0f && timeline[i] > 0.0f ? 1 : 0;
    return crossings;
}

TEST(MultiLfoSource, EachShapeRunsAtItsRateFromItsStartPhase)
{
    struct Case
    {
        const char* name;
        std::uint32_t weight;
        float hz;
        float phase;
        float firstValue; // the shape at the start phase
    };
    const Case cases[] = {
        {"sine", MlfoIds().sineDepth, 2.0f, 0.25f, 1.0f},       {"triangle", MlfoIds().triangleDepth, 3.0f, 0.0f, 1.0f},
        {"triangle half", MlfoIds().triangleDepth, 5.0f, 0.5f, -1.0f}, {"saw", MlfoIds().sawDepth, 4.0f, 0.75f, 0.0f},
        {"square", MlfoIds().squareDepth, 2.5f, 0.0f, 1.0f},    {"square late", MlfoIds().squareDepth, 2.5f, 0.6f, -1.0f},
    };
    for (const Case& c : cases)
    {
        MultiLFO lfo("M");
        lfo.SetFloatParameter(c.weight, 1.0f);
        lfo.SetFloatParameter(MlfoIds().freq, c.hz);
        lfo.SetFloatParameter(MlfoIds().phase, c.phase);
        SourceDriver driver(lfo, 48000.0f, 256);
        driver.NoteOn();
        driver.RenderFor(2.0);
        EXPECT_NEAR(driver.timeline.front(), c.firstValue, 1e-5f) << c.name;
        // The saw is expected to rise through zero twice per cycle, the other shapes once. Over 2
        // s that makes 2 * 4 * 2 = 16 for the saw at 4 Hz and 2 * 2 = 4 for the sine at 2 Hz. One
        // crossing more or less may fall at the ends of the stretch.
        const int expected = static_cast<int>(std::lround(2.0 * c.hz * (c.weight == MlfoIds().sawDepth ? 2 : 1)));
        EXPECT_NEAR(RisingCrossings(driver.timeline), expected, 1) << c.name;
        const auto [low, high] = std::minmax_element(driver.timeline.begin(), driver.timeline.end());
        EXPECT_GE(*low, -1.0f) << c.name;
        EXPECT_LE(*high, 1.0f) << c.name;
        // The values are samples taken every 32 frames and can miss the exact peak, so reaching
        // 0.95 is enough. The strict limit is the one above: nothing may leave -1 to 1.
        EXPECT_LT(*low, -0.95f) << c.name;
        EXPECT_GT(*high, 0.95f) << c.name;
    }
}

TEST(MultiLfoSource, PulseWidthSetsTheShareOfThePositiveHalf)
{
    for (const float width : {0.05f, 0.3f, 0.8f})
    {
        MultiLFO lfo("M");
        lfo.SetFloatParameter(MlfoIds().squareDepth, 1.0f);
        lfo.SetFloatParameter(MlfoIds().pulseWidth, width);
        lfo.SetFloatParameter(MlfoIds().freq, 1.0f);
        SourceDriver driver(lfo, 48000.0f);
        driver.NoteOn();
        // Four whole cycles at 1 Hz. A part of a cycle would shift the share: with width 0.3 the
        // positive time has to be 1.2 s of 4 s.
        driver.RenderFor(4.0);
        const auto positive = std::count_if(driver.timeline.begin(), driver.timeline.end(), [](float v) { return v > 0; });
        EXPECT_NEAR(static_cast<double>(positive) / static_cast<double>(driver.timeline.size()), width, 0.01) << width;
    }
}

TEST(MultiLfoEvaluation, NormalisationOnlyLowersThePeak)
{
    struct Case
    {
        double sine, triangle, saw, square, noise;
        bool normalise;
        double gain;
    };
    // The gain is 1 divided by the peak of the sum, but not more than 1. A lone triangle at 0.5 is
    // therefore not raised to full level, and a sum without weights gives 1 and no division by
    // zero.
    const Case cases[] = {
        {1, 0, 0, 0, 0, true, 1.0},  // a lone sine peaks at 1
        {1, 0, 0, 1, 0, true, 0.5},  // sine and pulse reach -2 at 0.75
        {1, 0, 0, 1, 0, false, 1.0}, // off: the sum may reach 2
        {0, 0.5, 0, 0, 0, true, 1.0},
        {0, 1, 0, 0, 1, true, 0.5}, // noise counts at its full weight either way
        {0, 0, 0, 0, 0, true, 1.0},
    };
    for (const Case& c : cases)
    {
        MultiLFOEvaluation e;
        e.sineWeight = c.sine;
        e.triangleWeight = c.triangle;
        e.sawWeight = c.saw;
        e.squareWeight = c.square;
        e.noiseWeight = c.noise;
        e.normalise = c.normalise;
        // Has to follow the weights, because the gain is computed once here and stored.
        e.ComputeNormalisation();
        EXPECT_NEAR(e.normalisationGain, c.gain, 1e-9) << c.sine << c.square << c.noise << c.normalise;
    }

    MultiLFOEvaluation both;
    both.sineWeight = 1;
    both.squareWeight = 1;
    both.normalise = false;
    both.phase = 0.75;
    // At phase 0.75 the sine and the pulse are both at -1. With normalisation off, their sum comes
    // out unscaled.
    EXPECT_NEAR(both.Evaluate(), -2.0, 1e-9);
}

TEST(MultiLfoSource, SilentSumAndUnipolarMapping)
{
    // No shape has a weight, so the sum is 0. The unipolar mapping moves that to the middle, 0.5,
    // and the depth scales it: 0.5 * 0.6 = 0.3.
    MultiLFO lfo("M");
    lfo.SetBoolParameter(MlfoIds().bipolar, false);
    lfo.SetFloatParameter(MlfoIds().depth, 0.6f);
    SourceDriver driver(lfo, 44100.0f);
    driver.NoteOn();
    for (const float v : driver.RenderBlock())
        EXPECT_FLOAT_EQ(v, 0.3f);

    MultiLFO inverted("I");
    inverted.SetFloatParameter(MlfoIds().sineDepth, 1.0f);
    inverted.SetFloatParameter(MlfoIds().phase, 0.25f);
    inverted.SetBoolParameter(MlfoIds().invert, true);
    SourceDriver second(inverted, 44100.0f);
    second.NoteOn();
    // The sine starts at its peak of 1 at phase 0.25, so inversion gives -1.
    EXPECT_NEAR(second.RenderBlock().front(), -1.0f, 1e-5f);
}

TEST(MultiLfoSource, RiseAndSmoothingStartFromRest)
{
    MultiLFO lfo("M");
    lfo.SetFloatParameter(MlfoIds().squareDepth, 1.0f);
    lfo.SetFloatParameter(MlfoIds().freq, 0.1f); // stays in the positive half
    lfo.SetFloatParameter(MlfoIds().smooth, 0.1f);
    lfo.SetFloatParameter(MlfoIds().riseTime, 0.5f);
    SourceDriver driver(lfo, 48000.0f);
    driver.NoteOn();
    driver.RenderFor(1.0);
    EXPECT_EQ(driver.At(0.0), 0.0f);
    // At 0.2 s the fade has reached 0.2 / 0.5 = 0.4, and smoothing holds the value somewhat below
    // that. At 0.9 s the fade is complete and the smoothing has settled.
    EXPECT_GT(driver.At(0.2), 0.2f);
    EXPECT_LT(driver.At(0.2), 0.5f) << "faded in by elapsed / rise";
    EXPECT_NEAR(driver.At(0.9), 1.0f, 1e-3f);
    // Stops at the first drop, so one fault does not print a failure for each later value.
    for (std::size_t i = 1; i < driver.timeline.size(); ++i)
        ASSERT_GE(driver.timeline[i], driver.timeline[i - 1]) << "smoothing and rise only climb here";
}

TEST(MultiLfoSource, SyncedBeatsSetThePeriodAndAZeroLengthOrTempoHolds)
{
    MultiLFO lfo("M");
    lfo.SetFloatParameter(MlfoIds().sineDepth, 1.0f);
    lfo.SetSyncToHost(true);
    lfo.SetFloatParameter(MlfoIds().freq, 0.5f); // half a beat: 4 Hz at 120 bpm
    SourceDriver driver(lfo, 48000.0f);
    driver.context.tempo = 120.0f;
    driver.NoteOn();
    driver.RenderFor(2.0);
    // One cycle lasts 0.5 * 60 / 120 = 0.25 s, which makes 8 cycles in 2 s.
    EXPECT_NEAR(RisingCrossings(driver.timeline), 8, 1);

    for (const float tempo : {120.0f, 0.0f})
    {
        MultiLFO held("H");
        held.SetFloatParameter(MlfoIds().sineDepth, 1.0f);
        // Off the zero crossing, so the held value is about 0.59 and cannot be mistaken for
        // silence.
        held.SetFloatParameter(MlfoIds().phase, 0.1f);
        held.SetSyncToHost(true);
        // Exactly one of the two is zero in each pass: a length of 0 at 120 bpm, then one beat at
        // tempo 0. Neither yields a usable rate, so the phase must stay where it started.
        held.SetFloatParameter(MlfoIds().freq, tempo == 0.0f ? 1.0f : 0.0f);
        SourceDriver d(held, 48000.0f);
        d.context.tempo = tempo;
        d.NoteOn();
        d.RenderFor(0.5);
        for (const float v : d.timeline)
            ASSERT_FLOAT_EQ(v, d.timeline.front()) << tempo;
        // Still needed after the loop: equal infinities would pass the comparison there.
        EXPECT_TRUE(std::isfinite(d.timeline.front()));
    }
}

TEST(MultiLfoSource, NoiseStepsTwicePerCycleReplaysWithASeedAndDiffersPerVoice)
{
    // Two voices of one element, rendered side by side; the seed hook makes the run repeatable.
    const auto render = [](std::uint64_t seed)
    {
        MultiLFO lfo("M");
        lfo.SetFloatParameter(MlfoIds().noiseDepth, 1.0f);
        lfo.SetFloatParameter(MlfoIds().freq, 5.0f);
        lfo.SetBoolParameter(MlfoIds().normalizeOutput, false);
        // Set before the voices start, so that both draw their noise from the seeded sequence.
        lfo.SetRandomSeed(seed);
        SourceDriver first(lfo, 48000.0f);
        SourceDriver second(lfo, 48000.0f);
        first.NoteOn();
        second.NoteOn();
        // The voices take turns block by block, as they would when sounding together, so a
        // generator shared between them would show up as a difference between runs or voices.
        for (int i = 0; i < 188; ++i)
        {
            first.RenderBlock();
            second.RenderBlock();
        }
        return std::make_pair(first.timeline, second.timeline);
    };
    const auto [a, b] = render(7);
    EXPECT_EQ(a, render(7).first);
    EXPECT_NE(a, b) << "voices started together walk apart";
    // A free-running state that never restarted plays the Mersenne Twister's default sequence.
    MultiLFO free("F");
    free.SetIntParameter(MlfoIds().retrigger, 0);
    free.SetFloatParameter(MlfoIds().noiseDepth, 1.0f);
    free.SetBoolParameter(MlfoIds().normalizeOutput, false);
    SourceDriver shared(free, 48000.0f);
    shared.UseShared();
    shared.RenderBlock();
    std::mt19937 reference(5489u);
    // Two separate statements fix the order of the draws; inside one expression the compiler could
    // swap them.
    const double x1 = reference();
    const double x2 = reference();
    // Joins two 32-bit draws into one 64-bit number, the first as the low half, and scales it by
    // 2^-64 to the range from 0 to 1. Doubling and subtracting 1 gives -1 to 1: x1 = 0 and x2 =
    // 2^31 make 0.5, which becomes 0.
    EXPECT_FLOAT_EQ(shared.timeline[1], static_cast<float>(-1.0 + 2.0 * (x1 + x2 * 4294967296.0) * 0x1p-64));

    int changes = 0;
    for (std::size_t i = 1; i < a.size(); ++i)
        changes += a[i] != a[i - 1] ? 1 : 0;
    EXPECT_NEAR(changes, 20, 1) << "two values per cycle at 5 Hz over 2 s";
    for (const float v : a)
        ASSERT_TRUE(v >= -1.0f && v < 1.0f);
}

TEST(MultiLfoSource, ClosingValueAndNoAllocationAtOddBlockSizes)
{
    MultiLFO lfo("M");
    lfo.SetFloatParameter(MlfoIds().sawDepth, 1.0f);
    lfo.SetFloatParameter(MlfoIds().noiseDepth, 0.5f);
    lfo.SetFloatParameter(MlfoIds().freq, 20.0f);
    for (const std::uint32_t frames : {1u, 31u, 33u, 100u, 512u})
    {
        SourceDriver driver(lfo, 48000.0f, frames);
        driver.NoteOn();
        std::vector<float> block;
        {
            ScopedAllocationCounter counter;
            auto* state = driver.state;
            // ComputeSignal is called directly here, so the test itself points the state at the
            // driver's buffer. This keeps the driver's own bookkeeping out of the allocation
            // count.
            state->values = driver.values.data();
            for (int i = 0; i < 50; ++i)
                lfo.ComputeSignal(driver.context, *state, frames, true);
            // Read while the counter is still in scope; the vector assigned below may allocate and
            // must stay outside.
            EXPECT_EQ(counter.GetCount(), 0u) << frames;
        }
        block = driver.RenderBlock();
        // One value per started sub-block plus the closing one: 1 and 31 frames give 2, 33 give 3,
        // 100 give 5 and 512 give 17.
        ASSERT_EQ(block.size(), (frames + 31) / 32 + 1);
        for (const float v : block)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

TEST(MultiLfoSource, PositionalIdsAndSongModeRestartsOnlyOnSetters)
{
    MultiLFO lfo("M");
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(lfo.MapParameterId(base + 7), MlfoIds().squareDepth);
    EXPECT_EQ(lfo.MapParameterId(base + 14), MlfoIds().invert);
    // The table covers offsets 0 to 14; the first id after it comes back unchanged.
    EXPECT_EQ(lfo.MapParameterId(base + 15), base + 15);

    lfo.SetIntParameter(MlfoIds().retrigger, 3);
    lfo.SetFloatParameter(MlfoIds().triangleDepth, 1.0f);
    SourceDriver driver(lfo, 48000.0f);
    driver.UseShared();
    // A position away from 0, so that a phase derived from the song would not give the triangle's
    // starting value of 1.
    driver.context.songPosition = 13.3;
    EXPECT_FLOAT_EQ(driver.RenderBlock().front(), 1.0f) << "restarted at Phase 0, not at the song position";
    // Moves the phase on, so the next check can tell a restart from a phase that never left its
    // start.
    driver.RenderBlock();
    lfo.SetFloatParameter(MlfoIds().phase, 0.5f);
    // Setting the phase restarts the shared state: the next block begins at 0.5, where the
    // triangle is at -1.
    EXPECT_FLOAT_EQ(driver.RenderBlock().front(), -1.0f);
}

} // namespace
} // namespace qel::test
