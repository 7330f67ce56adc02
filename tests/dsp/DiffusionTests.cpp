// Allpass diffusion: stage delays by rate and layout, flat magnitude (energy kept), tail lengths,
// and start-delay changes from another thread while the network runs.

#include "dsp/DiffusionChains.h"
#include "dsp/DiffusionNetwork.h"
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{

using Delays = std::array<std::uint32_t, 4>;

TEST(DiffusionChains, StageDelaysByRateAndChain)
{
    EXPECT_EQ(qel::DiffusionChains::StageDelays(44100.0f, 5.0f, 1, 0), (Delays { 221, 346, 544, 855 }));
    EXPECT_EQ(qel::DiffusionChains::StageDelays(48000.0f, 5.0f, 1, 0), (Delays { 240, 377, 592, 930 }));
    EXPECT_EQ(qel::DiffusionChains::StageDelays(44100.0f, 5.0f, 2, 0), (Delays { 221, 369, 544, 878 }));
    EXPECT_EQ(qel::DiffusionChains::StageDelays(44100.0f, 5.0f, 2, 1), (Delays { 244, 346, 567, 855 }));
    // Start delays beyond the rings' reach are clamped.
    EXPECT_EQ(qel::DiffusionChains::StageDelays(48000.0f, 500.0f, 1, 0),
              qel::DiffusionChains::StageDelays(48000.0f, qel::DiffusionChains::kMaxStartDelayMs, 1, 0));
}

TEST(DiffusionNetwork, KeepsEnergyAndHasAFlatMagnitude)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        qel::DiffusionNetwork net;
        net.Configure(512, 1, float(rate));
        // Energy of the impulse response (long enough for -100 dB) equals the impulse's.
        std::vector<float> h(1 << 17, 0.0f);
        h[0] = 1.0f;
        float* channel = h.data();
        for (std::size_t at = 0; at < h.size(); at += 512)
        {
            float* block = channel + at;
            net.Process(&block, 512);
        }
        double energy = 0.0;
        for (float v : h)
            energy += double(v) * v;
        EXPECT_NEAR(energy, 1.0, 1e-3) << rate;

        for (const double f : { 0.001, 0.013, 0.1, 0.31, 0.45 })
        {
            qel::DiffusionNetwork fresh;
            fresh.Configure(512, 1, float(rate));
            const auto gain = qel::test::MeasureResponse(
                [&](float* x, std::uint32_t n) { fresh.Process(&x, n); }, f, 1 << 16, 1 << 15);
            EXPECT_NEAR(std::abs(gain), 1.0, 0.01) << rate << " Hz, f = " << f;
        }
    }
}

TEST(DiffusionNetwork, SurroundSkipsCentreAndLfeAndGainZeroIsADelay)
{
    qel::DiffusionNetwork net;
    net.SetDiffusion(0.0f);
    net.Configure(256, 6, 44100.0f);
    std::vector<std::vector<float>> bus(6, std::vector<float>(4096, 0.0f));
    std::vector<float*> ptrs;
    for (auto& ch : bus)
    {
        ch[0] = 1.0f;
        ptrs.push_back(ch.data());
    }
    for (std::size_t at = 0; at < 4096; at += 256)
    {
        std::vector<float*> block;
        for (auto* p : ptrs)
            block.push_back(p + at);
        net.Process(block.data(), 256);
    }
    EXPECT_EQ(bus[2][0], 1.0f); // untouched
    EXPECT_EQ(bus[3][0], 1.0f);
    // Gain 0: each chain is a pure delay of the sum of its four stages (4 chains on 6 channels).
    for (const auto& [channel, chain] : { std::pair { 0, 0 }, std::pair { 1, 1 }, std::pair { 4, 2 }, std::pair { 5, 3 } })
    {
        std::uint32_t total = 0;
        for (auto d : qel::DiffusionChains::StageDelays(44100.0f, 5.0f, 4, std::uint32_t(chain)))
            total += d;
        EXPECT_EQ(bus[std::size_t(channel)][total], 1.0f) << channel;
        EXPECT_EQ(bus[std::size_t(channel)][0], 0.0f) << channel;
    }
}

TEST(DiffusionNetwork, TailSamplesForEveryGain)
{
    qel::DiffusionNetwork net;
    EXPECT_EQ(net.TailSamples(-100.0), -1.0); // not configured
    net.Configure(512, 2, 44100.0f);
    EXPECT_GT(net.TailSamples(-100.0), 0.0);
    const double positive = net.TailSamples(-100.0);
    net.SetDiffusion(-0.618f); // a negative gain rings as long as the positive one
    EXPECT_DOUBLE_EQ(net.TailSamples(-100.0), positive);
    net.SetDiffusion(0.0f); // nothing recirculates
    EXPECT_EQ(net.TailSamples(-100.0), 0.0);
    net.SetDiffusion(0.995f);
    EXPECT_EQ(net.TailSamples(-100.0), -1.0);
    EXPECT_EQ(qel::DiffusionStage::DecayTime(-100.0, 100, 0.995f), -1.0);
}

TEST(DiffusionNetwork, StartDelayChangesFromAnotherThreadNeverTouchFreedMemory)
{
    // The sanitizers watch the rings while a second thread keeps changing the start delay and
    // the gain; changes land at block starts only.
    qel::DiffusionNetwork net;
    net.Configure(128, 4, 96000.0f);
    std::atomic<bool> stop { false };
    std::thread setter([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
        {
            net.SetStartDelay(float(1 + i % 25));
            net.SetDiffusion(i % 2 == 0 ? 0.5f : -0.7f);
            if (i % 3 == 0)
                net.Rebuild();
            std::this_thread::yield();
        }
    });
    std::vector<std::vector<float>> bus(4, std::vector<float>(128));
    std::vector<float*> ptrs;
    for (auto& ch : bus)
        ptrs.push_back(ch.data());
    bool finite = true;
    for (int block = 0; block < 3000; ++block)
    {
        for (auto& ch : bus)
            for (std::size_t i = 0; i < ch.size(); ++i)
                ch[i] = float((block * 128 + int(i)) % 101) / 101.0f - 0.5f;
        net.Process(ptrs.data(), 128);
        for (auto& ch : bus)
            for (float v : ch)
                finite = finite && std::isfinite(v) && std::abs(v) < 10.0f;
    }
    stop.store(true);
    setter.join();
    EXPECT_TRUE(finite);
    EXPECT_LE(net.GetChains().GetStage(0, 3).GetLength(), net.GetChains().GetStage(0, 3).GetCapacity());
}

} // namespace
