// The vinyl effect: the defaults pass the input untouched at every rate, the wear rows' curves
// and the year's band, revolutions per rate, scratches (count, muting, sides), back-to-back dust,
// seeded replays, a rate change while a voice plays a crackle, mono sum, old attributes and ids.

#include "EffectTestKit.h"

#include "effects/drive/Vinyl.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

namespace qel::vinyl_tests
{

using namespace effect_test;

std::shared_ptr<Vinyl> Make()
{
    return std::make_shared<Vinyl>(String());
}

const Vinyl::Ids& ids = Vinyl::GetIds();

TEST(Vinyl, DefaultsLeaveTheInputUntouchedAtEveryRate)
{
    // The 25 kHz and 0 Hz rows filter nothing, also where 25 kHz lies below Nyquist.
    const auto noise = WhiteNoise(4096, 3);
    for (const float rate : kRates)
        for (const std::uint32_t channels : {1u, 2u})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " channels " << channels);
            EffectRig rig(Make(), rate, channels);
            ChannelSignals io(channels, noise);
            EXPECT_EQ(rig.Render(io), 0u);
            // The comparison is exact, so the stages must really be skipped at their defaults; a
            // filter that is merely inaudible would fail.
            for (const auto& channel : io)
                ASSERT_EQ(channel, noise);
        }
}

TEST(Vinyl, WearRowsShapeALoudSine)
{
    struct Row
    {
        float wear;
        float peak; // the row's curve at full scale
    };
    // Wear 4 and 5 straddle a row edge: the peak is still 1.0 at 4 and falls to 0.75 at 5. The
    // tolerance is relative, so 0.598 accepts roughly 0.574 to 0.622.
    const Row rows[] = {{4.0f, 1.0f}, {5.0f, 0.75f}, {20.0f, 0.598f}, {30.0f, 0.47f}, {50.0f, 0.348f}};
    for (const float rate : kRates)
        for (const Row& row : rows)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " wear " << row.wear);
            auto vinyl = Make();
            vinyl->SetFloatParameter(ids.wear, row.wear);
            EffectRig rig(vinyl, rate, 1);
            const auto out = rig.RenderMono(Sine(500.0, rate, std::size_t(rate / 2), 1.0));
            // Only the second half of the half-second sine is measured, which keeps the onset out
            // of the peak.
            const float peak = Peak(std::span<const float>(out).last(out.size() / 2));
            EXPECT_NEAR(peak, row.peak, 0.04f * row.peak);
        }
}

TEST(Vinyl, YearBandEdges)
{
    struct Row
    {
        int year;
        double passHz;
        double lowStopHz, highStopHz; // at least 12 dB down
    };
    // A highStopHz of 0 means that the row has no upper stop frequency to check.
    const Row rows[] = {{0, 1800.0, 150.0, 14000.0}, {2, 2000.0, 60.0, 20000.0}, {4, 1000.0, 15.0, 0.0}};
    for (const float rate : kRates)
        for (const Row& row : rows)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " year " << row.year);
            auto vinyl = Make();
            vinyl->SetIntParameter(ids.year, row.year);
            EffectRig rig(vinyl, rate, 1);
            const auto ir = ImpulseResponse(rig, 16384);
            ASSERT_TRUE(AllFinite(ir));
            EXPECT_NEAR(MagnitudeDb(ir, row.passHz, rate), 0.0, 3.5); // the 1930 row's Q 1.7 peaks
            EXPECT_LT(MagnitudeDb(ir, row.lowStopHz, rate), -12.0);
            // Frequencies close to Nyquist are left out. At 44.1 kHz the limit is 19845 Hz, so the
            // 20 kHz check is skipped; at 48 kHz it is 21600 Hz and the check runs.
            if (row.highStopHz > 0.0 && row.highStopHz < 0.45 * rate)
            {
                EXPECT_LT(MagnitudeDb(ir, row.highStopHz, rate), -12.0);
            }
        }
}

TEST(Vinyl, YearOutsideItsRangeIsTheLastRow)
{
    // A negative year is not held to the first row: like one that is too large, it selects the
    // last, which leaves the noise unchanged bit for bit.
    for (const int year : {-1, 6, 1000})
    {
        auto vinyl = Make();
        vinyl->SetIntParameter(ids.year, year);
        EffectRig rig(vinyl, 44100.0f, 1);
        const auto noise = WhiteNoise(2048, 9);
        EXPECT_EQ(rig.RenderMono(noise), noise) << year;
    }
}

TEST(Vinyl, SamplesPerRevolution)
{
    struct Row
    {
        float rate;
        std::uint32_t perRpm[3];
    };
    // The columns are 33 1/3, 45 and 78 rpm, computed as rate * 60 / rpm. At 44.1 kHz, 78 rpm
    // gives 33923.08, of which the whole frames are kept.
    const Row rows[] = {{44100.0f, {79380, 58800, 33923}}, {48000.0f, {86400, 64000, 36923}}};
    for (const Row& row : rows)
        for (int rpm = 0; rpm < 3; ++rpm)
            EXPECT_EQ(Vinyl::SamplesPerRevolution(row.rate, rpm), row.perRpm[rpm]);
    // Unlike the year, a speed index outside the range goes to the nearest end: 7 acts as 2 and -3
    // as 0.
    EXPECT_EQ(Vinyl::SamplesPerRevolution(44100.0f, 7), 33923u) << "held to the range";
    EXPECT_EQ(Vinyl::SamplesPerRevolution(44100.0f, -3), 79380u) << "held to the range";
}

TEST(Vinyl, ScratchAmountGivesTenthsOfTenScratches)
{
    // The count is the amount divided by ten, rounded, and at most ten: 4 gives 0.4 and no
    // scratch, 5 gives 0.5 and one, 37 gives 3.7 and four, and 250 is cut to ten.
    const std::pair<float, std::uint32_t> rows[] = {{0.0f, 0}, {4.0f, 0}, {5.0f, 1}, {37.0f, 4}, {100.0f, 10}, {250.0f, 10}};
    for (const auto& [amount, count] : rows)
    {
        auto vinyl = Make();
        vinyl->SetFloatParameter(ids.scratchAmount, amount);
        EffectRig rig(vinyl, 44100.0f);
        rig.Feed(std::vector<float>(64, 0.1f));
        const auto& state = *static_cast<VinylState*>(vinyl->GetSharedState());
        EXPECT_EQ(state.scratchCount, count) << amount;
        // A place is a frame within the revolution, so it has to lie below the revolution's length
        // for the scratch to be reached.
        for (std::uint32_t i = 0; i < state.scratchCount; ++i)
            EXPECT_LT(state.scratches[i].position, state.samplesPerRevolution);
    }
}

TEST(Vinyl, ScratchPlacesStayUntilTheirCountOrTheSpeedChanges)
{
    auto vinyl = Make();
    vinyl->SetFloatParameter(ids.scratchAmount, 50.0f);
    EffectRig rig(vinyl, 44100.0f);
    // The reference is taken once and read again after each parameter change, so the test relies
    // on the shared state staying the same object throughout.
    const auto& state = *static_cast<VinylState*>(vinyl->GetSharedState());
    const auto places = [&state]
    {
        std::vector<std::uint32_t> p;
        for (std::uint32_t i = 0; i < state.scratchCount; ++i)
            p.push_back(state.scratches[i].position);
        return p;
    };
    rig.Feed(std::vector<float>(64, 0.0f));
    const auto first = places();
    ASSERT_EQ(first.size(), 5u);
    // 52 still rounds to five scratches, so the amount changes but the count does not.
    vinyl->SetFloatParameter(ids.scratchAmount, 52.0f);
    rig.Feed(std::vector<float>(64, 0.0f));
    EXPECT_EQ(places(), first) << "the same count keeps the places";
    vinyl->SetIntParameter(ids.rpmType, 1);
    rig.Feed(std::vector<float>(64, 0.0f));
    // The old places were drawn for a revolution of 79380 frames; some could lie beyond the 58800
    // frames of the new one.
    EXPECT_NE(places(), first) << "another speed draws them again";
    EXPECT_EQ(state.samplesPerRevolution, 58800u);
}

TEST(Vinyl, ScratchMutesTheMusicForItsLengthOncePerRevolution)
{
    // One scratch at -60 dB (silent): the music drops out for exactly its recording's length, at
    // the same place of every revolution.
    for (const float rate : {44100.0f, 96000.0f})
    {
        SCOPED_TRACE(RateName(rate));
        auto vinyl = Make();
        // An amount of 10 rounds to exactly one scratch, so each dropout below belongs to the same
        // one.
        vinyl->SetFloatParameter(ids.scratchAmount, 10.0f);
        vinyl->SetIntParameter(ids.rpmType, 2);
        EffectRig rig(vinyl, rate, 2);
        const auto& state = *static_cast<VinylState*>(vinyl->GetSharedState());
        ASSERT_EQ(state.scratchCount, 1u);
        const std::uint32_t revolution = state.samplesPerRevolution;
        // Tables 0 to 12 hold the dust, and from 13 on each scratch type has a left and a right
        // table. The left one's size is the scratch's length in output frames, as both sides are
        // equally long.
        const std::size_t length = vinyl->GetNoiseTables()[13 + 2 * state.scratches[0].type].size();
        ChannelSignals io(2, std::vector<float>(3 * revolution, 0.5f));
        rig.Render(io);
        std::vector<std::size_t> starts;
        std::size_t muted = 0;
        for (std::size_t i = 0; i < io[0].size(); ++i)
        {
            ASSERT_EQ(io[0][i], io[1][i]);
            if (io[0][i] == 0.0f)
            {
                // A dropout starts where a zero follows a non-zero sample. This works because the
                // input is a constant 0.5 and never zero by itself.
                if (i == 0 || io[0][i - 1] != 0.0f)
                    starts.push_back(i);
                ++muted;
            }
            else
                ASSERT_EQ(io[0][i], 0.5f);
        }
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_EQ(muted, 3 * length);
        // The distance between starts is one revolution, for example 33923 frames at 44.1 kHz, so
        // the scratch stays at its place instead of being drawn anew.
        EXPECT_EQ(starts[1] - starts[0], revolution);
        EXPECT_EQ(starts[2] - starts[1], revolution);
    }
}

TEST(Vinyl, ScratchSidesByBusWidth)
{
    // Stereo plays both sides of the recording; a wider bus gives every channel the left one.
    for (const std::uint32_t channels : {2u, 4u})
    {
        auto vinyl = Make();
        vinyl->SetFloatParameter(ids.scratchAmount, 100.0f);
        vinyl->SetFloatParameter(ids.scratchGain, 0.0f);
        vinyl->SetIntParameter(ids.rpmType, 2);
        EffectRig rig(vinyl, 44100.0f, channels);
        // The input is silent, so whatever is heard comes from the scratches. At 78 rpm a
        // revolution is 33923 frames, so 40000 frames pass every scratch place at least once.
        ChannelSignals io(channels, std::vector<float>(40000, 0.0f));
        rig.Render(io);
        EXPECT_GT(Peak(io[0]), 0.05f);
        bool sidesDiffer = false;
        for (std::uint32_t c = 1; c < channels; ++c)
            sidesDiffer = sidesDiffer || io[c] != io[0];
        EXPECT_EQ(sidesDiffer, channels == 2) << channels;
    }
}

TEST(Vinyl, FullDustAmountPlaysCracklesBackToBack)
{
    // Returns the longest run of exact zeros in two seconds of output. With silent input, such a
    // run is a gap between crackles or a stretch of zeros within one.
    const auto longestSilence = [](float amount)
    {
        auto vinyl = Make();
        vinyl->SetFloatParameter(ids.dustAmount, amount);
        vinyl->SetFloatParameter(ids.dustGain, 0.0f);
        EffectRig rig(vinyl, 44100.0f, 1);
        const auto out = rig.RenderMono(std::vector<float>(88200, 0.0f));
        std::size_t longest = 0, run = 0;
        for (const float v : out)
        {
            run = v == 0.0f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    // At full amount the gaps stay under 100 frames, about 2.3 ms, which leaves room for the zeros
    // at the ends of the recordings. At 90 a pause of more than 1000 frames, about 23 ms, has to
    // appear.
    EXPECT_LT(longestSilence(100.0f), 100u);
    EXPECT_GT(longestSilence(90.0f), 1000u);
}

TEST(Vinyl, SeededRendersReplayExactly)
{
    const auto render = [](std::uint64_t seed, bool voice)
    {
        auto vinyl = Make();
        // The seed has to be set before the rig is built, because scratches are already placed
        // once the rig exists. Each render uses a new element, so nothing but the seed and the
        // settings carries over.
        vinyl->SetRandomSeed(seed);
        vinyl->SetFloatParameter(ids.dustAmount, 80.0f);
        vinyl->SetFloatParameter(ids.dustGain, 0.0f);
        vinyl->SetFloatParameter(ids.scratchAmount, 50.0f);
        vinyl->SetFloatParameter(ids.scratchGain, 0.0f);
        vinyl->SetFloatParameter(ids.mechanicalNoiseGain, 0.0f);
        vinyl->SetFloatParameter(ids.wear, 60.0f);
        vinyl->SetIntParameter(ids.year, 1);
        vinyl->SetIntParameter(ids.rpmType, 2);
        EffectRig rig(vinyl, 48000.0f);
        if (voice)
            rig.StartVoice(60);
        return rig.RenderAll(WhiteNoise(96000, 4, 0.2f));
    };
    EXPECT_EQ(render(1, false), render(1, false));
    // Without this check, a generator that ignored the seed would pass the equality tests too.
    EXPECT_NE(render(1, false), render(2, false));
    EXPECT_EQ(render(1, true), render(1, true));
}

TEST(Vinyl, RateChangeDuringACrackleStaysInBounds)
{
    // The element's tables shrink from 96 to 44.1 kHz while a voice's copy is half-way through a
    // crackle, a scratch and the loops.
    auto vinyl = Make();
    vinyl->SetFloatParameter(ids.dustAmount, 100.0f);
    vinyl->SetFloatParameter(ids.dustGain, 0.0f);
    vinyl->SetFloatParameter(ids.scratchAmount, 100.0f);
    vinyl->SetFloatParameter(ids.scratchGain, 0.0f);
    vinyl->SetFloatParameter(ids.mechanicalNoiseGain, 0.0f);
    vinyl->SetFloatParameter(ids.electricalNoiseGain, 0.0f);
    EffectRig rig(vinyl, 96000.0f);
    rig.StartVoice(60);
    // At 96 kHz the mechanical loop has about 272000 samples, at 44.1 kHz only 124930. A loop read
    // from its start is at 130000 by now, past the end of the shorter table.
    rig.Feed(std::vector<float>(130000, 0.0f));
    // Prepare is called on the element directly and no new voice is started, so the playing voice
    // goes on with the positions it reached at the old rate.
    vinyl->Prepare(512, 44100.0f);
    const auto out = rig.RenderAll(std::vector<float>(130000, 0.0f));
    for (const auto& channel : out)
    {
        EXPECT_TRUE(AllFinite(channel));
        // The bound is deliberately loose: many noises at 0 dB add up to more than 1, while values
        // read from outside a table could be far larger or not finite.
        EXPECT_LT(Peak(channel), 20.0f);
    }
}

TEST(Vinyl, MixToMonoSumsTheChannels)
{
    auto vinyl = Make();
    vinyl->SetBoolParameter(ids.mixToMono, true);
    EffectRig rig(vinyl, 44100.0f, 2);
    ChannelSignals io{WhiteNoise(1024, 1), WhiteNoise(1024, 2)};
    // Render works in place, so the inputs are copied first to compute the expected sum.
    const ChannelSignals in = io;
    rig.Render(io);
    for (std::size_t i = 0; i < io[0].size(); ++i)
    {
        ASSERT_EQ(io[0][i], (in[0][i] + in[1][i]) * 0.5f);
        ASSERT_EQ(io[1][i], io[0][i]);
    }

    // With a single channel there is nothing to sum, and the signal must pass unchanged rather
    // than be halved.
    EffectRig mono(vinyl, 44100.0f, 1);
    const auto noise = WhiteNoise(1024, 5);
    EXPECT_EQ(mono.RenderMono(noise), noise);
}

TEST(Vinyl, OlderAttributesOnlyFromTheOlderLayout)
{
    tinyxml2::XMLDocument document;
    // The last attribute is not a number; its gain must stay at the default of -30 in both passes,
    // without making ReadProperties fail.
    document.Parse(R"(<Vinyl VinylWear="55" VinylDustGain="-3" VinylScratchAmount="20" VinylYear="2" VinylRPMType="1"
                      VinylMechNoiseGain="oops"/>)");
    for (const int version : {ElementLoadContext::legacyLayout, 0})
    {
        auto vinyl = Make();
        ASSERT_TRUE(vinyl->ReadProperties(*document.RootElement(), version));
        // With version 0 the prefixed names are ignored and the defaults remain: year 5, which
        // filters nothing, and dust gain -30.
        const bool legacy = version == ElementLoadContext::legacyLayout;
        EXPECT_EQ(vinyl->GetFloatParameter(ids.wear), legacy ? 55.0f : 0.0f);
        EXPECT_EQ(vinyl->GetFloatParameter(ids.dustGain), legacy ? -3.0f : -30.0f);
        EXPECT_EQ(vinyl->GetFloatParameter(ids.scratchAmount), legacy ? 20.0f : 0.0f);
        EXPECT_EQ(vinyl->GetIntParameter(ids.year), legacy ? 2 : 5);
        EXPECT_EQ(vinyl->GetIntParameter(ids.rpmType), legacy ? 1 : 0);
        EXPECT_EQ(vinyl->GetFloatParameter(ids.mechanicalNoiseGain), -30.0f);
    }
}

TEST(Vinyl, GenericIdsAndTexts)
{
    auto vinyl = Make();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The position in this array is the generic index: base + 0 is the mechanical gain and base +
    // 7 the year. Reordering the element's generic parameters breaks this mapping.
    const std::uint32_t order[] = {ids.mechanicalNoiseGain, ids.wear, ids.electricalNoiseGain, ids.dustGain,
                                   ids.dustAmount, ids.scratchGain, ids.scratchAmount, ids.year, ids.rpmType,
                                   ids.mixToMono};
    for (std::uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(vinyl->MapParameterId(base + i), order[i]);
    // The first id past the ten generic ones is not mapped and comes back unchanged.
    EXPECT_EQ(vinyl->MapParameterId(base + 10), base + 10);
    EXPECT_EQ(vinyl->GetDisplayType(), "Grooverust");
}

} // namespace qel::vinyl_tests
