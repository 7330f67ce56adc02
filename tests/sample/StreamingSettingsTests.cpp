// The streaming preferences: the read-ahead and preload tables, their block counts and the cache
// budget, as given and as read from the preferences store.

#include "engine/sample/StreamingSettings.h"
#include "foundation/Preferences.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace
{
using qel::StreamingSettings;

TEST(StreamingSettings, DefaultsReadHalfASecondAheadPreloadAnEighthAndBudgetSixtyFourMegabytes)
{
    const StreamingSettings settings;
    EXPECT_EQ(settings.GetPreset(), 1);
    EXPECT_EQ(settings.GetReadAheadSeconds(), 0.5);
    EXPECT_EQ(settings.GetPreloadSeconds(), 0.125);
    EXPECT_EQ(settings.GetCacheSizeMB(), 64.0f);
    EXPECT_EQ(settings.GetCacheSizeBytes(), std::size_t { 64 } * 1024 * 1024);
}

TEST(StreamingSettings, PresetsPickFromTheTableAndClamp)
{
    const struct
    {
        std::int32_t preset;
        double readAhead;
        double preload;
    } cases[] = { { -5, 0.25, 0.0625 }, { 0, 0.25, 0.0625 }, { 1, 0.5, 0.125 }, { 2, 1.0, 0.25 },
                  { 3, 2.0, 0.5 },      { 4, 2.0, 0.5 },     { 1000, 2.0, 0.5 } };
    for (const auto& c : cases)
    {
        const StreamingSettings settings(c.preset, 100.0f);
        EXPECT_EQ(settings.GetReadAheadSeconds(), c.readAhead) << "preset " << c.preset;
        EXPECT_EQ(settings.GetPreloadSeconds(), c.preload) << "preset " << c.preset;
    }
}

TEST(StreamingSettings, CacheSizeFallsBackOrClamps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float given;
        float expected;
    } cases[] = { { nan, 64.0f }, { inf, 64.0f }, { -3.0f, 64.0f }, { 0.0f, 64.0f }, { 1.0f, 64.0f },
                  { 300.5f, 300.5f }, { 1.0e9f, 65536.0f } };
    for (const auto& c : cases)
        EXPECT_EQ(StreamingSettings(1, c.given).GetCacheSizeMB(), c.expected) << "given " << c.given;
}

TEST(StreamingSettings, BlockCountsCoverTheirTimesAndAreAtLeastTwo)
{
    const struct
    {
        std::int32_t preset;
        double rate;
        std::uint64_t blockFrames;
        std::uint64_t readAhead;
        std::uint64_t preload;
    } cases[] = {
        { 1, 48000.0, 2048, 12, 3 },      // 24,000 frames: 11.7 blocks; 6,000: 2.9
        { 3, 44100.0, 2048, 44, 11 },     // 88,200 frames: 43.07 blocks; 22,050: 10.8
        { 2, 44100.0, 44100, 2, 2 },      // exactly one block, and a quarter: both raised to the minimum
        { 3, 8192.0, 2048, 8, 2 },        // exactly 8 and 2 blocks: no rounding up
        { 0, 8000.0, 2048, 2, 2 },        // under one block
        { 1, 48000.0, 65536, 2, 2 },      // the pluck oscillator's large blocks
        { 0, 192000.0, 2048, 24, 6 },     // 48,000 frames: 23.4 blocks; 12,000: 5.9
        { 1, 0.0, 2048, 11, 3 },          // no rate: 44,100 Hz assumed
        { 1, 48000.0, 0, 24000, 6000 },   // no block size: one frame per block
    };
    for (const auto& c : cases)
    {
        const StreamingSettings settings(c.preset, 100.0f);
        EXPECT_EQ(settings.GetReadAheadBlocks(c.rate, c.blockFrames), c.readAhead)
            << c.preset << " " << c.rate << " " << c.blockFrames;
        EXPECT_EQ(settings.GetPreloadBlocks(c.rate, c.blockFrames), c.preload)
            << c.preset << " " << c.rate << " " << c.blockFrames;
    }
}

// Points XDG_CONFIG_HOME at a fresh folder holding one preferences file.
class StreamingPreferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-streaming-" + juce::Uuid().toString());
        ASSERT_TRUE(root.createDirectory());
        if (const char* value = std::getenv("XDG_CONFIG_HOME"))
            saved = value;
        ::setenv("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (saved)
            ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        root.deleteRecursively();
    }

    void Write(const juce::String& values)
    {
        const juce::File file = store.GetFile();
        ASSERT_TRUE(file.getParentDirectory().createDirectory());
        ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Preferences>\n" + values
                                         + "</Preferences>\n"));
    }

    juce::File root;
    std::optional<std::string> saved;
    qel::Preferences store { "com.example.Streaming" };
};

TEST_F(StreamingPreferences, ReadsPresetAndCacheSize)
{
    // 00 00 C8 42 is 100.0 as a little-endian float.
    Write("<integer key=\"Streaming.preset\">3</integer>\n<data key=\"Streaming.cacheSize\">0000C842</data>\n");
    const StreamingSettings settings = StreamingSettings::FromPreferences(&store);
    EXPECT_EQ(settings.GetPreset(), 3);
    EXPECT_EQ(settings.GetCacheSizeMB(), 100.0f);
}

TEST_F(StreamingPreferences, MissingOrOutOfRangeValuesGiveDefaultsAndClamps)
{
    EXPECT_EQ(StreamingSettings::FromPreferences(&store), StreamingSettings());
    EXPECT_EQ(StreamingSettings::FromPreferences(nullptr), StreamingSettings());

    Write("<integer key=\"Streaming.preset\">9</integer>\n");
    EXPECT_EQ(StreamingSettings::FromPreferences(&store).GetPreset(), 3);
    EXPECT_EQ(StreamingSettings::FromPreferences(&store).GetCacheSizeMB(), StreamingSettings::defaultCacheSizeMB);
}

} // namespace
