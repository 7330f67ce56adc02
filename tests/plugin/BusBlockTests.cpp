// Fades, mixes and copies between buses, and the view buses that cover other channels.

#include "plugin/bus/Bus.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{

using qel::Bus;
using qel::ChannelSetType;

/** A bus over its own per-channel vectors. */
struct TestBus
{
    TestBus(ChannelSetType layout, std::uint32_t frames, float fill)
        : data(qel::GetChannelCount(layout), std::vector<float>(frames, fill)), bus(layout, frames, nullptr)
    {
        for (auto& channel : data)
            table.push_back(channel.data());
        // The table is complete before the bus sees it, since the bus keeps a pointer to the
        // table. SetBuffers also drops the silent mark, so a TestBus starts live.
        bus.SetBuffers(table.data());
    }

    // The bus reaches these vectors through raw pointers in table, so a channel must not be
    // resized once the table is built.
    std::vector<std::vector<float>> data;
    std::vector<float*> table;
    Bus bus;
};

TEST(BusBlock, ViewBusIsUnnamedAndSilentOverTheGivenTable)
{
    std::array<float, 4> samples {};
    float* table[] { samples.data() };
    const Bus view(ChannelSetType::Mono, 4, table, true);
    EXPECT_TRUE(view.GetName().IsEmpty());
    EXPECT_TRUE(view.IsSilent());
    EXPECT_FALSE(view.OwnsStorage());
    EXPECT_EQ(view.GetBuffers(), table);
}

TEST(BusBlock, FadesAreLinearOverTheirLength)
{
    TestBus out(ChannelSetType::Stereo, 6, 1.0f);
    // The gain at frame n is 1 - n / 4, so the last faded frame is at 0.25 and not at 0. Frames 4
    // and 5 lie past the fade and keep 1.0.
    out.bus.FadeOut(4);
    EXPECT_EQ(out.data[1], (std::vector<float> { 1.0f, 0.75f, 0.5f, 0.25f, 1.0f, 1.0f }));

    TestBus in(ChannelSetType::Mono, 6, 1.0f);
    in.bus.FadeIn(4);
    EXPECT_EQ(in.data[0], (std::vector<float> { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f }));

    // A longer, odd length checks that the ramp holds up to its last frame, whose gain is 1 - 36 /
    // 37 = 1 / 37.
    TestBus longFade(ChannelSetType::Mono, 37, 1.0f);
    longFade.bus.FadeOut(37);
    EXPECT_EQ(longFade.data[0][0], 1.0f);
    EXPECT_NEAR(longFade.data[0][36], 1.0f / 37.0f, 1e-6f);
}

TEST(BusBlock, FadesLeaveSilentBusesAndEmptyLengthsAlone)
{
    TestBus zero(ChannelSetType::Mono, 4, 1.0f);
    zero.bus.FadeOut(0);
    EXPECT_EQ(zero.data[0], std::vector<float>(4, 1.0f));

    TestBus silent(ChannelSetType::Mono, 4, 1.0f);
    silent.bus.SetSilent(true);
    // The silent mark makes the fade skip the samples. Had it run, frame 0 would have become 0.
    silent.bus.FadeIn(4);
    EXPECT_EQ(silent.data[0], std::vector<float>(4, 1.0f));

    Bus none(ChannelSetType::Empty, 4, nullptr);
    // A new bus is silent, which alone would stop the fade, so the mark is dropped to reach the
    // case of zero channels.
    none.SetSilent(false);
    none.FadeOut(4); // no channels: nothing to touch
}

TEST(BusBlock, MixIntoFromASilentSourceDoesNothing)
{
    TestBus source(ChannelSetType::Stereo, 4, 1.0f);
    source.bus.SetSilent(true);
    TestBus target(ChannelSetType::Stereo, 4, 3.0f);
    target.bus.SetSilent(true);

    source.bus.MixInto(target.bus, 4, 0, 0);
    source.bus.CopyInto(target.bus, 4, 0, 0);
    EXPECT_TRUE(target.bus.IsSilent());
    EXPECT_EQ(target.data[0], std::vector<float>(4, 3.0f));
}

TEST(BusBlock, MixIntoASilentTargetZeroesItsRangeAndCopies)
{
    TestBus source(ChannelSetType::Stereo, 8, 2.0f);
    TestBus target(ChannelSetType::Stereo, 8, 7.0f);
    target.bus.SetSilent(true);
    target.bus.SetClearOnFirstWrite(true);

    // Three frames go in from frame 4 on, so frames 4 to 6 get 2.0. The first write to the silent
    // target zeroes all 8 frames, which is why the old 7.0 is gone elsewhere.
    source.bus.MixInto(target.bus, 3, 4, 1);
    EXPECT_FALSE(target.bus.IsSilent());
    EXPECT_EQ(target.data[1], (std::vector<float> { 0, 0, 0, 0, 2, 2, 2, 0 }));

    // Without clear on first write the stale samples outside the range stay.
    TestBus stale(ChannelSetType::Stereo, 8, 7.0f);
    stale.bus.SetSilent(true);
    // A result of 2 and not 7 + 2 = 9 shows that the range is overwritten, not added to, even when
    // nothing was zeroed first.
    source.bus.MixInto(stale.bus, 3, 4, 1);
    EXPECT_EQ(stale.data[0], (std::vector<float> { 7, 7, 7, 7, 2, 2, 2, 7 }));
}

TEST(BusBlock, MixIntoALiveTargetAdds)
{
    TestBus source(ChannelSetType::Mono, 4, 0.5f);
    source.data[0][3] = 1.0f;
    TestBus target(ChannelSetType::Stereo, 4, 1.0f); // a wider target takes the source's channels
    source.bus.MixInto(target.bus, 2, 2, 2);
    EXPECT_EQ(target.data[0], (std::vector<float> { 1.0f, 1.0f, 1.5f, 2.0f }));
    EXPECT_EQ(target.data[1], std::vector<float>(4, 1.0f));
}

TEST(BusBlock, CopyIntoReplacesTheRange)
{
    TestBus source(ChannelSetType::Mono, 4, 0.5f);
    TestBus target(ChannelSetType::Mono, 4, 1.0f);
    source.bus.CopyInto(target.bus, 2, 1, 0);
    EXPECT_EQ(target.data[0], (std::vector<float> { 1.0f, 0.5f, 0.5f, 1.0f }));

    TestBus silentTarget(ChannelSetType::Mono, 4, 9.0f);
    silentTarget.bus.SetSilent(true);
    source.bus.CopyInto(silentTarget.bus, 4, 0, 0);
    EXPECT_FALSE(silentTarget.bus.IsSilent());
    EXPECT_EQ(silentTarget.data[0], std::vector<float>(4, 0.5f));
}

} // namespace
