/*
 * Checks the octave-halved wavetables of MipMap and the handle cache of MipMapFactory. The MipMap
 * tests add waves, call Finish, then read back table sizes, memory use and the spectrum of the
 * stored levels. The factory tests follow a handle from lookup to release: dropping the last one
 * only queues the object, and DeletePending or a delivery by AsyncSignalChannel then deletes it.
 */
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
        std::uint32_t baseLength;
    };
    // The base length is the next power of two, but 2048 for the 100-sample wave too; the level
    // count is its base-2 logarithm, so 3000 samples give 4096 and 12 levels.
    const Case cases[] = {
        { 1500, 11, 2048 }, // stretched to 2048
        { 2048, 11, 2048 },
        { 3000, 12, 4096 },
        { 100, 11, 2048 },
    };
    for (const Case& c : cases)
    {
        MipMap m;
        const std::vector<float> wave = Ramp(c.samples, c.samples);
        m.AddWave(wave.data(), c.samples, false);
        // Passing true appends to the wave added before, so each level holds two tables.
        m.AddWave(wave.data(), c.samples, true);
        m.Finish();
        ASSERT_EQ(m.GetNumLevels(), c.levels) << c.samples;
        // Twice the rate of each level's band, halving per octave down to 4 values (DC).
        for (std::uint32_t level = 0; level < c.levels; ++level)
            EXPECT_EQ(m.GetTable(level, 1).size(), (2u * c.baseLength) >> level) << c.samples << " level " << level;
        // One wave's tables sum to 4 * baseLength - 4 values: for 2048, 4096 + 2048 + ... + 4 =
        // 8188. Two size_t per level come on top.
        EXPECT_EQ(m.GetMemoryUsage(), 2 * (4 * c.baseLength - 4) * sizeof(float) + c.levels * 2 * sizeof(std::size_t))
            << c.samples;
        EXPECT_DOUBLE_EQ(m.GetBaseFrequency(), 1.0 / (c.baseLength - 4.0)) << c.samples;
    }

    // A wave of another length appended to a table is made the first one's length.
    MipMap m;
    const std::vector<float> first = Ramp(2048, 2048);
    const std::vector<float> longer = Ramp(5000, 5000);
    m.AddWave(first.data(), 2048, false);
    m.AddWave(longer.data(), 5000, true);
    m.Finish();
    EXPECT_EQ(m.GetNumWaves(), 2u);
    // 4096 is twice the first wave's 2048; the 5000 samples did not raise it.
    EXPECT_EQ(m.GetTable(0, 1).size(), 4096u);
}

TEST(MipMap, EveryLevelOfASawKeepsItsOctaveAndNothingAbove)
{
    constexpr std::uint32_t c = 2048;
    const std::vector<float> saw = AdditiveSaw(c, c / 2 - 1);
    MipMap m;
    m.AddWave(saw.data(), c, false);
    m.Finish();

    for (std::uint32_t level = 0; level < m.GetNumLevels(); ++level)
    {
        const MipMap::TableView stored = m.GetTable(level, 0);
        const auto n = static_cast<std::uint32_t>(stored.size());
        const std::vector<float> table(stored.begin(), stored.end());
        FFT fft;
        fft.SetMode(n);
        std::vector<float> bins(n + 2);
        fft.Forward(table.data(), bins.data());
        // Half of the table's harmonics: level 0 has 4096 values and keeps harmonics 1 to 1023,
        // while level 10 has 4 values and keeps none, so its harmonic 1 must be silent.
        const std::uint32_t kept = c >> (level + 1);
        double worstKept = 0.0;
        double loudestAbove = 0.0;
        for (std::uint32_t k = 1; k < n / 2; ++k)
        {
            const double amplitude = 2.0 * std::hypot(bins[2 * k], bins[2 * k + 1]) / n;
            // The error is scaled by k to make it relative to the saw's 1/k amplitude; otherwise
            // high harmonics could vanish unnoticed.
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
    // Built anew for each test, and destroyed after the handles local to the test body.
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
    // Clearing the old entry by key alone would drop the live one too, and this lookup would load
    // a second object.
    EXPECT_EQ(factory.GetMipMap("sine").get(), second.get());
}

TEST_F(MipMapFactoryTest, ReleasesOnAnotherThreadOnlyQueueAndTheMessageThreadDeletes)
{
    std::vector<MipMapHandle> handles;
    for (int i = 0; i < 17; ++i)
    {
        // A file name of its own gives each handle a separate key, though the contents are equal.
        const String path = Write("t" + std::to_string(i) + ".wav", MakeWav(1, Ramp(256, 256)));
        handles.push_back(factory.GetMipMap(path));
        ASSERT_NE(handles.back(), nullptr);
    }
    std::thread releaser([&handles] { handles.clear(); });
    // The join must come before the counts are read, so that all 17 releases have happened.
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
    // Stands in for the message thread's delivery; DeletePending is not called directly here.
    AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(factory.GetPendingCount(), 0);
    EXPECT_EQ(factory.GetCacheSize(), 0u);
}

} // namespace
} // namespace qel::test
