#include <gtest/gtest.h>

#include "extension/HostTransport.h"

namespace qel
{
namespace
{

using Position = juce::AudioPlayHead::PositionInfo;

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t frames = 375; // 1/64 beat at 120 BPM, exact in binary

Position Playing(double ppq, double bpm = 120.0)
{
    Position info;
    info.setBpm(bpm);
    info.setPpqPosition(ppq);
    info.setIsPlaying(true);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    return info;
}

TEST(HostTransport, WithoutAPlayHeadNoContextIsSent)
{
    HostTransport transport;
    EXPECT_FALSE(transport.Sync(false, Playing(3.0), frames, rate, false).has_value());
}

TEST(HostTransport, AnEmptyReportIs120BpmFourFourStoppedAndTheFirstBlockStartsFromZero)
{
    HostTransport transport;
    const auto context = transport.Sync(true, Position {}, frames, rate, false);
    ASSERT_TRUE(context.has_value());
    EXPECT_FLOAT_EQ(context->tempo, 120.0f);
    EXPECT_EQ(context->playState, PlayState::Stopped);
    EXPECT_EQ(context->numerator, 4);
    EXPECT_EQ(context->denominator, 4);
    EXPECT_TRUE(context->positionChanged);
    EXPECT_DOUBLE_EQ(context->beatPosition, 0.0);
}

TEST(HostTransport, TheDenominatorIsAlwaysFourAndTheBarDistanceFollowsTheNumerator)
{
    HostTransport transport;
    auto info = Playing(1.0);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 6, 8 });
    const auto context = transport.Sync(true, info, frames, rate, false);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->numerator, 6);
    EXPECT_EQ(context->denominator, 4);
    EXPECT_DOUBLE_EQ(context->samplesToNextBeat, 24000.0);
    EXPECT_DOUBLE_EQ(context->samplesToNextBar, 5.0 * 24000.0);
}

TEST(HostTransport, SteadyPlaybackRelocatesOnlyOnTheFirstBlockAndALoopBackRelocatesAgain)
{
    HostTransport transport;
    double ppq = 0.0;
    for (int block = 0; block < 50; ++block, ppq += 1.0 / 64.0)
    {
        const auto context = transport.Sync(true, Playing(ppq), frames, rate, false);
        ASSERT_TRUE(context.has_value());
        EXPECT_EQ(context->positionChanged, block == 0) << "block " << block;
    }
    EXPECT_TRUE(transport.Sync(true, Playing(ppq - 1.5), frames, rate, false)->positionChanged);
}

TEST(HostTransport, JumpsSnapToTheWholeBeatJustBeforeThemOnlyWithinAFewHundredths)
{
    struct Case
    {
        double target;
        double expected;
        bool relocated;
    };
    const Case cases[] { { 12.03, 12.0, true }, { 12.5, 12.5, true }, { -3.2, -3.0, true }, { 6.0, 6.0, true } };
    for (const auto& c : cases)
    {
        HostTransport transport;
        (void) transport.Sync(true, Playing(4.0), frames, rate, false);
        const auto context = transport.Sync(true, Playing(c.target), frames, rate, false);
        ASSERT_TRUE(context.has_value());
        EXPECT_EQ(context->positionChanged, c.relocated) << c.target;
        EXPECT_DOUBLE_EQ(context->beatPosition, c.expected) << c.target;
        EXPECT_DOUBLE_EQ(context->songPosition, c.target) << c.target;
    }

    // Exactly one beat away from the expected start is no jump.
    HostTransport transport;
    (void) transport.Sync(true, Playing(4.0), frames, rate, false);
    EXPECT_FALSE(transport.Sync(true, Playing(4.0 + 1.0 / 64.0 + 1.0), frames, rate, false)->positionChanged);
}

TEST(HostTransport, BlocksWithoutAReportContinueFromTheLastOne)
{
    // The LV2 client reports only in blocks with a position atom.
    HostTransport transport;
    (void) transport.Sync(true, Playing(8.0, 90.0), frames, rate, false);
    const double beatsPerBlock = 1.5 * frames / rate;
    for (int block = 1; block <= 10; ++block)
    {
        const auto context = transport.Sync(true, std::nullopt, frames, rate, false);
        ASSERT_TRUE(context.has_value());
        EXPECT_FLOAT_EQ(context->tempo, 90.0f);
        EXPECT_EQ(context->playState, PlayState::Playing);
        EXPECT_FALSE(context->positionChanged) << "block " << block;
        EXPECT_NEAR(context->beatPosition, 8.0 + block * beatsPerBlock, 1e-9);
    }

    // Stopped: the position stays where it was.
    auto stopped = Playing(20.0);
    stopped.setIsPlaying(false);
    (void) transport.Sync(true, stopped, frames, rate, false);
    EXPECT_DOUBLE_EQ(transport.Sync(true, std::nullopt, frames, rate, false)->beatPosition, 20.0);
}

TEST(HostTransport, ABeatDistanceBeforeZeroIsLessThanOneBeat)
{
    HostTransport transport;
    const auto context = transport.Sync(true, Playing(-0.25), frames, rate, false);
    ASSERT_TRUE(context.has_value());
    EXPECT_DOUBLE_EQ(context->samplesToNextBeat, 0.25 * 24000.0);
}

} // namespace
} // namespace qel
