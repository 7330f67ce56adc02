// Loops with cross-fade tables, playback options after edits and the property helpers.

#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/SampleProperties.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using qel::PlaybackOptions;
using qel::SampleLoop;
using qel::SampleProperties;

TEST(SampleLoop, DefaultsAndConstructor)
{
    const SampleLoop loop(SampleLoop::oneShotType, 0, 0);
    EXPECT_EQ(loop.GetType(), 2);
    EXPECT_FALSE(loop.HasCrossFade());
    EXPECT_EQ(loop.GetCrossFadeLength(), 0u);
    EXPECT_EQ(loop.GetCrossFadeX(), 0.5f);
    EXPECT_EQ(loop.GetCrossFadeY(), 0.6666f);

    const PlaybackOptions options;
    EXPECT_EQ(options.start, 0u);
    EXPECT_EQ(options.stop, 0);
    EXPECT_EQ(options.playDirection, 0);
    EXPECT_EQ(options.playRelease, 1);
    EXPECT_FALSE(options.loopEnabled);
}

TEST(SampleLoop, CrossFadeCurvesPassThroughTheirPointAndSpanTheEffectiveLength)
{
    for (const auto& [x, y] : { std::pair { 0.5f, 0.6666f }, { 0.25f, 0.8f }, { 0.7f, 0.3f } })
    {
        SampleLoop loop(SampleLoop::forwardType, 1000, 5000);
        loop.SetCrossFade(true);
        loop.SetCrossFadeX(x, false);
        loop.SetCrossFadeY(y, false);
        loop.SetCrossFadeLength(400, true);
        const auto fadeIn = loop.GetFadeInTable();
        const auto fadeOut = loop.GetFadeOutTable();
        ASSERT_EQ(fadeIn.size(), 400u);
        ASSERT_EQ(fadeOut.size(), 400u);
        EXPECT_EQ(fadeIn[0], 0.0f);
        EXPECT_EQ(fadeOut[0], 1.0f);
        const auto at = static_cast<std::size_t>(std::lround(x * 400));
        EXPECT_NEAR(fadeIn[at], y, 1e-5);
        EXPECT_NEAR(fadeOut[at], y, 1e-5);
        for (std::size_t i = 1; i < 400; ++i)
        {
            EXPECT_GT(fadeIn[i], fadeIn[i - 1]);
            EXPECT_LT(fadeOut[i], fadeOut[i - 1]);
        }
    }

    // The cross-fade cannot reach before the sample start or beyond the loop.
    SampleLoop early(SampleLoop::forwardType, 100, 5000);
    early.SetCrossFadeLength(500, true);
    EXPECT_EQ(early.GetEffectiveCrossFadeLength(), 100u);
    EXPECT_EQ(early.GetFadeInTable().size(), 100u);
    SampleLoop shortLoop(SampleLoop::forwardType, 1000, 1030);
    shortLoop.SetCrossFadeLength(0xFFFFFFFF, true);
    EXPECT_EQ(shortLoop.GetFadeInTable().size(), 30u);
}

TEST(SampleLoop, CurvePointsOnTheEdgesStillGiveFiniteGains)
{
    for (const auto& [x, y] : { std::pair { 0.0f, 0.5f }, { 1.0f, 0.5f }, { 0.5f, 0.0f }, { 0.5f, 1.0f }, { NAN, NAN } })
    {
        SampleLoop loop(SampleLoop::forwardType, 100, 200);
        loop.SetCrossFadeX(x, false);
        loop.SetCrossFadeY(y, false);
        loop.SetCrossFadeLength(50, true);
        for (float gain : loop.GetFadeInTable())
            EXPECT_TRUE(std::isfinite(gain) && gain >= 0.0f && gain <= 1.0f);
        for (float gain : loop.GetFadeOutTable())
            EXPECT_TRUE(std::isfinite(gain) && gain >= 0.0f && gain <= 1.0f);
    }
}

TEST(PlaybackOptions, ShiftForEditKeepsThePointsOnTheirAudio)
{
    struct Case
    {
        const char* name;
        std::uint32_t at;
        std::uint32_t count;
        bool inserted;
        std::uint32_t newTotal;
        std::uint32_t start;
        std::int32_t stop;
        std::uint32_t loopStart;
        std::uint32_t loopEnd;
    };
    // Before the edit: Start 100, Stop 900 of 1000 frames, loop 200..600.
    const std::vector<Case> cases = {
        { "insert before everything", 50, 10, true, 1010, 110, 910, 210, 610 },
        { "insert at the start point", 100, 10, true, 1010, 110, 910, 210, 610 },
        { "insert at the loop end", 600, 10, true, 1010, 100, 910, 200, 600 },
        { "insert after everything", 950, 10, true, 1010, 100, 900, 200, 600 },
        { "remove before everything", 10, 20, false, 980, 80, 880, 180, 580 },
        { "remove across the loop start", 150, 100, false, 900, 100, 800, 150, 500 },
        { "remove inside the loop", 300, 100, false, 900, 100, 800, 200, 500 },
        { "remove the tail", 800, 200, false, 800, 100, 800, 200, 600 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlaybackOptions options;
        options.start = 100;
        options.stop = 900;
        options.loopEnabled = true;
        options.loop = SampleLoop(SampleLoop::forwardType, 200, 600);
        options.ShiftForEdit(c.at, c.count, c.inserted, c.newTotal);
        EXPECT_EQ(options.start, c.start);
        EXPECT_EQ(options.stop, c.stop);
        EXPECT_EQ(options.loop.GetStart(), c.loopStart);
        EXPECT_EQ(options.loop.GetEnd(), c.loopEnd);
    }
}

TEST(PlaybackOptions, ShiftForEditKeepsStopsCountedFromTheEndAndOneShotLoops)
{
    PlaybackOptions options;
    options.stop = -100; // frame 900 of 1000
    options.loop = SampleLoop(SampleLoop::oneShotType, 0, 0);
    options.ShiftForEdit(100, 50, true, 1050);
    EXPECT_EQ(options.stop, -100);
    options.ShiftForEdit(960, 50, false, 1000); // removes frames 960..1009, the tail after the stop
    EXPECT_EQ(options.stop, -50);
    EXPECT_EQ(options.loop.GetStart(), 0u);
    EXPECT_EQ(options.loop.GetEnd(), 0u);

    PlaybackOptions toEnd;
    toEnd.ShiftForEdit(1000, 500, true, 1500);
    EXPECT_EQ(toEnd.stop, 0);
}

TEST(SampleProperties, MeterNeedsNumeratorDenominatorAndBeats)
{
    const auto has = [](SampleProperties::Meter meter) {
        SampleProperties properties;
        properties.SetMeter(meter);
        return properties.HasMeter();
    };
    EXPECT_TRUE(has({ 2, 0, 4, 4 }));
    EXPECT_TRUE(has({ 0, 3, 3, 4 }));
    EXPECT_FALSE(has({ 0, 0, 4, 4 }));
    EXPECT_FALSE(has({ 2, 0, 0, 4 }));
    EXPECT_FALSE(has({ 2, 1, 4, 0 }));
    EXPECT_FALSE(has({}));

    SampleProperties properties;
    properties.SetMeter({ 1, 2, 3, 4 });
    std::uint32_t bars = 0, beats = 0, numerator = 0, denominator = 0;
    properties.GetMeter(bars, beats, numerator, denominator);
    EXPECT_EQ(bars + 10 * beats + 100 * numerator + 1000 * denominator, 4321u);
}

TEST(SampleProperties, NewLoopDataSetsTempoAndMeterThroughTheInstalledParser)
{
    SampleProperties::SetLoopDataParser([](const std::vector<std::uint8_t>& bytes, float, float& tempo,
                                           SampleProperties::Meter& meter) {
        tempo = 1.0f; // scribbled on even when failing
        if (bytes.size() != 3)
            return false;
        tempo = 128.0f;
        meter = { 4, 0, 4, 4 };
        return true;
    });
    SampleProperties properties;
    properties.SetTempo(90.0f);
    properties.SetLoopData({ 1, 2 });
    EXPECT_EQ(properties.GetTempo(), 90.0f);
    EXPECT_FALSE(properties.HasMeter());
    properties.SetLoopData({ 1, 2, 3 });
    EXPECT_EQ(properties.GetTempo(), 128.0f);
    EXPECT_TRUE(properties.HasMeter());
    SampleProperties::SetLoopDataParser({});

    const SampleProperties copy = properties;
    EXPECT_EQ(copy, properties);
}

} // namespace
