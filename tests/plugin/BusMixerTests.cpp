// The bus mixer: pan laws per layout, gain, summing into a destination, silent buses, per-frame
// settings and the scratch it takes from the block arena.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/element/BlockArena.h"
#include "plugin/bus/BusMixer.h"
#include "plugin/bus/Speaker.h"
#include "support/AllocationCounter.h"
#include "support/TestSignals.h"

namespace qel::test
{
namespace
{

using enum ChannelSetType;

// The gain that splits a signal between two speakers at equal power: 0.7071 squared is 0.5, and
// two such shares make 1.
constexpr float sqrtHalf = 0.70710678f;

/** Channel memory and a bus over it. The bus starts with a signal (not silent) and without the
    clear-on-first-write mark; tests set the marks they need. */
class TestBus
{
public:
    TestBus(ChannelSetType layout, std::uint32_t frames, float fill = 0.0f)
        : data(GetChannelCount(layout), std::vector<float>(frames, fill)), bus(layout, frames, nullptr)
    {
        for (auto& channel : data)
            table.push_back(channel.data());
        // Has to come after the loop above, because the bus is handed the address of the finished
        // table. SetBuffers is also what takes away the silent mark that a newly constructed bus
        // carries.
        bus.SetBuffers(table.data());
    }

    // A copied bus would still point at the table of the original, so copying is ruled out. This
    // also removes the implicit moves, so containers have to hold a TestBus through a pointer.
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    /** Each channel gets its own seeded noise. */
    void FillWithNoise(std::uint32_t seed)
    {
        for (std::size_t c = 0; c < data.size(); ++c)
            data[c] = Noise(data[c].size(), seed + static_cast<std::uint32_t>(c));
        // Assigning the noise replaced the storage of each channel, so the old pointers no longer
        // hold. The table itself stays where it is, so the bus needs no new SetBuffers call and
        // keeps its silent mark.
        for (std::size_t c = 0; c < data.size(); ++c)
            table[c] = data[c].data();
    }

    /** A one-frame bus over frame n of this one, with the same silent mark. */
    [[nodiscard]] std::pair<std::vector<float*>, Bus> FrameView(std::uint32_t n)
    {
        std::vector<float*> frameTable;
        for (auto& channel : data)
            frameTable.push_back(channel.data() + n);
        // The bus is returned without buffers. The caller attaches the returned table with
        // SetBuffers and has to keep that table alive for as long as the bus is used.
        return { std::move(frameTable), Bus(bus.GetLayout(), 1, nullptr) };
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> table;
    Bus bus;
};

/** The gain the destination received on each channel from a mono source of 1.0. */
std::vector<float> MonoGains(ChannelSetType layout, const BusMixer& mixer)
{
    // With a source of 1.0 and unity gain, the output sample is the pan gain itself.
    TestBus source(Mono, 8, 1.0f);
    // The 5.0 is stale content under a silent mark. No pan gain comes near it, so it would show up
    // in the results if the mix added to it or skipped a channel.
    TestBus destination(layout, 8, 5.0f);
    destination.bus.SetSilent(true);
    destination.bus.SetClearOnFirstWrite(true);

    BlockArena arena(1024);
    mixer.Process(source.bus, destination.bus, 8, arena);

    std::vector<float> gains;
    // Reads the last of the 8 frames, so the mix has to have reached the end of the block.
    for (const auto& channel : destination.data)
        gains.push_back(channel[7]);
    return gains;
}

//==================================================================================================
// Pan laws

struct PanCase
{
    ChannelSetType layout;
    float pan;
    std::vector<std::pair<SpeakerId, float>> gains; // every other speaker gets 0
    // Expected sum of the squared gains. It is 1 where the law keeps constant power, and 0.5 for
    // centred stereo (0.25 + 0.25) and for the rear of LCRS, where one speaker takes one of two
    // equal shares.
    float energy;
};

std::string Describe(const PanCase& c)
{
    return GetChannelSetName(c.layout).ToStdString() + " at pan " + std::to_string(c.pan);
}

TEST(BusMixer, PanLawOfEveryLayoutPutsAMonoSourceOnTheNamedSpeakers)
{
    using enum SpeakerId;
    // Stereo pans from -1 to +1 with the sine law; the surround layouts take positions in half
    // turns: -0.25 front left, +0.25 front right, +-0.5 the sides, 1 rear centre.
    const PanCase cases[] = {
        { Stereo, -1.0f, { { L, 1.0f } }, 1.0f },
        { Stereo, 0.0f, { { L, 0.5f }, { R, 0.5f } }, 0.5f },
        { Stereo, 1.0f, { { R, 1.0f } }, 1.0f },

        { Quad, -0.25f, { { L, 1.0f } }, 1.0f },
        { Quad, 0.0f, { { L, sqrtHalf }, { R, sqrtHalf } }, 1.0f },
        { Quad, 0.25f, { { R, 1.0f } }, 1.0f },
        { Quad, 1.0f, { { Ls, sqrtHalf }, { Rs, sqrtHalf } }, 1.0f },

        { Surround50, -0.25f, { { L, 1.0f } }, 1.0f },
        { Surround50, 0.0f, { { C, 1.0f } }, 1.0f },
        { Surround50, 0.125f, { { R, 0.73566f }, { C, 0.67735f } }, 1.0f },
        { Surround50, 0.25f, { { R, 1.0f } }, 1.0f },
        { Surround50, 0.5f, { { R, sqrtHalf }, { Rs, sqrtHalf } }, 1.0f },
        { Surround50, 1.0f, { { Ls, sqrtHalf }, { Rs, sqrtHalf } }, 1.0f },

        { Surround51, -0.25f, { { L, 1.0f } }, 1.0f },
        { Surround51, 0.0f, { { C, 1.0f } }, 1.0f },
        { Surround51, 0.25f, { { R, 1.0f } }, 1.0f },
        { Surround51, -0.5f, { { L, sqrtHalf }, { Ls, sqrtHalf } }, 1.0f },

        { Surround61, -0.25f, { { L, 1.0f } }, 1.0f },
        { Surround61, 0.0f, { { C, 1.0f } }, 1.0f },
        { Surround61, 0.25f, { { R, 1.0f } }, 1.0f },
        { Surround61, 0.5f, { { R, sqrtHalf }, { Rs, sqrtHalf } }, 1.0f },
        { Surround61, 1.0f, { { Cs, 1.0f } }, 1.0f },

        { Surround71, -0.25f, { { L, 1.0f } }, 1.0f },
        { Surround71, 0.0f, { { C, 1.0f } }, 1.0f },
        { Surround71, 0.125f, { { R, 0.28704f }, { Rc, 0.95792f } }, 1.0f },
        { Surround71, 0.25f, { { R, 1.0f } }, 1.0f },
        { Surround71, 1.0f, { { Ls, sqrtHalf }, { Rs, sqrtHalf } }, 1.0f },

        { Surround102, -0.25f, { { L, 1.0f } }, 1.0f },
        { Surround102, 0.0f, { { C, 1.0f } }, 1.0f },
        { Surround102, 0.25f, { { R, 1.0f } }, 1.0f },
        { Surround102, -0.125f, { { L, 0.28704f }, { Lc, 0.95792f } }, 1.0f },
        { Surround102, -0.5f, { { L, sqrtHalf }, { Ls, sqrtHalf } }, 1.0f },
        { Surround102, 0.5f, { { R, sqrtHalf }, { Rs, sqrtHalf } }, 1.0f },
        { Surround102, 1.0f, { { Cs, 1.0f } }, 1.0f },

        // The single surround channel of LCRS takes half the rear power.
        { LCRS, -0.25f, { { L, 1.0f } }, 1.0f },
        { LCRS, 0.0f, { { C, 1.0f } }, 1.0f },
        { LCRS, 0.25f, { { R, 1.0f } }, 1.0f },
        { LCRS, 1.0f, { { Cs, sqrtHalf } }, 0.5f },
    };

    for (const PanCase& c : cases)
    {
        SCOPED_TRACE(Describe(c));
        BusMixer mixer;
        mixer.pan = c.pan;
        const std::vector<float> gains = MonoGains(c.layout, mixer);
        const auto speakers = GetLayoutSpeakers(c.layout);
        // Stops here on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(gains.size(), speakers.size());

        float energy = 0.0f;
        for (std::size_t ch = 0; ch < gains.size(); ++ch)
        {
            // Speakers that the case does not name are expected at 0, so signal leaking into
            // another channel fails as well.
            float expected = 0.0f;
            for (const auto& [speaker, gain] : c.gains)
                if (speaker == speakers[ch])
                    expected = gain;
            EXPECT_NEAR(gains[ch], expected, 5e-4f) << GetSpeakerNameById(speakers[ch], true);
            energy += gains[ch] * gains[ch];
        }
        // Checks the measured gains and not the rounded ones in the table. For Surround50 at 0.125
        // the table gives 0.73566 squared + 0.67735 squared = 0.5412 + 0.4588 = 1.
        EXPECT_NEAR(energy, c.energy, 1e-5f);
    }
}

TEST(BusMixer, SurroundPanGainsKeepConstantPowerAtEveryPosition)
{
    for (const ChannelSetType layout : { Quad, Surround50, Surround51, Surround61, Surround71, Surround102, LCRS })
    {
        SCOPED_TRACE(GetChannelSetName(layout).ToStdString());
        for (int step = -256; step <= 256; ++step)
        {
            // Runs from -2 to 2 in steps of 1/128. Positions count half turns, so a full circle is
            // 2 wide and the sweep goes round twice, including positions outside -1 to 1 that have
            // to wrap.
            const float position = static_cast<float>(step) / 128.0f;
            float gains[maxSurroundPanChannels];
            ComputeSurroundPanGains(layout, gains, position);

            float energy = 0.0f;
            for (std::uint32_t ch = 0; ch < GetChannelCount(layout); ++ch)
            {
                // A negative gain would flip the phase of a channel, and the squares in the energy
                // sum would hide it.
                ASSERT_GE(gains[ch], 0.0f) << position;
                energy += gains[ch] * gains[ch];
            }

            // LCRS has one surround speaker for the two rear shares and gives it half their power.
            if (layout == LCRS)
                energy += gains[3] * gains[3];

            // For LCRS at position 1 the only gain is 0.7071 on channel 3. That gives 0.5, and
            // counting it a second time above brings the sum to 1.
            EXPECT_NEAR(energy, 1.0f, 1e-5f) << position;
        }
    }
}

TEST(BusMixer, SurroundPanGainsNeverFeedLfeOrHeightSpeakers)
{
    for (const ChannelSetType layout : { Surround51, Surround61, Surround71, Surround102 })
        for (const float position : { -1.0f, -0.6f, -0.25f, 0.0f, 0.1f, 0.5f, 0.9f })
        {
            // Left uninitialised on purpose of the check below: the zeros have to be written by
            // the call, since a channel it skipped would hold an arbitrary value.
            float gains[maxSurroundPanChannels];
            ComputeSurroundPanGains(layout, gains, position);
            const auto speakers = GetLayoutSpeakers(layout);
            for (std::size_t ch = 0; ch < speakers.size(); ++ch)
            {
                const SpeakerId s = speakers[ch];
                if (s == SpeakerId::LFE || s == SpeakerId::LeftLFE || s == SpeakerId::RightLFE || s == SpeakerId::LH
                    || s == SpeakerId::RH)
                {
                    // Compared exactly, because these channels are to be set to zero and not
                    // merely come out small.
                    EXPECT_EQ(gains[ch], 0.0f) << GetChannelSetName(layout) << " " << position;
                }
            }
        }
}

TEST(BusMixer, SurroundPanGainsWriteNothingForOtherLayouts)
{
    for (const int code : { 0, 1, 2, 3, 9, 10, 11, 14, 20 })
    {
        float gains[maxSurroundPanChannels];
        // 7.0 lies outside the range of a pan gain, so a single element written by the call would
        // show. The whole array is checked, not just the channels of the layout.
        std::fill(std::begin(gains), std::end(gains), 7.0f);
        ComputeSurroundPanGains(static_cast<ChannelSetType>(code), gains, 0.3f);
        for (const float g : gains)
            EXPECT_EQ(g, 7.0f) << code;
    }
}

TEST(BusMixer, MonoToStereoSideGainsSumToTheGain)
{
    for (const float pan : { -1.0f, -0.7f, -0.2f, 0.0f, 0.4f, 0.95f, 1.0f })
    {
        BusMixer mixer;
        mixer.pan = pan;
        mixer.gain = 0.8f;
        const std::vector<float> gains = MonoGains(Stereo, mixer);
        // The sine law squares its gains: sin squared + cos squared is 1, so the two sides add up
        // to the mixer gain. At the centre each side gets 0.5 * 0.8 = 0.4.
        EXPECT_NEAR(gains[0] + gains[1], 0.8f, 1e-6f) << pan;
        // Pan 0 takes neither branch, since both sides are then equal.
        if (pan < 0.0f)
        {
            EXPECT_GT(gains[0], gains[1]) << pan;
        }
        if (pan > 0.0f)
        {
            EXPECT_LT(gains[0], gains[1]) << pan;
        }
    }
}

TEST(BusMixer, StereoToStereoBalance)
{
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    // Balance only turns down the side the pan moves away from: for a positive pan the left gain
    // is 1 - pan and the right stays at 1. At 0.5 that gives 0.5 and 1.
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0f }, { 0.5f, 0.5f, 1.0f }, { 1.0f, 0.0f, 1.0f }, { -0.5f, 1.0f, 0.5f }, { -1.0f, 1.0f, 0.0f },
    };

    for (const Case& c : cases)
    {
        TestBus source(Stereo, 8, 1.0f);
        // The sides differ in level so that crossed or blended channels would give wrong numbers.
        // At pan 0.5 the expected output is 1.0 * 0.5 = 0.5 on the left and 2.0 * 1.0 = 2.0 on the
        // right.
        source.data[1].assign(8, 2.0f);
        TestBus destination(Stereo, 8);
        BlockArena arena(1024);

        BusMixer mixer;
        mixer.pan = c.pan;
        mixer.Process(source.bus, destination.bus, 8, arena);

        // The source's left goes only to the left side and its right only to the right.
        EXPECT_NEAR(destination.data[0][3], 1.0f * c.left, 1e-6f) << c.pan;
        EXPECT_NEAR(destination.data[1][3], 2.0f * c.right, 1e-6f) << c.pan;
    }
}

TEST(BusMixer, StereoSourceIntoSurroundSitsAtFrontLeftAndFrontRight)
{
    TestBus source(Stereo, 4, 0.0f);
    source.data[0].assign(4, 1.0f);
    source.data[1].assign(4, 2.0f);
    TestBus destination(Quad, 4);
    BlockArena arena(1024);

    // A default mixer has unity gain. The two source channels are placed a quarter of a half turn
    // to either side of the pan, at -0.25 and +0.25, which are the positions where Quad puts a
    // signal wholly on L and wholly on R.
    BusMixer {}.Process(source.bus, destination.bus, 4, arena);

    EXPECT_NEAR(destination.data[0][0], 1.0f, 1e-4f); // L
    EXPECT_NEAR(destination.data[1][0], 2.0f, 1e-4f); // R
    EXPECT_NEAR(destination.data[2][0], 0.0f, 1e-4f); // Ls
    EXPECT_NEAR(destination.data[3][0], 0.0f, 1e-4f); // Rs
}

TEST(BusMixer, StereoToMonoSumsBothSidesAtMinusThreeDecibels)
{
    TestBus source(Stereo, 4, 0.5f);
    source.data[1].assign(4, 0.25f);
    TestBus destination(Mono, 4);
    BlockArena arena(1024);

    BusMixer mixer;
    mixer.pan = 0.9f; // ignored
    mixer.Process(source.bus, destination.bus, 4, arena);

    // Both sides are added before the one factor applies: (0.5 + 0.25) * 0.7071 = 0.5303.
    for (const float v : destination.data[0])
        EXPECT_NEAR(v, 0.75f * sqrtHalf, 1e-6f);
}

//==================================================================================================
// Gain, summing and silent buses over every family of layout pairs

struct Route
{
    ChannelSetType source;
    ChannelSetType destination;
    // Constant pan for the route. Tests with per-frame pan replace it with their own values.
    float pan;
};

// Other tests pick entries by index to get a certain kind of mixing, for example 0 to 2 for the
// routes that overwrite and 4, 6, 7 and 9 for those that sum. New routes belong at the end, and
// reordering changes what those tests cover.
const Route routes[] = {
    { Mono, Mono, 0.3f },           // one-to-one
    { Mono, Stereo, -0.3f },        // sine law
    { Stereo, Stereo, 0.4f },       // balance
    { Stereo, Stereo, 0.0f },       // plain add
    { Mono, Surround51, 0.1f },     // positional panning
    { Stereo, Surround102, -0.2f }, // positional panning
    { Mono, LCRS, 0.6f },           // positional panning
    { Stereo, Mono, 0.0f },         // matrix
    { Surround51, Stereo, 0.5f },   // matrix, pan ignored
    { BFormat, Stereo, 0.0f },      // channel by channel
};

std::string Describe(const Route& r)
{
    return GetChannelSetName(r.source).ToStdString() + " -> " + GetChannelSetName(r.destination).ToStdString()
           + " pan " + std::to_string(r.pan);
}

// 37 is 9 * 4 + 1, so a loop that works on groups of four frames is left with a remainder to
// handle.
constexpr std::uint32_t routeFrames = 37;

/** The destination channels after mixing a seeded noise source into a silent destination. */
std::vector<std::vector<float>> MixIntoSilence(const Route& route, float gain)
{
    TestBus source(route.source, routeFrames);
    // The seed is fixed so that repeated calls get the same input and their results differ only by
    // gain. The summing test fills its own source with the same seed, so the two have to change
    // together.
    source.FillWithNoise(11);
    // The stale 3.0 must not reach the result, whichever way the route treats a silent
    // destination.
    TestBus destination(route.destination, routeFrames, 3.0f);
    destination.bus.SetSilent(true);
    BlockArena arena(1024);

    BusMixer mixer;
    mixer.pan = route.pan;
    mixer.gain = gain;
    mixer.Process(source.bus, destination.bus, routeFrames, arena);
    EXPECT_FALSE(destination.bus.IsSilent());
    return destination.data;
}

TEST(BusMixer, GainScalesEveryRoute)
{
    // -6 dB as a factor: 10 to the power of -6 / 20 = 0.50119.
    const float minusSixDecibels = 0.50118723f;
    for (const Route& route : routes)
    {
        SCOPED_TRACE(Describe(route));
        const auto unity = MixIntoSilence(route, 1.0f);
        const auto reduced = MixIntoSilence(route, minusSixDecibels);
        const auto silence = MixIntoSilence(route, 0.0f);

        // Two silent results would also pass the scaling check, since 0 times any gain is 0. The
        // peak proves that the unity mix carried signal.
        float peak = 0.0f;
        for (std::size_t c = 0; c < unity.size(); ++c)
            for (std::uint32_t n = 0; n < routeFrames; ++n)
            {
                peak = std::max(peak, std::abs(unity[c][n]));
                EXPECT_NEAR(reduced[c][n], unity[c][n] * minusSixDecibels, 1e-6f);
                // Exactly zero also shows that a gain of 0 still replaces the stale samples in a
                // silent destination, where skipping the mix would leave 3.0.
                EXPECT_EQ(silence[c][n], 0.0f);
            }
        EXPECT_GT(peak, 0.1f) << "the route carries signal at 0 dB";
    }
}

TEST(BusMixer, MonoToMonoAtUnityGainCopiesAndIgnoresThePan)
{
    TestBus source(Mono, 33);
    source.FillWithNoise(3);
    TestBus destination(Mono, 33, 9.0f);
    destination.bus.SetSilent(true);
    BlockArena arena(1024);

    BusMixer mixer;
    mixer.pan = -0.8f;
    mixer.Process(source.bus, destination.bus, 33, arena);

    // Exact equality holds because unity gain leaves the samples as they are. A pan of -0.8 has no
    // effect when there is a single output channel.
    EXPECT_EQ(destination.data[0], source.data[0]);
}

TEST(BusMixer, MixingIntoADestinationWithSignalAdds)
{
    for (const Route& route : routes)
    {
        SCOPED_TRACE(Describe(route));
        // What the route contributes on its own. The mix into a live bus should then equal the old
        // content plus this.
        const auto alone = MixIntoSilence(route, 0.7f);

        TestBus source(route.source, routeFrames);
        // Has to be the seed that MixIntoSilence uses, or the contribution computed above would
        // belong to another signal.
        source.FillWithNoise(11);
        TestBus destination(route.destination, routeFrames);
        destination.FillWithNoise(50);
        destination.bus.SetClearOnFirstWrite(true); // no effect on a bus with signal
        // A copy, taken before Process changes the samples in place.
        const auto before = destination.data;
        BlockArena arena(1024);

        BusMixer mixer;
        mixer.pan = route.pan;
        mixer.gain = 0.7f;
        mixer.Process(source.bus, destination.bus, routeFrames, arena);

        for (std::size_t c = 0; c < before.size(); ++c)
            for (std::uint32_t n = 0; n < routeFrames; ++n)
                EXPECT_NEAR(destination.data[c][n], before[c][n] + alone[c][n], 1e-6f);
        EXPECT_TRUE(destination.bus.ClearsOnFirstWrite());
    }
}

TEST(BusMixer, SilentSourceLeavesTheDestinationAlone)
{
    for (const Route& route : routes)
    {
        SCOPED_TRACE(Describe(route));
        // The samples are 1.0 although the bus is marked silent. The mark decides, so none of them
        // may reach the destination.
        TestBus source(route.source, 8, 1.0f);
        source.bus.SetSilent(true);
        TestBus destination(route.destination, 8, 4.0f);
        destination.bus.SetSilent(true);
        destination.bus.SetClearOnFirstWrite(true);
        BlockArena arena(1024);

        BusMixer mixer;
        mixer.pan = route.pan;
        mixer.Process(source.bus, destination.bus, 8, arena);

        EXPECT_TRUE(destination.bus.IsSilent());
        // The destination was never opened for writing, so both of its marks and its stale samples
        // are as they were.
        EXPECT_TRUE(destination.bus.ClearsOnFirstWrite());
        for (const auto& channel : destination.data)
            for (const float v : channel)
                EXPECT_EQ(v, 4.0f);
    }
}

TEST(BusMixer, OneToOneRoutesOverwriteASilentDestinationWithoutZeroingTheRest)
{
    for (const Route& route : { routes[0], routes[1], routes[2] })
    {
        SCOPED_TRACE(Describe(route));
        TestBus source(route.source, 16, 1.0f);
        TestBus destination(route.destination, 16, 9.0f);
        destination.bus.SetSilent(true);
        destination.bus.SetClearOnFirstWrite(true);
        BlockArena arena(1024);

        BusMixer mixer;
        mixer.pan = route.pan;
        // Mixes 10 of the 16 frames, which leaves frames 10 to 15 to show whether anything outside
        // the range was touched.
        mixer.Process(source.bus, destination.bus, 10, arena);

        EXPECT_FALSE(destination.bus.IsSilent());
        // These routes write every frame they cover, so they need no zeroing and leave the mark as
        // it was set.
        EXPECT_TRUE(destination.bus.ClearsOnFirstWrite());
        for (const auto& channel : destination.data)
        {
            // Adding to the stale 9.0 would give at least 9, so a value under 2 can only come from
            // overwriting.
            EXPECT_LT(channel[9], 2.0f) << "the mixed frames were overwritten";
            EXPECT_EQ(channel[10], 9.0f) << "frames past the mix keep their old contents";
        }
    }
}

TEST(BusMixer, SummingRoutesZeroASilentDestinationFirst)
{
    // Even without its clear-on-first-write mark, which comes back unset.
    for (const Route& route : { routes[4], routes[6], routes[7], routes[9] })
    {
        SCOPED_TRACE(Describe(route));
        TestBus source(route.source, 16, 1.0f);
        TestBus destination(route.destination, 16, 9.0f);
        destination.bus.SetSilent(true);
        BlockArena arena(1024);

        BusMixer mixer;
        mixer.pan = route.pan;
        mixer.Process(source.bus, destination.bus, 10, arena);

        EXPECT_FALSE(destination.bus.IsSilent());
        EXPECT_FALSE(destination.bus.ClearsOnFirstWrite());
        for (const auto& channel : destination.data)
        {
            // The largest sum here is stereo to mono, with 2 * 0.7071 = 1.414. Adding to the stale
            // 9.0 would go far past the limit.
            EXPECT_LT(channel[9], 2.0f);
            // Frame 10 is past the 10 mixed frames, so the zeroing covers the whole bus and not
            // just the range of the mix.
            EXPECT_EQ(channel[10], 0.0f);
        }
    }
}

TEST(BusMixer, EmptySourceOnlyClearsASilentDestination)
{
    // This source has no channels but is not marked silent, so it does not take the early way out
    // of a silent source. The destination is still prepared for summing, and then nothing is
    // added.
    TestBus source(Empty, 8);
    TestBus destination(Stereo, 8, 6.0f);
    destination.bus.SetSilent(true);
    BlockArena arena(1024);

    BusMixer {}.Process(source.bus, destination.bus, 8, arena);

    EXPECT_FALSE(destination.bus.IsSilent());
    for (const auto& channel : destination.data)
        for (const float v : channel)
            EXPECT_EQ(v, 0.0f);
}

TEST(BusMixer, BFormatGoesChannelByChannel)
{
    TestBus source(BFormat, 4);
    // Channel c holds c + 1, so each output value tells which source channel it came from.
    for (std::size_t c = 0; c < 4; ++c)
        source.data[c].assign(4, static_cast<float>(c + 1));
    TestBus destination(Stereo, 4, 0.5f);
    BlockArena arena(1024);

    BusMixer mixer;
    mixer.pan = 1.0f; // ignored
    mixer.gain = 2.0f;
    mixer.Process(source.bus, destination.bus, 4, arena);

    // The old 0.5 plus channel 0 at gain 2 is 0.5 + 1 * 2, and channel 1 gives 0.5 + 2 * 2. Source
    // channels 2 and 3 have no counterpart in stereo and are dropped.
    EXPECT_EQ(destination.data[0][3], 0.5f + 2.0f);
    EXPECT_EQ(destination.data[1][3], 0.5f + 4.0f);
}

TEST(BusMixer, PairsWithoutAMatrixMixNothing)
{
    for (const auto& [from, to] : { std::pair { Mono, BFormat }, std::pair { LCRS, Stereo } })
    {
        TestBus source(from, 8, 1.0f);
        TestBus destination(to, 8, 4.0f);
        destination.bus.SetSilent(true);
        destination.bus.SetClearOnFirstWrite(true);
        BlockArena arena(1024);

        BusMixer {}.Process(source.bus, destination.bus, 8, arena);

        // The mixer gives up before preparing the destination. A bus marked as live here would
        // pass its stale 4.0 on as signal.
        EXPECT_TRUE(destination.bus.IsSilent()) << static_cast<int>(from);
        EXPECT_EQ(destination.data[0][0], 4.0f);
    }
}

TEST(BusMixer, DestinationWithoutChannelsThisBlockStaysSilent)
{
    // An owning bus whose arena ran dry has no channel table for the block.
    Bus destination(Stereo, 8);
    TestBus source(Mono, 8, 1.0f);
    BlockArena arena(1024);

    // No Allocate call has given the destination a channel table, so Process has nowhere to write.
    // It must return without marking the bus as live.
    BusMixer {}.Process(source.bus, destination, 8, arena);

    EXPECT_TRUE(destination.IsSilent());
}

//==================================================================================================
// Per-frame settings and odd block sizes

/** Mixes with per-frame pan and gain over the whole block, and again frame by frame with constant
    settings through one-frame views; the two must agree. */
void ExpectPerFrameMatchesConstant(const Route& route, bool perFramePan, bool perFrameGain, std::uint32_t frames)
{
    SCOPED_TRACE(Describe(route) + (perFramePan ? " per-frame pan" : "") + (perFrameGain ? " per-frame gain" : "")
                 + " frames " + std::to_string(frames));

    TestBus source(route.source, frames);
    source.FillWithNoise(21);
    const std::vector<float> pans = Noise(frames, 5);
    std::vector<float> gains = Noise(frames, 6);
    // Shifts noise of -1 to 1 into a range without negative gains.
    for (float& g : gains)
        g = 1.0f + g; // 0 to 2

    TestBus whole(route.destination, frames);
    whole.FillWithNoise(80);
    TestBus byFrame(route.destination, frames);
    // The same seed as for the other destination, so both start from equal content and only the
    // way of mixing can make them differ.
    byFrame.FillWithNoise(80);
    BlockArena arena(4096);

    BusMixer mixer;
    mixer.pan = route.pan;
    mixer.panIsConstant = ! perFramePan;
    // The value pointers are set in every case. With the constant flag on, the mixer has to ignore
    // them and use the single value.
    mixer.panValues = pans.data();
    mixer.gain = 0.9f;
    mixer.gainIsConstant = ! perFrameGain;
    mixer.gainValues = gains.data();
    mixer.Process(source.bus, whole.bus, frames, arena);

    for (std::uint32_t n = 0; n < frames; ++n)
    {
        auto [sourceTable, sourceView] = source.FrameView(n);
        auto [destinationTable, destinationView] = byFrame.FrameView(n);
        // The views arrive silent and without a table. Attaching the table makes them live, so the
        // one-frame mix adds to the frame as the whole-block mix does.
        sourceView.SetBuffers(sourceTable.data());
        destinationView.SetBuffers(destinationTable.data());

        BusMixer frameMixer;
        // Frame n of the per-frame values becomes the constant setting of this one-frame mix,
        // which makes the constant path the reference for the per-frame one.
        frameMixer.pan = perFramePan ? pans[n] : route.pan;
        frameMixer.gain = perFrameGain ? gains[n] : 0.9f;
        frameMixer.Process(sourceView, destinationView, 1, arena);
    }

    for (std::size_t c = 0; c < whole.data.size(); ++c)
        for (std::uint32_t n = 0; n < frames; ++n)
            ASSERT_NEAR(whole.data[c][n], byFrame.data[c][n], 2e-6f) << "channel " << c << " frame " << n;
}

TEST(BusMixer, PerFramePanAndGainMatchConstantSettingsFrameByFrame)
{
    for (const Route& route : routes)
        for (const std::uint32_t frames : { 1u, 3u, 37u, 130u })
        {
            ExpectPerFrameMatchesConstant(route, true, false, frames);
            ExpectPerFrameMatchesConstant(route, false, true, frames);
            ExpectPerFrameMatchesConstant(route, true, true, frames);
        }
}

TEST(BusMixer, OddBlockSizesMixExactlyTheGivenFrames)
{
    for (const Route& route : routes)
        for (const std::uint32_t frames : { 1u, 3u, 7u, 31u, 33u, 129u })
        {
            SCOPED_TRACE(Describe(route) + " frames " + std::to_string(frames));
            // Five spare frames after the mixed range catch a loop that rounds the frame count up
            // to its group size.
            const std::uint32_t capacity = frames + 5;
            TestBus source(route.source, capacity);
            source.FillWithNoise(4);
            // The destination is live, so nothing is zeroed and the spare frames must still hold
            // exactly 0.25.
            TestBus destination(route.destination, capacity, 0.25f);
            BlockArena arena(4096);

            const std::vector<float> pans(capacity, route.pan);
            BusMixer mixer;
            mixer.panIsConstant = false;
            mixer.panValues = pans.data();
            mixer.Process(source.bus, destination.bus, frames, arena);

            bool changed = false;
            for (const auto& channel : destination.data)
            {
                for (std::uint32_t n = 0; n < frames; ++n)
                    changed = changed || channel[n] != 0.25f;
                for (std::uint32_t n = frames; n < capacity; ++n)
                    EXPECT_EQ(channel[n], 0.25f) << "frame " << n;
            }
            // Without this, a mix that did nothing at all would pass the check on the spare
            // frames.
            EXPECT_TRUE(changed);
        }
}

//==================================================================================================
// Scratch and allocation

/** Forwards to a block arena and records the bytes each request took from it. */
class RecordingArena
{
public:
    void* Allocate(std::size_t bytes) noexcept
    {
        const std::size_t roomBefore = arena.GetRoomInCurrentBlock();
        // The room is read on both sides of the call, so the difference includes any rounding by
        // the arena. This measures a request correctly only while it fits the current block, which
        // 4096 bytes allow here.
        void* const result = arena.Allocate(bytes);
        // Requests past the fourth are not recorded but still counted.
        if (numRequests < taken.size())
            taken[numRequests] = roomBefore - arena.GetRoomInCurrentBlock();
        ++numRequests;
        return result;
    }

    [[nodiscard]] BlockArena::Position GetPosition() const noexcept { return arena.GetPosition(); }
    void SetPosition(BlockArena::Position position) noexcept { arena.SetPosition(position); }

    BlockArena arena { 4096 };
    std::array<std::size_t, 4> taken {};
    std::size_t numRequests = 0;
};

TEST(BusMixer, PerFrameSurroundPanTakesOneScratchBufferAndGivesItBack)
{
    TestBus source(Stereo, 37);
    source.FillWithNoise(1);
    TestBus destination(Surround71, 37);
    const std::vector<float> pans(37, 0.1f);
    RecordingArena scratch;
    (void) scratch.arena.Allocate(32); // the arena is in use already
    // Taken after the allocation above, so giving the scratch back means returning to this point
    // and not emptying the arena.
    const BlockArena::Position before = scratch.GetPosition();

    BusMixer mixer;
    mixer.panIsConstant = false;
    mixer.panValues = pans.data();
    mixer.Process(source.bus, destination.bus, 37, scratch);

    // The source has two channels, yet a single buffer serves both.
    ASSERT_EQ(scratch.numRequests, 1u);
    // 37 * 4 = 148 bytes, rounded up to the next multiple of 16, which is 160.
    EXPECT_EQ(scratch.taken[0], 160u); // 37 floats, whole multiples of 16 bytes
    EXPECT_EQ(scratch.GetPosition().blockIndex, before.blockIndex);
    EXPECT_EQ(scratch.GetPosition().next, before.next);

    // Constant pan, and per-frame pan into a stereo destination, take nothing.
    mixer.panIsConstant = true;
    mixer.Process(source.bus, destination.bus, 37, scratch);
    TestBus stereo(Stereo, 37);
    mixer.panIsConstant = false;
    mixer.Process(source.bus, stereo.bus, 37, scratch);
    // Still the one request of the first mix, so the two later calls asked for nothing.
    EXPECT_EQ(scratch.numRequests, 1u);
}

TEST(BusMixer, PerFrameSurroundPanStillMixesWhenTheArenaHasNoRoom)
{
    TestBus source(Mono, 40);
    source.FillWithNoise(2);
    const std::vector<float> pans = Noise(40, 9);

    BusMixer mixer;
    mixer.panIsConstant = false;
    mixer.panValues = pans.data();
    mixer.gain = 0.5f;

    TestBus expected(Surround102, 40);
    BlockArena roomy(4096);
    mixer.Process(source.bus, expected.bus, 40, roomy);

    TestBus actual(Surround102, 40);
    // Starts without a block, so its first request has to go to the heap.
    BlockArena empty;
    {
        // Heap allocation fails only inside this scope, which covers the mix and leaves the checks
        // afterwards free to allocate.
        const ScopedAllocationFailure noHeap;
        mixer.Process(source.bus, actual.bus, 40, empty);
    }
    EXPECT_EQ(empty.GetNumBlocks(), 0u);
    // Running out of scratch may change how the gains are computed but not the result. The
    // comparison allows for small rounding differences between the two ways.
    for (std::size_t c = 0; c < expected.data.size(); ++c)
        for (std::uint32_t n = 0; n < 40; ++n)
            EXPECT_FLOAT_EQ(actual.data[c][n], expected.data[c][n]);
}

TEST(BusMixer, MixingDoesNotAllocate)
{
    // Everything the mixes need is built before the counter starts, so its own allocations are not
    // counted.
    std::vector<std::unique_ptr<TestBus>> sources;
    std::vector<std::unique_ptr<TestBus>> destinations;
    for (const Route& route : routes)
    {
        sources.push_back(std::make_unique<TestBus>(route.source, 64, 0.5f));
        destinations.push_back(std::make_unique<TestBus>(route.destination, 64));
    }
    const std::vector<float> values(64, 0.3f);
    BlockArena arena(4096);

    const ScopedAllocationCounter counter;
    for (const bool perFrame : { false, true })
        for (std::size_t r = 0; r < std::size(routes); ++r)
        {
            BusMixer mixer;
            mixer.pan = routes[r].pan;
            mixer.panIsConstant = ! perFrame;
            mixer.panValues = values.data();
            mixer.gainIsConstant = ! perFrame;
            mixer.gainValues = values.data();
            // The marks are set again on each pass, because the mixes of the pass before left the
            // bus live.
            destinations[r]->bus.SetSilent(true);
            destinations[r]->bus.SetClearOnFirstWrite(true);
            // The first call meets a silent destination and the second a live one, so both
            // branches of each route run under the counter.
            mixer.Process(sources[r]->bus, destinations[r]->bus, 61, arena);
            mixer.Process(sources[r]->bus, destinations[r]->bus, 61, arena);
        }
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel::test
