#pragma once

// Sample files written for the sample player's tests, and a fixture that mounts the native file
// system and removes the files afterwards.

#include "OscillatorBaseTestSupport.h"

#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/sample/SamplePlayerState.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "foundation/DefaultOutputStream.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace qel::test
{

class SamplePlayerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VFSHolder::GetInstance().MountNativeRoot();
        InstallSampleReaderHooks();
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel-player-" + juce::Uuid().toString());
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    /** Writes a 16-bit (or float) WAV whose frame k, channel c holds value(k, c), with the loop of
        options in its "smpl" chunk when it has one the format can express. */
    Path WriteWav(const char* name, std::uint32_t frames, std::uint32_t channels, float rate,
                  const std::function<float(std::uint32_t, std::uint32_t)>& value, const PlaybackOptions& options = {},
                  bool floatData = false) const
    {
        SampleProperties properties;
        properties.SetChannelCount(channels);
        properties.SetFrameCount(frames);
        properties.SetBitsPerSample(floatData ? 32 : 16);
        properties.SetFloatingPoint(floatData);
        properties.SetSampleRate(rate);
        properties.SetPlaybackOptions(options);
        std::vector<float> values(static_cast<std::size_t>(frames) * channels);
        for (std::uint32_t k = 0; k < frames; ++k)
            for (std::uint32_t c = 0; c < channels; ++c)
                values[static_cast<std::size_t>(k) * channels + c] = value(k, c);

        juce::MemoryOutputStream memory;
        {
            DefaultOutputStream out(&memory, false);
            auto writer =
                SampleWriter::Create(&out, SampleWriter::wavFormat, SampleWriter::Options::WithPlaybackData());
            EXPECT_TRUE(writer->WriteHeader(properties));
            EXPECT_TRUE(writer->WriteFrames(values.data(), values.size(), 0));
            EXPECT_TRUE(writer->Finish());
        }
        const juce::File file = folder.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(memory.getData(), memory.getDataSize()));
        return PathOf(name);
    }

    /** Appends a "smpl" chunk with one loop [start, end] (inclusive end, as the format stores
        it) to a WAV written without one: loops no writer would produce. */
    void AppendSmplLoop(const char* name, std::uint32_t type, std::uint32_t start, std::uint32_t inclusiveEnd) const
    {
        const juce::File file = folder.getChildFile(name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        std::vector<std::uint32_t> words(9 + 6, 0);
        words[7] = 1; // one loop
        words[9 + 1] = type;
        words[9 + 2] = start;
        words[9 + 3] = inclusiveEnd;
        juce::MemoryOutputStream out;
        out.write(bytes.getData(), bytes.getSize());
        out.write("smpl", 4);
        out.writeInt(static_cast<int>(words.size() * 4));
        for (const std::uint32_t w : words)
            out.writeInt(static_cast<int>(w));
        juce::MemoryBlock result = out.getMemoryBlock();
        const auto riffSize = static_cast<std::uint32_t>(result.getSize() - 8);
        std::memcpy(static_cast<char*>(result.getData()) + 4, &riffSize, 4);
        ASSERT_TRUE(file.replaceWithData(result.getData(), result.getSize()));
    }

    [[nodiscard]] Path PathOf(const char* name) const
    {
        return Path(String(folder.getChildFile(name).getFullPathName()));
    }

    juce::File folder;
};

/** 16-bit value k of a ramp that stays exact: (k mod 4096) x 8 / 32768. */
inline float RampValue(std::uint32_t frame, std::uint32_t channel)
{
    const auto v = static_cast<float>(static_cast<int>(frame % 4096u) * 8);
    return (channel == 0 ? v : -v) / 32768.0f;
}

/** The voice state of the harness's voice as the sample player's. */
inline SamplePlayerState& PlayerState(const VoiceHarness& harness)
{
    return *static_cast<SamplePlayerState*>(harness.GetVoiceState());
}

/** Renders blocks of blockSize and appends channel c of each to the result, up to frames. */
inline std::vector<float> RenderChannel(VoiceHarness& harness, std::uint32_t frames, std::uint32_t blockSize,
                                        std::uint32_t channel = 0)
{
    std::vector<float> out;
    while (out.size() < frames)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blockSize, frames - out.size()));
        harness.Render(n);
        out.insert(out.end(), harness.Channel(channel).begin(), harness.Channel(channel).begin() + n);
    }
    return out;
}

} // namespace qel::test
