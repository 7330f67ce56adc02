// The Pluck oscillator: seeded replays, string memory taken without the heap for 64 voices at the
// highest rate, the voice end after 20 ms below -100 dB (also with every sample stretched), the
// generic ids and value texts, the options clamped to a sample, and a sample excitation that
// leaves no raw sample on channels the strings do not write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <tinyxml2.h>

#include "OscillatorBaseTestSupport.h"
#include "SamplePlayerTestSupport.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/oscillators/sample/PluckOscillator.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/StreamingEngine.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::PluckOscillator;
using qel::PluckOscillatorState;
using qel::test::Peak;
using qel::test::VoiceHarness;

constexpr float kPluckRate = 48000.0f;

const PluckOscillator::ParameterIds& PluckIds()
{
    return PluckOscillator::ParameterIds::Get();
}

using PluckRender = qel::test::FinishingRender;

/** Renders one voice in blocks of 32 until it finishes or maxFrames passed. */
PluckRender RenderPluck(PluckOscillator& osc, long maxFrames, qel::ChannelSetType layout = qel::ChannelSetType::Mono,
                        int key = 60, bool waitForData = false)
{
    return qel::test::RenderUntilFinished(osc, kPluckRate, maxFrames, layout, key, waitForData);
}

TEST(PluckOscillator, SeededVoicesRenderIdenticallyTwice)
{
    const auto render = [](std::uint64_t seed)
    {
        PluckOscillator osc;
        osc.SetRandomSeed(seed);
        osc.SetFloatParameter(PluckIds().noiseVolume, 0.5f);
        osc.SetBoolParameter(PluckIds().stretch, true);
        osc.SetIntParameter(PluckIds().numStrings, 2);
        return RenderPluck(osc, 4096).left;
    };
    qel::test::ExpectSeededRendersReplay(render, 3, 0.01f);
}

TEST(PluckOscillator, LongCallsSoundAsSubBlocksOneByOne)
{
    // Calls without varying values reach the strings in runs of up to their longest chunk while
    // nothing glides: the excitation, the stretch draws, the groups and the end check must carry
    // over as across 32-frame sub-blocks, also into and out of the decay's glide at the release
    // and in calls longer than a chunk. Calls of whole sub-blocks give the same values; other
    // lengths end in a short sub-block in any case, which moves the glide's steps and the groups
    // of four against 32-frame calls (measured: within 3e-5 of the peak, with or without runs).
    struct Case
    {
        int strings;
        int couplingMode;
        bool stretch;
        float noise;
        qel::ChannelSetType layout;
        std::uint32_t block;
        int key;
    };
    constexpr auto mono = qel::ChannelSetType::Mono;
    constexpr auto stereo = qel::ChannelSetType::Stereo;
    const Case cases[] = {
        {2, 6, true, 0.2f, mono, 256, 60},     {2, 6, true, 0.2f, stereo, 768, 48},
        {1, 5, false, 0.0f, mono, 512, 72},    {2, 5, true, 0.5f, stereo, 1000, 40},
        {1, 5, true, 0.0f, mono, 125, 100},    {2, 6, true, 0.2f, stereo, 250, 60},
    };
    constexpr std::uint32_t total = 16000;
    for (const Case& c : cases)
    {
        // At a call boundary of both renders.
        const std::uint32_t releaseAt = (4000 + c.block - 1) / c.block * c.block;
        const std::size_t channels = qel::GetChannelCount(c.layout);
        const auto render = [&](std::uint32_t block)
        {
            PluckOscillator osc;
            osc.SetRandomSeed(7);
            osc.SetIntParameter(PluckIds().numStrings, c.strings);
            osc.SetIntParameter(PluckIds().couplingMode, c.couplingMode);
            osc.SetBoolParameter(PluckIds().stretch, c.stretch);
            osc.SetFloatParameter(PluckIds().noiseVolume, c.noise);
            osc.SetStereo(c.layout == stereo);
            osc.SetFloatParameter(PluckIds().decay, 0.2f);
            osc.SetFloatParameter(PluckIds().release, 0.05f);
            qel::test::VoiceHarness harness(osc, kPluckRate, 1000, c.layout);
            harness.Start(c.key);
            std::vector<std::vector<float>> out(channels);
            for (std::uint32_t done = 0; done < total; done += block)
            {
                if (done == releaseAt)
                    harness.Release();
                const std::uint32_t frames = std::min(block, total - done);
                harness.Render(frames);
                for (std::size_t ch = 0; ch < channels; ++ch)
                    out[ch].insert(out[ch].end(), harness.Channel(ch).begin(), harness.Channel(ch).begin() + frames);
            }
            const bool finished = static_cast<const qel::OscillatorState*>(harness.GetVoiceState())->finished;
            return std::make_pair(out, finished);
        };
        const auto [whole, wholeFinished] = render(c.block);
        const auto [split, splitFinished] = render(32);
        const double tolerance = c.block % 32 == 0 ? 0.0 : 1e-4 * Peak(split[0]);
        for (std::size_t ch = 0; ch < channels; ++ch)
        {
            ASSERT_EQ(whole[ch].size(), split[ch].size());
            EXPECT_GT(Peak(split[ch]), 0.01f);
            EXPECT_LE(qel::test::LargestDifference(whole[ch], split[ch]), tolerance)
                << c.strings << " strings, calls of " << c.block << ", key " << c.key << ", channel " << ch;
        }
        EXPECT_EQ(wholeFinished, splitFinished) << "calls of " << c.block;
    }
}

TEST(PluckOscillator, VoicesEndAfterTwentyMillisecondsBelowMinus100Decibels)
{
    // Nothing excites the string: silent from the start, finished once 20 ms have passed.
    PluckOscillator silent;
    silent.SetFloatParameter(PluckIds().synthVolume, 0.0f);
    const PluckRender s = RenderPluck(silent, 48000);
    ASSERT_GE(s.finishedAt, 0);
    EXPECT_GE(s.finishedAt, static_cast<long>(0.02f * kPluckRate));
    EXPECT_LE(s.finishedAt, static_cast<long>(0.02f * kPluckRate) + 32);
    // In calls of 256 frames (960 frames are 20 ms): not after the third call, after the fourth.
    {
        PluckOscillator osc;
        osc.SetFloatParameter(PluckIds().synthVolume, 0.0f);
        VoiceHarness harness(osc, kPluckRate, 256, qel::ChannelSetType::Mono);
        harness.Start(60);
        const auto finished = [&] { return static_cast<const qel::OscillatorState*>(harness.GetVoiceState())->finished; };
        for (int call = 1; call <= 4; ++call)
        {
            harness.Render(256);
            EXPECT_EQ(finished(), call == 4) << "after call " << call;
        }
    }

    // Every sample stretched still decays, and its voice ends.
    PluckOscillator stretched;
    stretched.SetFloatParameter(PluckIds().decay, 0.3f);
    stretched.SetBoolParameter(PluckIds().stretch, true);
    stretched.SetFloatParameter(PluckIds().stretchProb, 1.0f);
    const PluckRender r = RenderPluck(stretched, 10 * static_cast<long>(kPluckRate));
    EXPECT_GE(r.finishedAt, 0);
    EXPECT_GT(Peak(r.left), 0.01f);
    // Not before its own decay has taken it 60 dB down: the end follows the output, not the time.
    EXPECT_GT(r.finishedAt, static_cast<long>(0.3f * kPluckRate));
}

TEST(PluckOscillator, SixtyFourVoicesTakeTheirStringMemoryWithoutTheHeap)
{
    // The highest rate needs the largest lines; note-on and render both stay off the heap.
    constexpr float rate = 96000.0f;
    PluckOscillator osc;
    osc.SetIntParameter(PluckIds().numStrings, 2);
    osc.SetStereo(true);
    VoiceHarness harness(osc, rate, 64, qel::ChannelSetType::Stereo);
    std::vector<qel::VoiceContext> voices(qel::PluckVoiceMemory::numSlabs + 1);
    qel::RenderEvent note;
    note.type = qel::EventType::NoteOn;
    note.data2 = 100;
    {
        qel::test::ScopedAllocationCounter counter;
        for (std::size_t v = 0; v < voices.size() - 1; ++v)
        {
            harness.context.SetVoiceContext(&voices[v]);
            note.data1 = static_cast<int>(30 + v);
            osc.StartVoice(harness.context, note);
            harness.Render(64);
        }
        for (int block = 0; block < 4; ++block)
            for (std::size_t v = 0; v < voices.size() - 1; ++v)
            {
                harness.context.SetVoiceContext(&voices[v]);
                harness.Render(64);
            }
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    EXPECT_EQ(osc.GetVoiceMemory().GetArenaFallbackCount(), 0u);

    // One voice more than the slabs still plays, from its own arena, and is counted.
    harness.context.SetVoiceContext(&voices.back());
    note.data1 = 100;
    osc.StartVoice(harness.context, note);
    harness.Render(64);
    EXPECT_EQ(osc.GetVoiceMemory().GetArenaFallbackCount(), 1u);
    EXPECT_GT(Peak(harness.Channel(0)), 0.0f);
}

TEST(PluckOscillator, GenericIdsValueTextsAndTheFactory)
{
    const auto& d = PluckIds();
    const std::uint32_t expected[] = {d.decayType,
                                      d.decay,
                                      d.brightness,
                                      d.decayFreqHigh,
                                      d.hfBridgeLoss,
                                      d.release,
                                      d.excitationBrightness,
                                      d.excitationCutoff,
                                      d.stretch,
                                      d.stretchProb,
                                      d.detune,
                                      d.coupling,
                                      d.couplingMode,
                                      d.numStrings,
                                      d.stringCoarseTune,
                                      d.shape,
                                      d.interpolationMode,
                                      d.inharmonicity,
                                      d.pickPosition,
                                      d.pickDepth,
                                      d.pickFilterEnabled,
                                      d.harmonicRatio,
                                      d.harmonicDamp,
                                      d.dynamicRange,
                                      d.noiseVolume,
                                      d.sampleVolume,
                                      d.synthVolume,
                                      d.sampleKeyFollow,
                                      d.sampleStart,
                                      d.sampleDetune,
                                      d.sustained,
                                      d.stereo};
    PluckOscillator osc;
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    for (std::uint32_t k = 0; k < std::size(expected); ++k)
        EXPECT_EQ(osc.MapParameterId(base + k), expected[k]) << "Param" << k;
    EXPECT_EQ(osc.MapParameterId(base + 32), base + 32);

    const qel::ParameterRegistry& registry = qel::ParameterRegistry::GetInstance();
    struct Text
    {
        std::uint32_t id;
        int value;
        const char* text;
    };
    for (const Text& t :
         {Text{d.couplingMode, 0, "Rot1"}, Text{d.couplingMode, 3, "Rot4"}, Text{d.couplingMode, 4, "Serial"},
          Text{d.couplingMode, 7, "Inharmonic"}, Text{d.couplingMode, 8, ""}, Text{d.decayType, 3, "Shelf"},
          Text{d.interpolationMode, 2, "Best"}, Text{d.interpolationMode, 3, ""}})
        EXPECT_EQ(registry.FindInt(t.id)->ValueToText(&osc, t.value), qel::String(t.text)) << t.text;

    qel::ElementFactory factory;
    qel::RegisterSampleOscillatorTypes(factory);
    const std::shared_ptr<qel::Element> created = factory.Create("PluckOscillator");
    ASSERT_NE(dynamic_cast<PluckOscillator*>(created.get()), nullptr);
    EXPECT_EQ(static_cast<PluckOscillator&>(*created).GetDisplayName(), qel::String("Pluck"));
    EXPECT_TRUE(static_cast<PluckOscillator&>(*created).CanPlay());
}

TEST(PluckOscillator, PlaybackOptionsAreClampedToTheSample)
{
    struct Case
    {
        std::uint32_t start;
        std::int32_t stop;
        std::uint32_t wantStart;
        std::int32_t wantStop;
    };
    for (const Case& c : {Case{0, -1000, 0, 500}, Case{0, -100, 0, 400}, Case{800, 0, 500, 500}, Case{10, 900, 10, 500},
                          Case{10, 300, 10, 300}})
    {
        qel::PlaybackOptions options;
        options.start = c.start;
        options.stop = c.stop;
        PluckOscillator::ClampToSample(options, 500);
        EXPECT_EQ(options.start, c.wantStart) << c.start << " " << c.stop;
        EXPECT_EQ(options.stop, c.wantStop) << c.start << " " << c.stop;
    }
}

class PluckSampleTest : public qel::test::SamplePlayerFixture
{
};

TEST_F(PluckSampleTest, AStereoSampleOnAMonoStringLeavesTheSecondChannelSilent)
{
    qel::StreamingEngine::AddClient();
    {
        // A loud two-channel sample; the oscillator itself is mono on a stereo bus (another
        // oscillator of the keygroup may be stereo).
        const qel::Path path = WriteWav("excite.wav", 4800, 2, kPluckRate,
                                        [](std::uint32_t k, std::uint32_t) { return k < 200 ? 0.5f : 0.0f; });
        PluckOscillator osc;
        ASSERT_TRUE(osc.LoadSample(path));
        ASSERT_NE(osc.GetPreload(), nullptr);
        EXPECT_TRUE(osc.CanPlay());
        osc.SetFloatParameter(PluckIds().synthVolume, 0.0f);
        const PluckRender r = RenderPluck(osc, 9600, qel::ChannelSetType::Stereo, 60, true);
        EXPECT_GT(Peak(r.left), 0.01f);
        EXPECT_EQ(Peak(r.right), 0.0f);

        // An empty path releases the sample.
        ASSERT_TRUE(osc.LoadSample(qel::Path()));
        EXPECT_EQ(osc.GetSampleRef(), nullptr);
        EXPECT_EQ(osc.GetPreload(), nullptr);
    }
    qel::StreamingEngine::RemoveClient();
}

TEST_F(PluckSampleTest, ExplicitOptionsAreClampedWhenTheSampleIsInstalled)
{
    qel::StreamingEngine::AddClient();
    {
        const qel::Path path =
            WriteWav("short.wav", 500, 1, kPluckRate, [](std::uint32_t, std::uint32_t) { return 0.1f; });
        PluckOscillator osc;
        osc.SetUsesSampleOptions(false);
        osc.GetPlaybackOptions().start = 800;
        osc.GetPlaybackOptions().stop = -100;
        ASSERT_TRUE(osc.LoadSample(path));
        EXPECT_EQ(osc.GetPlaybackOptions().start, 500u);
        EXPECT_EQ(osc.GetPlaybackOptions().stop, 400);
    }
    qel::StreamingEngine::RemoveClient();
}

TEST_F(PluckSampleTest, DocumentsReachOnlySamplesTheirPathsMayName)
{
    // A stored state may not climb out of its folder; the user's own document may.
    qel::StreamingEngine::AddClient();
    {
        WriteWav("up.wav", 2000, 1, kPluckRate, [](std::uint32_t, std::uint32_t) { return 0.1f; });
        const juce::File documents = folder.getChildFile("documents");
        ASSERT_TRUE(documents.createDirectory());
        tinyxml2::XMLDocument xml;
        ASSERT_EQ(xml.Parse("<PluckOscillator SamplePath=\"../up.wav\"><PlaybackOptions Start=\"10\" Stop=\"900\"/>"
                            "</PluckOscillator>"),
                  tinyxml2::XML_SUCCESS);
        for (const bool confined : {true, false})
        {
            PluckOscillator osc;
            qel::ElementLoadContext load;
            load.baseFolder = qel::String(documents.getFullPathName());
            load.confinePaths = confined;
            osc.LoadFromXml(*xml.RootElement(), load, qel::ElementLoadContext::currentLayout);
            EXPECT_EQ(osc.GetSampleRef() != nullptr, ! confined) << confined;
            EXPECT_FALSE(osc.UsesSampleOptions());
            EXPECT_EQ(osc.GetPlaybackOptions().start, 10u);
            EXPECT_EQ(osc.GetPlaybackOptions().stop, 900);
        }
    }
    qel::StreamingEngine::RemoveClient();
}

TEST_F(PluckSampleTest, AVoiceWhoseSampleStillPlaysDoesNotEnd)
{
    qel::StreamingEngine::AddClient();
    {
        // Half a second of silence as the excitation: the voice lasts at least as long.
        const qel::Path path =
            WriteWav("quiet.wav", 24000, 1, kPluckRate, [](std::uint32_t, std::uint32_t) { return 0.0f; });
        PluckOscillator osc;
        ASSERT_TRUE(osc.LoadSample(path));
        osc.SetFloatParameter(PluckIds().synthVolume, 0.0f);
        const PluckRender r = RenderPluck(osc, 48000, qel::ChannelSetType::Mono, 60, true);
        ASSERT_GE(r.finishedAt, 0);
        EXPECT_GE(r.finishedAt, 24000);
        EXPECT_LE(r.finishedAt, 24000 + static_cast<long>(0.02f * kPluckRate) + 64);
    }
    qel::StreamingEngine::RemoveClient();
}

} // namespace
