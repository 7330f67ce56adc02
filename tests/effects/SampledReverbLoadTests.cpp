// Loading the sampled reverb's impulse from a file, and the error of a file that cannot be read.

#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/SampledReverb.h"

#include "engine/element/Error.h"
#include "engine/sample/SampleReaderHooks.h"
#include "plugin/bus/Bus.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace qel::sampled_reverb_load_tests
{

/** Keeps the errors reported to a parentless element. */
class ObservedReverb : public SampledReverb
{
public:
    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    std::vector<std::unique_ptr<Error>> errors;
};

void Put(std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/** A 16-bit PCM WAV file; returns the frames as the reader will give them back. */
std::vector<std::vector<float>> WriteWav(const std::filesystem::path& file, const std::vector<std::vector<float>>& frames,
                                         std::uint32_t rate)
{
    const auto channels = static_cast<std::uint32_t>(frames.size());
    const auto count = static_cast<std::uint32_t>(frames[0].size());
    const std::uint32_t dataBytes = count * channels * 2;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    Put(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, channels, 2);
    Put(out, rate, 4);
    Put(out, rate * channels * 2, 4);
    Put(out, channels * 2, 2);
    Put(out, 16, 2);
    out.write("data", 4);
    Put(out, dataBytes, 4);
    std::vector<std::vector<float>> stored(channels, std::vector<float>(count));
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const auto v = static_cast<std::int16_t>(std::lround(std::clamp(frames[c][i], -1.0f, 0.99996f) * 32768.0f));
            Put(out, static_cast<std::uint16_t>(v), 2);
            stored[c][i] = static_cast<float>(v) / 32768.0f;
        }
    return stored;
}

TEST(SampledReverbLoad, FileImpulseRunsAndAMissingFileKeepsIt)
{
    // What a program does at start-up: the sample readers and the device's file system.
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "sampled_reverb_load_test";
    std::filesystem::create_directories(folder);
    GeneratedImpulseSettings g;
    g.lengthSeconds = 0.25f;
    g.decaySeconds = 0.1f;
    const auto file = folder / "Room.wav";
    const auto stored = WriteWav(file, GenerateDecayingNoiseImpulse(g), 48000);

    auto reverb = std::make_shared<ObservedReverb>();
    std::vector<float> left(512), right(512);
    std::array<float*, 2> table { left.data(), right.data() };
    Bus bus(ChannelSetType::Stereo, 0, table.data());
    reverb->Prepare(512, 48000.0f);
    reverb->InitOutputBus(0, &bus);
    reverb->LoadImpulse(Path(String(file.string().c_str())));
    reverb->WaitForRebuild();
    EXPECT_TRUE(reverb->errors.empty());
    EXPECT_EQ(reverb->GetSamplePath(), String(file.string().c_str()));
    // 50 ms pre-delay ahead of the (possibly shortened) impulse.
    const std::uint32_t tail = reverb->GetTailSamples();
    EXPECT_GT(tail, 2400u);
    EXPECT_LE(tail, 2400u + stored[0].size());

    const std::string missing = (folder / "Missing.wav").string();
    reverb->LoadImpulse(Path(String(missing.c_str())));
    ASSERT_EQ(reverb->errors.size(), 1u);
    EXPECT_EQ(reverb->errors[0]->GetTitle(), String("Sample Not Found"));
    EXPECT_EQ(reverb->errors[0]->GetMessage(),
              String(("Unable to load the convolution reverb data from'" + missing + "'").c_str()));
    EXPECT_EQ(reverb->GetTailSamples(), tail) << "the previous impulse keeps running";

    // An empty path only stores the empty path.
    reverb->LoadImpulse(Path(String()));
    EXPECT_EQ(reverb->GetSamplePath(), String());
    EXPECT_EQ(reverb->errors.size(), 1u);
    EXPECT_EQ(reverb->GetTailSamples(), tail);
    std::filesystem::remove_all(folder);
}

} // namespace qel::sampled_reverb_load_tests
