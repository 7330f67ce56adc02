// The multi-voice chorus: the pitch of one voice dips by Depth cents, the voice phase layouts,
// the started flag deciding between a jump and a glide, a negative Depth that returns, the tail,
// the dry and trim paths.

#include "EffectTestKit.h"

#include "effects/modulation/WhiteChorus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace qel::white_chorus_tests
{

using namespace effect_test;

WhiteChorusState& Shared(WhiteChorus& e)
{
    return *static_cast<WhiteChorusState*>(e.GetSharedState());
}

double Hertz(const LFOHelper& lfo, float rate)
{
    return lfo.GetPhaseIncrement() * static_cast<double>(rate) / 4294967296.0;
}

/** Two voices only (no feedback, no low band, no dry): the wet echoes of sparse clicks. */
std::shared_ptr<WhiteChorus> TwoVoices(float depth)
{
    auto e = std::make_shared<WhiteChorus>();
    const auto& ids = WhiteChorus::GetIds();
    e->SetFloatParameter(ids.speed, 1.0f);
    e->SetFloatParameter(ids.depth, depth);
    e->SetFloatParameter(ids.edge, -1.0f);
    e->SetFloatParameter(ids.lowGain, 0.0f);
    e->SetIntParameter(ids.numVoices, 2);
    return e;
}

TEST(WhiteChorus, PitchOfAVoiceDipsByDepthCents)
{
    // A click every 400 frames comes back once per voice; the interpolated read puts the
    // echo's centroid at the voice's delay. The delay's steepest rise per input frame, s, is a
    // playback rate of 1 / (1 + s): a dip of 1200 log2(1 + s) cents.
    constexpr std::uint32_t period = 400;
    for (const float rate : {32000.0f, 44100.0f})
        for (const float depth : {10.0f, 40.0f})
        {
            SCOPED_TRACE(RateName(rate) + " depth " + std::to_string(depth));
            EffectRig rig(TwoVoices(depth), rate, 1);
            const auto clicks = static_cast<std::uint32_t>(rate * 1.2f) / period;
            std::vector<float> input(static_cast<std::size_t>(clicks) * period, 0.0f);
            for (std::uint32_t k = 0; k < clicks; ++k)
                input[static_cast<std::size_t>(k) * period] = 1.0f;
            const auto out = rig.RenderMono(input);
            std::vector<std::vector<double>> delays(clicks); // the two voices, earlier first
            for (std::uint32_t k = 0; k < clicks; ++k)
            {
                std::vector<std::pair<std::uint32_t, std::uint32_t>> clusters;
                for (std::uint32_t i = 2; i < period - 2; ++i)
                    if (out[k * period + i] > 0.05f)
                    {
                        if (!clusters.empty() && i <= clusters.back().second + 1)
                            clusters.back().second = i;
                        else
                            clusters.push_back({i, i});
                    }
                if (clusters.size() != 2 || clusters[1].first - clusters[0].second < 6)
                    continue; // the voices cross here
                for (const auto& [first, last] : clusters)
                {
                    double weight = 0.0, moment = 0.0;
                    for (std::uint32_t i = first - 2; i <= last + 2; ++i)
                    {
                        weight += out[k * period + i];
                        moment += out[k * period + i] * static_cast<double>(i);
                    }
                    delays[k].push_back(moment / weight);
                }
            }
            double steepest = 0.0;
            for (std::uint32_t k = 0; k + 1 < clicks; ++k)
                if (delays[k].size() == 2 && delays[k + 1].size() == 2)
                    for (int v = 0; v < 2; ++v)
                        steepest = std::max(steepest, (delays[k + 1][v] - delays[k][v]) / period);
            const double cents = 1200.0 * std::log2(1.0 + steepest);
            EXPECT_NEAR(cents, depth, 0.03 * depth);
        }
}

TEST(WhiteChorus, VoicePhasesFollowTheLayoutOfTheMode)
{
    struct Case
    {
        int mode;
        double phases[2][4];
    };
    const Case cases[] = {{0, {{0.0, 0.1892, 0.4142, 0.6818}, {0.0905, 0.2968, 0.5422, 0.8340}}},
                          {1, {{0.0, 0.0905, 0.1892, 0.2968}, {0.4142, 0.5422, 0.6818, 0.8340}}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        auto e = std::make_shared<WhiteChorus>();
        e->SetIntParameter(WhiteChorus::GetIds().mode, c.mode);
        EffectRig rig(e, 44100.0f, 2);
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(Shared(*e).lfos[ch][j].GetPhase() / 4294967296.0, c.phases[ch][j], 1e-4)
                    << "channel " << ch << " voice " << j;
    }
}

TEST(WhiteChorus, SpeedJumpsBeforeTheFirstBlockAndAfterResetAndGlidesOtherwise)
{
    constexpr float rate = 44100.0f;
    const auto& ids = WhiteChorus::GetIds();
    auto e = std::make_shared<WhiteChorus>();
    EffectRig rig(e, rate, 1);
    const std::uint32_t block[] = {32};
    e->SetFloatParameter(ids.speed, 1.0f);
    rig.Feed(std::vector<float>(32, 0.1f), block);
    EXPECT_NEAR(Hertz(Shared(*e).lfos[0][0], rate), 1.0, 1e-4) << "set before the first block";

    e->SetFloatParameter(ids.speed, 0.2f);
    rig.Feed(std::vector<float>(64, 0.1f), block);
    // The second block runs at the rate the first chunk glided to.
    const double expected = 1.0 + (0.2 - 1.0) * 32.0 / (0.3 * rate);
    EXPECT_NEAR(Hertz(Shared(*e).lfos[0][0], rate), expected, 1e-4);

    e->Reset();
    e->SetFloatParameter(ids.speed, 0.5f);
    rig.Feed(std::vector<float>(32, 0.1f), block);
    EXPECT_NEAR(Hertz(Shared(*e).lfos[0][0], rate), 0.5, 1e-4) << "set after a reset";
}

TEST(WhiteChorus, OutOfRangeDepthAndSpeedReturnWithFiniteOutput)
{
    // A negative depth makes the centre delay negative: the chunk length must stay at least 1.
    struct Case
    {
        float depth, speed;
    };
    for (const Case c : {Case{-5.0f, 0.2f}, Case{5.0f, 0.0f}, Case{-40.0f, -1.0f}, Case{1e6f, 1.0f}})
    {
        SCOPED_TRACE(std::to_string(c.depth) + " " + std::to_string(c.speed));
        auto e = std::make_shared<WhiteChorus>();
        e->SetFloatParameter(WhiteChorus::GetIds().depth, c.depth);
        e->SetFloatParameter(WhiteChorus::GetIds().speed, c.speed);
        std::packaged_task<std::vector<float>()> task(
            [e]
            {
                EffectRig rig(e, 32000.0f, 2);
                return rig.RenderMono(WhiteNoise(8192, 1, 0.5f));
            });
        auto run = task.get_future();
        std::thread worker(std::move(task));
        // A bounded wait only to report a hang instead of blocking the suite.
        if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            worker.detach();
            FAIL() << "processing did not return";
        }
        worker.join();
        for (const float v : run.get())
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(WhiteChorus, TailIsEndlessFromAnEdgeOfSixTenths)
{
    const std::pair<float, std::uint32_t> cases[] = {
        {0.0f, 4410u}, {0.59f, 4410u}, {-0.59f, 4410u}, {0.6f, 0xFFFFFFFFu}, {-0.6f, 0xFFFFFFFFu}, {1.0f, 0xFFFFFFFFu}};
    auto e = std::make_shared<WhiteChorus>();
    EffectRig rig(e, 44100.0f, 2);
    for (const auto& [edge, tail] : cases)
    {
        e->SetFloatParameter(WhiteChorus::GetIds().edge, edge);
        EXPECT_EQ(e->GetTailSamples(), tail) << edge;
    }
}

TEST(WhiteChorus, MixZeroIsTheDryInputAndTrimScalesTheOutput)
{
    const auto noise = WhiteNoise(4096, 1, 0.5f);
    const auto& ids = WhiteChorus::GetIds();
    {
        auto e = std::make_shared<WhiteChorus>();
        e->SetFloatParameter(ids.mix, 0.0f);
        EffectRig rig(e, 48000.0f, 2);
        EXPECT_EQ(rig.RenderMono(noise), noise);
    }
    auto full = std::make_shared<WhiteChorus>();
    auto trimmed = std::make_shared<WhiteChorus>();
    trimmed->SetFloatParameter(ids.trim, -12.0f);
    EffectRig a(full, 48000.0f, 2), b(trimmed, 48000.0f, 2);
    const auto x = a.RenderMono(noise);
    const auto y = b.RenderMono(noise);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], x[i] * 0.251189f, 1e-5f) << i;
}

} // namespace qel::white_chorus_tests
