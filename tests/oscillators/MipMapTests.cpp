#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WavetableTestSupport.h"
#include "dsp/FFT.h"
#include "engine/oscillators/synth/MipMap.h"
#include "engine/oscillators/synth/MipMapFactory.h"
#include "foundation/AsyncSignalChannel.h"

namespace qel::test
{
namespace
{

TEST(MipMap, BaseLengthAndLevelsFollowTheWaveLength)
{
    struct Case
    {
        std::uint32_t samples;
        std::uint32_t levels;
        std::size_t level0Values; // guard values included
    };
    const Case cases[] = {
        { 1500, 11, 16 * 2048 + 4 }, // stretched to 2048
        { 2048, 11, 16 * 2048 + 4 },
        { 3000, 12, 16 * 4096 + 4 },
        { 100, 11, 16 * 2048 + 4 },
    };
    for (const Case& c : cases)
    {
        MipMap m;
        const std::vector<float> wave = Ramp(c.samples, c.samples);
        m.AddWave(wave.data(), c.samples, false);
        m.AddGuardSamples();
        EXPECT_EQ(m.GetNumLevels(), c.levels) << c.samples;
        EXPECT_EQ(m.GetTable(0, 0).size(), c.level0Values) << c.samples;
        EXPECT_EQ(m.GetTable(c.levels - 1, 0).size(), 36u) << c.samples; // 32 samples + guards
    }
}

TEST(MipMap, GuardValuesWrapTheTableAndBaseFrequencyCountsThem)
{
    MipMap m;
    const std::vector<float> wave = Ramp(2048, 2048);
    m.AddWave(wave.data(), 2048, false);
    m.AddGuardSamples();
    EXPECT_DOUBLE_EQ(m.GetBaseFrequency(), 1.0 / 2044.0);
    const MipMap::Table& t = m.GetTable(3, 0);
    const std::size_t n = t.size() - 4;
    EXPECT_EQ(t[0], t[n]);
    EXPECT_EQ(t[n + 1], t[1]);
    EXPECT_EQ(t[n + 2], t[2]);
    EXPECT_EQ(t[n + 3], t[3]);
}

TEST(MipMap, EveryLevelOfASawKeepsItsOctaveAndNothingAbove)
{
    constexpr std::uint32_t c = 2048;
    const std::vector<float> saw = AdditiveSaw(c, c / 2 - 1);
    MipMap m;
    m.AddWave(saw.data(), c, false);
    m.AddGuardSamples();

    for (std::uint32_t level = 0; level < m.GetNumLevels(); ++level)
    {
        const MipMap::Table& stored = m.GetTable(level, 0);
        const std::uint32_t n = static_cast<std::uint32_t>(stored.size()) - 4;
        const std::vector<float> table(stored.begin() + 1, stored.begin() + 1 + n);
        FFT fft;
        fft.SetMode(n);
        std::vector<float> bins(n + 2);
        fft.Forward(table.data(), bins.data());
        const std::uint32_t kept = c >> (level + 1);
        double worstKept = 0.0;
        double loudestAbove = 0.0;
        for (std::uint32_t k = 1; k < n / 2; ++k)
        {
            const double amplitude = 2.0 * std::hypot(bins[2 * k], bins[2 * k + 1]) / n;
            if (k < kept)
                worstKept = std::max(worstKept, std::fabs(amplitude - 1.0 / k) * k);
            else
                loudestAbove = std::max(loudestAbove, amplitude);
        }
        EXPECT_LT(worstKept, 1e-3) << "level " << level;
        EXPECT_LT(loudestAbove, 1e-5) << "level " << level; // -100 dB
    }
}

class MipMapFactoryTest : public WavetableFolderTest
{
protected:
    MipMapFactory factory;
};

TEST_F(MipMapFactoryTest, SameKeySharesOneObjectAndUnknownKeysAreNotCached)
{
    const MipMapHandle a = factory.GetMipMap("sine");
    const MipMapHandle b = factory.GetMipMap("sine");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->GetNumLevels(), 12u);
    EXPECT_EQ(factory.GetMipMap("no such table"), nullptr);
    EXPECT_EQ(factory.GetCacheSize(), 1u);
}

TEST_F(MipMapFactoryTest, ReloadAfterTheLastReleaseIsCachedAgain)
{
    MipMapHandle first = factory.GetMipMap("sine");
    first.reset(); // queued for deletion, its entry expired
    const MipMapHandle second = factory.GetMipMap("sine");
    ASSERT_NE(second, nullptr);
    factory.DeletePending(); // the old one goes; the new entry stays
    EXPECT_EQ(factory.GetCacheSize(), 1u);
    EXPECT_EQ(factory.GetMipMap("sine").get(), second.get());
}

TEST_F(MipMapFactoryTest, ReleasesOnAnotherThreadOnlyQueueAndTheMessageThreadDeletes)
{
    std::vector<MipMapHandle> handles;
    for (int i = 0; i < 17; ++i)
    {
        const String path = Write("t" + std::to_string(i) + ".wav", MakeWav(1, Ramp(256, 256)));
        handles.push_back(factory.GetMipMap(path));
        ASSERT_NE(handles.back(), nullptr);
    }
    std::thread releaser([&handles] { handles.clear(); });
    releaser.join();
    EXPECT_EQ(factory.GetPendingCount(), 17);
    EXPECT_EQ(factory.GetCacheSize(), 17u); // nothing deleted yet

    factory.DeletePending();
    EXPECT_EQ(factory.GetPendingCount(), 0);
    EXPECT_EQ(factory.GetCacheSize(), 0u);
}

TEST_F(MipMapFactoryTest, AReleaseIsDeletedAtTheSignalChannelsNextDelivery)
{
    // The release posts no toolkit message (that takes the queue's lock, on the audio thread
    // too): it queues a signal record, and the channel's delivery on the message thread deletes.
    MipMapHandle handle = factory.GetMipMap("sine");
    ASSERT_NE(handle, nullptr);
    std::thread releaser([&handle] { handle.reset(); });
    releaser.join();
    EXPECT_EQ(factory.GetPendingCount(), 1);
    AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(factory.GetPendingCount(), 0);
    EXPECT_EQ(factory.GetCacheSize(), 0u);
}

} // namespace
} // namespace qel::test
