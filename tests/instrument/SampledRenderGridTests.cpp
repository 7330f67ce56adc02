// Whole-instrument renders over the grid of sample rates and block sizes, and the same program
// played from memory and from disk.

#include "EnvelopeTestSupport.h"
#include "InstrumentTestSupport.h"
#include "ModulationSourceSupport.h"

#include "engine/oscillators/sample/SamplePlayer.h"
#include "plugin/bus/MonitoringHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <string>

namespace qel::test
{
namespace
{

/** Zones of a small piano: a looped low zone, a plain middle zone (float data, best
    interpolation) and a high zone recorded at another rate; every loop can be streamed. */
ProgramSpec SmallPiano(const SampleFolder& folder, float rate, bool streaming)
{
    SineSample low;
    low.frequency = 130.8;
    low.sampleRate = rate;
    low.frames = static_cast<std::uint32_t>(rate);
    low.phase = std::numbers::pi / 2.0;
    SineSample middle = low;
    middle.frequency = 261.6;
    middle.floatData = true;
    SineSample high = low;
    high.frequency = 523.3;
    high.sampleRate = rate == 44100.0f ? 48000.0f : 44100.0f;
    high.frames = 30000;

    Zone lowZone;
    lowZone.samplePath = folder.WriteSine("low.wav", low);
    lowZone.highKey = 54;
    lowZone.baseNote = 48;
    lowZone.playbackOptions = LoopOptionsXml(2000, 2000 + static_cast<std::uint32_t>(rate / 4));
    Zone middleZone;
    middleZone.samplePath = folder.WriteSine("middle.wav", middle);
    middleZone.lowKey = 55;
    middleZone.highKey = 66;
    middleZone.interpolationMode = 2;
    Zone highZone;
    highZone.samplePath = folder.WriteSine("high.wav", high);
    highZone.lowKey = 67;
    highZone.baseNote = 72;
    highZone.playbackOptions = LoopOptionsXml(5000, 25000, 1, 0, 0);

    ProgramSpec spec;
    spec.zones = { lowZone, middleZone, highZone };
    spec.streaming = streaming;
    return spec;
}

/** Chords, notes that start and end inside blocks, a key pressed twice, notes in every zone. */
std::vector<TimedMidi> Performance()
{
    return { NoteOnAt(0, 48, 100),    NoteOnAt(1, 60, 80),     NoteOnAt(37, 72, 110),  NoteOnAt(509, 53, 64),
             NoteOffAt(4000, 60),     NoteOnAt(4001, 60, 70),  NoteOnAt(7777, 79, 30), NoteOffAt(9000, 48, 40),
             NoteOffAt(9000, 53),     NoteOnAt(12345, 66, 127), NoteOffAt(15000, 72), NoteOffAt(20000, 60),
             NoteOffAt(20001, 79),    NoteOffAt(23000, 66) };
}

constexpr std::uint64_t performanceFrames = 30000;

class SampledRenderGrid : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(SampledRenderGrid, BlockSizesChangeNothingAndTheAudioThreadNeverAllocates)
{
    const RenderSetup& setup = GetParam();
    SampleFolder folder;
    const std::string state = MakeStateXml(SmallPiano(folder, setup.sampleRate, false));

    InstrumentHost reference(setup.sampleRate, 512);
    ASSERT_EQ(reference.Load(state), DefaultPluginBase::StateLoadResult::Loaded);
    const Rendered expected = reference.Render(Performance(), performanceFrames, 512);

    InstrumentHost host(setup.sampleRate, setup.GetMaxBlockSize());
    ASSERT_EQ(host.Load(state), DefaultPluginBase::StateLoadResult::Loaded);
    const Rendered out = host.Render(Performance(), performanceFrames, setup);

    EXPECT_EQ(out.allocations, 0u);
    EXPECT_EQ(out.skippedBlocks, 0u);
    ASSERT_EQ(out.left.size(), performanceFrames);
    EXPECT_EQ(FirstAbove(out.left), 0u); // the first note's first frame is its peak
    EXPECT_GT(Peak(out.left), 0.5f);
    for (std::size_t k = 0; k < performanceFrames; ++k)
    {
        ASSERT_TRUE(std::isfinite(out.left[k]) && std::isfinite(out.right[k])) << k;
        // Positions advance by whole runs of the rate, so sub-block splits may touch the last bits.
        ASSERT_NEAR(out.left[k], expected.left[k], 1e-5f) << "frame " << k;
        ASSERT_NEAR(out.right[k], expected.right[k], 1e-5f) << "frame " << k;
    }
    EXPECT_EQ(host.CountVoices(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Grid, SampledRenderGrid, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

//==================================================================================================

TEST(SampledStreaming, MemoryAndStreamedRendersAreIdentical)
{
    SampleFolder folder;
    const auto render = [&](bool streaming, std::uint32_t blockSize) {
        InstrumentHost host(48000.0f, blockSize, streaming);
        EXPECT_EQ(host.Load(MakeStateXml(SmallPiano(folder, 48000.0f, streaming))),
                  DefaultPluginBase::StateLoadResult::Loaded);
        for (const SamplePlayer* player : host.GetPlayers())
            EXPECT_EQ(player->IsStreaming(), streaming);
        Rendered out = host.Render(Performance(), performanceFrames, blockSize);
        EXPECT_EQ(out.allocations, 0u);
        EXPECT_EQ(host.CountVoices(), 0u);
        return out;
    };

    for (const std::uint32_t blockSize : { 64u, 333u })
    {
        const Rendered memory = render(false, blockSize);
        const Rendered streamed = render(true, blockSize);
        ASSERT_EQ(memory.left.size(), streamed.left.size());
        EXPECT_GT(Peak(memory.left), 0.5f);
        for (std::size_t k = 0; k < memory.left.size(); ++k)
        {
            ASSERT_EQ(memory.left[k], streamed.left[k]) << "block " << blockSize << " frame " << k;
            ASSERT_EQ(memory.right[k], streamed.right[k]) << "block " << blockSize << " frame " << k;
        }
    }
}

//==================================================================================================

// Voices render their sub-blocks one host block of 32 frames at a time, or many at once in a
// long block, where a voice takes several sub-blocks in one call wherever its elements allow: with
// every event on a sub-block edge the renders are the same to the bit, for shaped,
// velocity-scaled, pitched, looped, released and gliding notes, samples that end while held,
// envelope points inside sub-blocks, the pedal, stolen voices fading out, and sources that keep
// voices to sub-blocks, from memory and streamed.
struct WholeBlocksCase
{
    const char* name;
    AmpEnvelope envelope;
    /** Frames of the middle zone's unlooped sample; 0 for one second. */
    std::uint32_t middleFrames = 0;
    std::vector<std::pair<std::string, std::string>> layer;
    std::vector<RoutedSource> sources;
    bool pedal = false;
};

void PrintTo(const WholeBlocksCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<WholeBlocksCase> GetWholeBlocksCases()
{
    AmpEnvelope straight;
    straight.attack = 0.01f;
    straight.decay = 0.2f;
    straight.sustain = 0.6f;
    straight.release = 0.08f;

    // Points that fall inside sub-blocks, curved segments, a hold and the velocity in the levels.
    AmpEnvelope curved;
    curved.delay = 0.0071f;
    curved.attack = 0.0113f;
    curved.attackCurve = 0.4f;
    curved.hold = 0.0137f;
    curved.decay = 0.21f;
    curved.decayCurve = -0.6f;
    curved.sustain = 0.45f;
    curved.release = 0.093f;
    curved.releaseCurve = 0.5f;
    curved.velocityAmount = 0.7f;

    return {
        { "StraightSegments", straight },
        { "CurvesPointsInsideSubBlocksAndSampleEnds", curved, 4001 },
        { "GlideAndPedal", straight, 0, { { "PlayMode", "1" }, { "PortamentoTime", "0.05" } }, {}, true },
        { "StolenVoicesFadeOut", curved, 0, { { "CustomPolyphony", "5" } } },
        { "LfoOnPitch", curved, 0, {}, { { "LFO", "Vibrato", { { "Freq", "5.5" } }, "Pitch", true, 0.2 } } },
    };
}

std::vector<TimedMidi> WholeBlocksPerformance(bool pedal)
{
    std::vector<TimedMidi> performance;
    for (int i = 0; i < 24; ++i)
    {
        const std::uint64_t on = 32u * static_cast<std::uint64_t>(i * 7 % 40);
        const int key = 40 + (i * 11) % 45;
        performance.push_back(NoteOnAt(on, key, 20 + (i * 37) % 108));
        performance.push_back(NoteOffAt(on + 32u * static_cast<std::uint64_t>(60 + i * 13 % 200), key));
    }
    if (pedal)
        for (std::uint64_t k = 0; k < 8; ++k)
            performance.push_back({ 32u * (40 + 90 * k), 0xB0, 64, static_cast<std::uint8_t>(k % 2 == 0 ? 127 : 0) });
    std::stable_sort(performance.begin(), performance.end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    return performance;
}

/** The small piano of the case (its middle zone's sample cut short where the case says) with the
    case's envelope and sources. */
std::string WholeBlocksState(SampleFolder& folder, const WholeBlocksCase& c, bool streaming)
{
    ProgramSpec program = SmallPiano(folder, 48000.0f, streaming);
    if (c.middleFrames != 0)
    {
        SineSample middle;
        middle.frequency = 261.6;
        middle.frames = c.middleFrames;
        middle.floatData = true;
        program.zones[1].samplePath = folder.WriteSine("short-middle.wav", middle);
    }
    return WithSources(WithAmpEnvelope(MakeStateXml(program), c.envelope), c.sources, c.layer);
}

class SampledWholeBlocks : public ::testing::TestWithParam<WholeBlocksCase>
{
};

TEST_P(SampledWholeBlocks, VoicesSoundTheSameWhetherTheirSubBlocksComeOneByOneOrTogether)
{
    const WholeBlocksCase& c = GetParam();
    SampleFolder folder;
    const std::vector<TimedMidi> performance = WholeBlocksPerformance(c.pedal);

    for (const bool streaming : { false, true })
    {
        const std::string state = WholeBlocksState(folder, c, streaming);
        const auto render = [&](const std::vector<std::uint32_t>& blocks) {
            RenderSetup setup;
            setup.name = "blocks";
            setup.sampleRate = 48000.0f;
            setup.blockSizes = blocks;
            InstrumentHost host(48000.0f, setup.GetMaxBlockSize(), streaming);
            EXPECT_EQ(host.Load(state), DefaultPluginBase::StateLoadResult::Loaded);
            return host.Render(performance, performanceFrames, setup);
        };

        const Rendered oneByOne = render({ 32 });
        EXPECT_GT(Peak(oneByOne.left), 0.1f);
        for (const std::vector<std::uint32_t>& blocks :
             { std::vector<std::uint32_t> { 256 }, std::vector<std::uint32_t> { 512, 96, 64, 160 } })
        {
            const Rendered together = render(blocks);
            ASSERT_EQ(together.left.size(), oneByOne.left.size());
            for (std::size_t k = 0; k < oneByOne.left.size(); ++k)
            {
                ASSERT_EQ(together.left[k], oneByOne.left[k]) << "streamed " << streaming << ", frame " << k;
                ASSERT_EQ(together.right[k], oneByOne.right[k]) << "streamed " << streaming << ", frame " << k;
            }
        }
    }
}

// A plain voice (its keygroup's one sample player writing into the voice bus, the player without
// a meter or a source of its own) takes the player's own call; a meter held on each player keeps
// them to the element's general steps. Both must give the same frames to the bit, over the same
// programs (whole calls, sub-blocks where a glide or an LFO moves the pitch, samples that end,
// stolen voices), from memory and streamed, in long blocks and odd ones.
TEST_P(SampledWholeBlocks, ThePlainVoiceCallSoundsAsTheGeneralSteps)
{
    const WholeBlocksCase& c = GetParam();
    SampleFolder folder;
    const std::vector<TimedMidi> performance = WholeBlocksPerformance(c.pedal);

    for (const bool streaming : { false, true })
    {
        const std::string state = WholeBlocksState(folder, c, streaming);
        const auto render = [&](bool metered) {
            RenderSetup setup;
            setup.name = "blocks";
            setup.sampleRate = 48000.0f;
            setup.blockSizes = { 512, 96, 64, 37, 160 };
            InstrumentHost host(48000.0f, setup.GetMaxBlockSize(), streaming);
            EXPECT_EQ(host.Load(state), DefaultPluginBase::StateLoadResult::Loaded);
            std::vector<std::shared_ptr<MonitoringHelper>> meters;
            if (metered)
                for (SamplePlayer* player : host.GetPlayers())
                    meters.push_back(player->GetOutputMonitoringHelper());
            return host.Render(performance, performanceFrames, setup);
        };

        const Rendered plain = render(false);
        const Rendered general = render(true);
        EXPECT_GT(Peak(plain.left), 0.1f);
        ASSERT_EQ(plain.left.size(), general.left.size());
        for (std::size_t k = 0; k < plain.left.size(); ++k)
        {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(plain.left[k]), std::bit_cast<std::uint32_t>(general.left[k]))
                << "streamed " << streaming << ", frame " << k;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(plain.right[k]), std::bit_cast<std::uint32_t>(general.right[k]))
                << "streamed " << streaming << ", frame " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, SampledWholeBlocks, ::testing::ValuesIn(GetWholeBlocksCases()),
                         [](const ::testing::TestParamInfo<WholeBlocksCase>& test) { return std::string(test.param.name); });

} // namespace
} // namespace qel::test
