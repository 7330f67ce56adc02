// The sampled reverb in the element tree: a delta comes back as the prepared impulse, the
// pre-delay, cross-feed and dry/wet as audio facts, rebuilds that never cost a block, and an engine
// that does no work while its wet part is muted or its tail is done.

#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/SampledReverb.h"

#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace qel::sampled_reverb_tests
{

constexpr float kRate = 48000.0f;
constexpr std::uint32_t kMaxBlock = 512;

RawImpulse MakeRoom(std::uint32_t channels, float seconds, std::uint32_t rate = 48000)
{
    GeneratedImpulseSettings g;
    g.sampleRate = rate;
    g.channels = channels;
    g.lengthSeconds = seconds;
    g.decaySeconds = seconds * 0.5f;
    g.seed = 7;
    RawImpulse raw;
    raw.sampleRate = rate;
    raw.channels = GenerateDecayingNoiseImpulse(g);
    return raw;
}

/** The reverb over a bus of its own buffers, rendered block by block with a varying block size. */
class ReverbFixture
{
public:
    explicit ReverbFixture(ChannelSetType layout, std::uint32_t channelCount) : channels(channelCount)
    {
        for (auto& ch : buffers)
            ch.assign(kMaxBlock, 0.0f);
        for (std::size_t c = 0; c < buffers.size(); ++c)
            table[c] = buffers[c].data();
        bus = std::make_unique<Bus>(layout, 0, table.data());
        reverb->Prepare(static_cast<std::uint16_t>(kMaxBlock), kRate);
        reverb->InitOutputBus(0, bus.get());
        context.SetSampleRate(kRate);
        events.reserve(16);
    }

    void Set(std::uint32_t id, float value) { reverb->SetFloatParameter(id, value); }

    /** Renders input (per channel, all of one length) and returns the output. */
    std::vector<std::vector<float>> Render(const std::vector<std::vector<float>>& input, std::size_t* allocations = nullptr)
    {
        const std::uint32_t pattern[] = { 1, 31, 32, 33, 512, 77, 256, 5 };
        std::vector<std::vector<float>> out(channels);
        const std::size_t total = input[0].size();
        std::size_t done = 0;
        for (std::size_t k = 0; done < total; ++k)
        {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(pattern[k % 8], total - done));
            Block(input, done, n, allocations);
            for (std::uint32_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), buffers[c].begin(), buffers[c].begin() + n);
            done += n;
        }
        return out;
    }

    void Block(const std::vector<std::vector<float>>& input, std::size_t from, std::uint32_t n,
               std::size_t* allocations = nullptr)
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            std::copy(input[c].begin() + static_cast<std::ptrdiff_t>(from),
                      input[c].begin() + static_cast<std::ptrdiff_t>(from + n), buffers[c].begin());
        bus->SetBuffers(table.data());
        bus->SetNumFrames(n);
        events.clear();
        const test::ScopedAllocationCounter counter;
        reverb->ProcessEvents(context, events, n);
        reverb->Render(context, n);
        context.BeginBlock(n);
        if (allocations != nullptr)
            *allocations += counter.GetCount();
    }

    std::uint32_t channels;
    std::array<std::vector<float>, 2> buffers;
    std::array<float*, 2> table {};
    std::unique_ptr<Bus> bus;
    std::shared_ptr<SampledReverb> reverb = std::make_shared<SampledReverb>();
    RenderContext context;
    EventBuffer events;
};

std::vector<std::vector<float>> Delta(std::uint32_t channels, std::size_t frames, std::uint32_t fed = 0xFF)
{
    std::vector<std::vector<float>> in(channels, std::vector<float>(frames, 0.0f));
    for (std::uint32_t c = 0; c < channels; ++c)
        if ((fed >> c) & 1u)
            in[c][0] = 1.0f;
    return in;
}

/** What the reverb should convolve with: the impulse prepared at the fixture's rate. */
std::vector<std::vector<float>> Prepared(const RawImpulse& raw, const SampledReverb& reverb)
{
    ImpulsePreparationSettings s;
    s.targetRate = static_cast<std::uint32_t>(kRate);
    s.channelPairs = { 0, 1 };
    s.optimiseLength = reverb.GetOptimizeLength();
    s.normalisePower = reverb.GetNormalizePower();
    s.windowAtFullLength = reverb.GetUseWindowAtOriginalSize();
    const auto& ids = SampledReverb::Ids();
    s.timeRatio = reverb.GetFloatParameter(ids.time);
    s.preDelayMs = reverb.GetFloatParameter(ids.preDelay);
    s.width = reverb.GetFloatParameter(ids.width);
    std::vector<const float*> pointers;
    for (const auto& ch : raw.channels)
        pointers.push_back(ch.data());
    if (pointers.size() == 1)
        pointers.push_back(pointers[0]);
    std::vector<std::vector<float>> out;
    PrepareImpulseResponse(static_cast<std::uint32_t>(pointers.size()), static_cast<std::uint32_t>(raw.sampleRate),
                           static_cast<std::uint32_t>(raw.channels[0].size()), pointers.data(), out, s);
    return out;
}

float Peak(const std::vector<float>& v)
{
    float p = 0.0f;
    for (float x : v)
        p = std::max(p, std::abs(x));
    return p;
}

void ExpectEqualSignals(const std::vector<float>& actual, const std::vector<float>& expected, float scale)
{
    const float tolerance = 1e-5f * Peak(expected) * scale + 1e-7f;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        const float e = i < expected.size() ? expected[i] * scale : 0.0f;
        ASSERT_NEAR(actual[i], e, tolerance) << "frame " << i;
    }
}

TEST(SampledReverb, FreshElementPassesTheBusAndHasNoTail)
{
    ReverbFixture f(ChannelSetType::Stereo, 2);
    f.reverb->WaitForRebuild();
    const auto in = Delta(2, 600);
    const auto out = f.Render(in);
    EXPECT_EQ(out, in);
    EXPECT_EQ(f.reverb->GetTailSamples(), 0u);
}

TEST(SampledReverb, DeltaReturnsThePreparedImpulseAfterThePreDelay)
{
    // Impulses at the engine's rate and at another rate (resampled on preparation).
    for (std::uint32_t rate : { 48000u, 44100u })
    {
        SCOPED_TRACE(rate);
        ReverbFixture f(ChannelSetType::Mono, 1);
        const auto& ids = SampledReverb::Ids();
        f.Set(ids.dry, 0.0f);
        f.Set(ids.wet, 1.0f);
        const auto raw = MakeRoom(1, 0.4f, rate);
        f.reverb->SetImpulse(raw);
        f.reverb->WaitForRebuild();
        const auto expected = Prepared(raw, *f.reverb);
        ASSERT_EQ(f.reverb->GetTailSamples(), expected[0].size());

        std::size_t allocations = 0;
        const auto out = f.Render(Delta(1, expected[0].size() + 1000), &allocations);
        EXPECT_EQ(allocations, 0u);
        // Default pre-delay 50 ms: 2,400 silent frames (FFT rounding aside), the impulse from 2,400.
        const float peak = Peak(expected[0]);
        EXPECT_LT(Peak(std::vector<float>(out[0].begin(), out[0].begin() + 2400)), 1e-6f * peak);
        EXPECT_GT(std::abs(out[0][2400]), 1e-4f * peak);
        ExpectEqualSignals(out[0], expected[0], 1.0f);
    }
}

TEST(SampledReverb, StereoCrossFeedAndDryWetAreAudioFacts)
{
    ReverbFixture f(ChannelSetType::Stereo, 2);
    const auto& ids = SampledReverb::Ids();
    f.Set(ids.dry, 0.5f);
    f.Set(ids.wet, 0.25f);
    f.Set(ids.preDelay, 0.0f);
    f.reverb->SetNormalizePower(false); // raw impulse: wet part at -20 dB
    const auto raw = MakeRoom(2, 0.2f);
    f.reverb->SetImpulse(raw);
    f.reverb->WaitForRebuild();
    const auto expected = Prepared(raw, *f.reverb);

    // A delta on the left only: the left gets h0, the right a quarter of it through h1.
    auto out = f.Render(Delta(2, expected[0].size() + 100, 0x1));
    auto left = expected[0];
    left[0] += 0.5f / (0.25f * 0.1f); // the dry delta, in units of the wet scale
    ExpectEqualSignals(out[0], left, 0.25f * 0.1f);
    ExpectEqualSignals(out[1], expected[1], 0.25f * 0.1f * 0.25f);
}

TEST(SampledReverb, MonoImpulseFeedsBothChannelsAndWidthSetsThemApart)
{
    for (float width : { 0.0f, 0.5f })
    {
        SCOPED_TRACE(width);
        ReverbFixture f(ChannelSetType::Stereo, 2);
        const auto& ids = SampledReverb::Ids();
        f.Set(ids.dry, 0.0f);
        f.Set(ids.wet, 1.0f);
        f.Set(ids.width, width);
        f.reverb->SetImpulse(MakeRoom(1, 0.1f));
        f.reverb->WaitForRebuild();
        const auto out = f.Render(Delta(2, f.reverb->GetTailSamples() + 64));
        double difference = 0.0, energy = 0.0;
        for (std::size_t i = 0; i < out[0].size(); ++i)
        {
            difference += std::abs(out[0][i] - out[1][i]);
            energy += std::abs(out[0][i]);
        }
        if (width == 0.0f)
            EXPECT_LT(difference, 1e-5 * energy);
        else
            EXPECT_GT(difference, 0.02 * energy); // 0.5 scales the pair about 5 % apart
    }
}

TEST(SampledReverb, SettingsChangeRebuildsInTheBackgroundWithoutLosingABlock)
{
    ReverbFixture f(ChannelSetType::Stereo, 2);
    const auto& ids = SampledReverb::Ids();
    f.Set(ids.dry, 0.0f);
    f.Set(ids.wet, 1.0f);
    f.reverb->SetImpulse(MakeRoom(2, 1.0f));
    f.reverb->WaitForRebuild();
    const std::uint32_t before = f.reverb->GetTailSamples();

    // Constant input: a block passed through unprocessed would come out equal to it.
    const std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.5f));
    std::size_t allocations = 0;
    int unprocessed = 0;
    const auto playBlock = [&] {
        f.Block(in, 0, 256, &allocations);
        if (std::equal(in[0].begin(), in[0].end(), f.buffers[0].begin()))
            ++unprocessed;
    };
    for (int i = 0; i < 20; ++i)
        playBlock();
    f.Set(ids.time, 0.5f);
    const auto* oldEngine = f.reverb->GetRenderer().GetRunningEngine();
    int blocks = 0;
    for (; blocks < 2000 && f.reverb->GetRenderer().GetRunningEngine() == oldEngine; ++blocks)
    {
        playBlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; ++i)
        playBlock();
    EXPECT_LT(blocks, 2000) << "the new engine never arrived";
    EXPECT_LT(f.reverb->GetTailSamples(), before);
    EXPECT_EQ(unprocessed, 0);
    EXPECT_EQ(allocations, 0u);
    for (float v : f.buffers[0])
        ASSERT_TRUE(std::isfinite(v));
}

// An offline render (the render context waits for data) hears a change from the block after its
// request, however slow the update thread: two offline renders of one session are the same. In
// real time the block never waits: the old engine plays on until the new one is handed over (the
// rebuild of an 8-second impulse takes far longer than the block that follows the request).
TEST(SampledReverb, AnOfflineBlockWaitsForTheRebuildRequestedBeforeItARealTimeOneDoesNot)
{
    ReverbFixture f(ChannelSetType::Stereo, 2);
    const auto& ids = SampledReverb::Ids();
    f.Set(ids.dry, 0.0f);
    f.Set(ids.wet, 1.0f);
    f.reverb->SetImpulse(MakeRoom(2, 8.0f));
    f.reverb->WaitForRebuild();
    f.Block(Delta(2, 64), 0, 64);
    const auto* engine = f.reverb->GetRenderer().GetRunningEngine();
    // A new Time and the block after it: in real time the old engine plays on (the new one is
    // taken once built), offline the block plays the new one.
    const auto realTimeBlockPlaysOn = [&](float time, const char* fault) {
        f.Set(ids.time, time);
        f.Block(Delta(2, 64), 0, 64);
        EXPECT_EQ(f.reverb->GetRenderer().GetRunningEngine(), engine) << fault;
        f.reverb->WaitForRebuild();
        f.Block(Delta(2, 64), 0, 64);
        engine = f.reverb->GetRenderer().GetRunningEngine();
    };
    const auto offlineBlockWaits = [&](float time, const char* fault) {
        f.Set(ids.time, time);
        f.Block(Delta(2, 64), 0, 64);
        EXPECT_NE(f.reverb->GetRenderer().GetRunningEngine(), engine) << fault;
        engine = f.reverb->GetRenderer().GetRunningEngine();
    };

    realTimeBlockPlaysOn(0.5f, "a real-time block waited for the rebuild");
    f.context.SetWaitForData(true);
    for (const float time : { 0.8f, 0.3f })
        offlineBlockWaits(time, "an offline block played the old engine");

    // The flag is the musical context's offline field: the host's record of each block sets it.
    MusicalContext host;
    f.context.SetMusicalContext(host);
    realTimeBlockPlaysOn(0.6f, "a real-time record left the wait on");
    host.offline = true;
    f.context.SetMusicalContext(host);
    offlineBlockWaits(0.4f, "an offline record did not make the block wait");
}

TEST(SampledReverb, RebuildRequests)
{
    ReverbFixture f(ChannelSetType::Stereo, 2);
    f.reverb->SetImpulse(MakeRoom(2, 0.2f));
    f.reverb->WaitForRebuild();
    const auto& ids = SampledReverb::Ids();
    const auto* engine = f.reverb->GetRenderer().GetRunningEngine();
    const auto blockAndWait = [&] {
        f.Block(Delta(2, 64), 0, 64); // takes a published engine
        f.reverb->WaitForRebuild();
        f.Block(Delta(2, 64), 0, 64);
        const bool changed = f.reverb->GetRenderer().GetRunningEngine() != engine;
        engine = f.reverb->GetRenderer().GetRunningEngine();
        return changed;
    };
    blockAndWait();
    // Equal int and bool values change nothing; Time rebuilds even at the same value; Dry never.
    f.reverb->SetMinPartition(f.reverb->GetMinPartition());
    f.reverb->SetUseThread(f.reverb->GetUseThread());
    EXPECT_FALSE(blockAndWait());
    f.Set(ids.dry, 0.3f);
    EXPECT_FALSE(blockAndWait());
    f.Set(ids.time, f.reverb->GetFloatParameter(ids.time));
    EXPECT_TRUE(blockAndWait());
    f.reverb->SetMinPartition(8);
    EXPECT_TRUE(blockAndWait());
}

std::vector<std::vector<float>> Noise(std::uint32_t channels, std::size_t frames, std::uint32_t seed)
{
    std::vector<std::vector<float>> in(channels, std::vector<float>(frames));
    for (auto& ch : in)
        for (float& x : ch)
        {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(seed >> 8) / static_cast<float>(1u << 23) - 1.0f;
        }
    return in;
}

TEST(SampledReverb, MutedWetPartRunsNoConvolutionAndComesBackClean)
{
    for (float dry : { 0.0f, 1.0f })
    {
        SCOPED_TRACE(dry);
        ReverbFixture f(ChannelSetType::Stereo, 2);
        const auto& ids = SampledReverb::Ids();
        f.Set(ids.dry, dry);
        f.Set(ids.wet, 1.0f);
        f.Set(ids.preDelay, 0.0f); // the wet part starts at the first frame, where a click would show
        const auto raw = MakeRoom(2, 0.2f);
        f.reverb->SetImpulse(raw);
        f.reverb->WaitForRebuild();
        const auto& renderer = f.reverb->GetRenderer();
        auto expected = Prepared(raw, *f.reverb);
        const std::size_t tail = f.reverb->GetTailSamples();

        // A loud tail under way, then Wet 0 while the input keeps sounding: the output is the
        // dry part alone and the engine never runs.
        (void) f.Render(Noise(2, 3000, 1));
        const std::uint64_t beforeMute = renderer.GetConvolvedCalls();
        EXPECT_GT(beforeMute, 0u);
        f.Set(ids.wet, 0.0f);
        const auto loud = Noise(2, tail + 3000, 2);
        const auto muted = f.Render(loud);
        EXPECT_EQ(renderer.GetConvolvedCalls(), beforeMute);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < muted[c].size(); ++i)
                ASSERT_EQ(muted[c][i], loud[c][i] * dry) << "channel " << c << " frame " << i;

        // Wet back up with a delta: exactly the impulse's response, with nothing left of the
        // noise heard while muted (which would start the wet part with a jump).
        f.Set(ids.wet, 1.0f);
        auto delta = Delta(2, tail + 2000, 0x1);
        const auto back = f.Render(delta);
        EXPECT_GT(renderer.GetConvolvedCalls(), beforeMute);
        for (const auto& ch : back)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
        expected[0][0] += dry; // the dry delta
        ExpectEqualSignals(back[0], expected[0], 1.0f);
        ExpectEqualSignals(back[1], expected[1], 0.25f); // the quarter cross-fed from the left
    }
}

TEST(SampledReverb, SilentInputIdlesTheEngineOnceItsTailIsDone)
{
    ReverbFixture f(ChannelSetType::Stereo, 2);
    const auto& ids = SampledReverb::Ids();
    f.Set(ids.dry, 0.0f);
    f.Set(ids.wet, 1.0f);
    const auto raw = MakeRoom(2, 0.2f);
    f.reverb->SetImpulse(raw);
    f.reverb->WaitForRebuild();
    const auto& renderer = f.reverb->GetRenderer();
    const auto expected = Prepared(raw, *f.reverb);
    const std::size_t tail = f.reverb->GetTailSamples();

    (void) f.Render(Noise(2, 2000, 3));
    ASSERT_NE(renderer.GetRunningEngine(), nullptr);
    // Silence for the tail and whatever the engine may still hold in its rings.
    const std::size_t settle = tail + 4 * std::size_t { renderer.GetRunningEngine()->GetRingLength() } + 1000;
    const auto silence = Delta(2, settle, 0);
    const auto fading = f.Render(silence);
    EXPECT_GT(Peak(std::vector<float>(fading[0].begin(), fading[0].begin() + 1000)), 0.0f);
    EXPECT_EQ(Peak(std::vector<float>(fading[0].end() - 1000, fading[0].end())), 0.0f);

    const std::uint64_t idle = renderer.GetConvolvedCalls();
    const auto quiet = f.Render(silence);
    EXPECT_EQ(renderer.GetConvolvedCalls(), idle);
    EXPECT_EQ(Peak(quiet[0]), 0.0f);
    EXPECT_EQ(Peak(quiet[1]), 0.0f);

    // Sound again: the engine wakes with nothing left of the noise.
    const auto back = f.Render(Delta(2, tail + 100, 0x3));
    EXPECT_GT(renderer.GetConvolvedCalls(), idle);
    std::vector<float> both = expected[0];
    for (std::size_t i = 0; i < both.size(); ++i)
        both[i] += 0.25f * expected[0][i]; // the right's delta cross-fed into the left
    ExpectEqualSignals(back[0], both, 1.0f);
}

TEST(SampledReverb, ThreadPartitionChoice)
{
    struct Case
    {
        std::uint32_t block, min, max, thread;
        bool automatic;
        std::uint32_t expected;
    };
    const Case cases[] = {
        { 512, 7, 15, 11, true, 11 },  { 4096, 7, 15, 11, true, 12 }, { 8192, 7, 15, 11, true, 12 },
        { 8192, 7, 11, 11, true, 11 }, { 512, 10, 15, 8, false, 10 }, { 512, 7, 11, 12, false, 11 },
    };
    for (const auto& c : cases)
    {
        SampledReverbBuildSettings s;
        s.blockSize = c.block;
        s.minPartition = c.min;
        s.maxPartition = c.max;
        s.threadPartition = c.thread;
        s.autoThreadSize = c.automatic;
        EXPECT_EQ(ChooseThreadPartition(s), c.expected) << c.block << " " << c.min << " " << c.max << " " << c.thread;
    }
}

} // namespace qel::sampled_reverb_tests
