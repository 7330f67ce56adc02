// Loading the sampled reverb's impulse from a file, and the error of a file that cannot be read.

#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulseWavFile.h"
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
    /** The update thread calls virtual members: it stops before this layer goes. */
    ~ObservedReverb() override { this->StopUpdates(); }
    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    std::vector<std::unique_ptr<Error>> errors;
};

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
    const auto stored = WriteImpulseWav(file.string(), GenerateDecayingNoiseImpulse(g), 48000);
    ASSERT_FALSE(stored.empty());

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
    // The file's frames, prepared with the element's defaults (length search on, 50 ms pre-delay).
    ImpulsePreparationSettings defaults;
    defaults.targetRate = 48000;
    defaults.channelPairs = { 0, 1 };
    defaults.optimiseLength = true;
    defaults.normalisePower = true;
    defaults.preDelayMs = 50.0f;
    const float* pointers[] = { stored[0].data(), stored[1].data() };
    std::vector<std::vector<float>> expected;
    PrepareImpulseResponse(2, 48000, static_cast<std::uint32_t>(stored[0].size()), pointers, expected, defaults);
    const std::uint32_t tail = reverb->GetTailSamples();
    EXPECT_EQ(tail, expected[0].size());
    EXPECT_GT(tail, 2400u);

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
