// Loading the sampled reverb's impulse from a file, the error of a file that cannot be read, and
// the rebuild that an edit of the impulse's sample brings.

#include "EffectTestKit.h"

#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulseWavFile.h"
#include "effects/delay-reverb/SampledReverb.h"

#include "dsp/ResampleSignal.h"

#include "engine/element/Error.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleRef.h"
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
#include <type_traits>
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

// A file of more channels than the reverb convolves (246 at 47,921 Hz, 2 KB): only the channels
// it can use are kept, which it says once, and the converter's kernel is built at most once for
// them. It then renders as the same file cut to those channels.
TEST(SampledReverbLoad, AnImpulseOfManyChannelsKeepsThoseTheReverbConvolves)
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "sampled_reverb_channels_test";
    std::filesystem::create_directories(folder);
    constexpr std::uint32_t oddRate = 47921;
    std::vector<std::vector<float>> channels(246, std::vector<float>(4, 0.0f));
    for (std::size_t c = 0; c < channels.size(); ++c)
        channels[c][c % 4] = 0.25f + 0.002f * static_cast<float>(c);
    const auto wide = folder / "Wide.wav";
    ASSERT_FALSE(WriteImpulseWav(wide.string(), channels, oddRate).empty());
    channels.resize(SampledReverbRenderer::kMaxChannels);
    const auto cut = folder / "Cut.wav";
    ASSERT_FALSE(WriteImpulseWav(cut.string(), channels, oddRate).empty());

    auto reverb = std::make_shared<ObservedReverb>();
    effect_test::EffectRig rig(reverb, 48000.0f, 2, 256);
    reverb->WaitForRebuild();
    const auto builds = SignalResampler::GetKernelBuildCount();
    reverb->LoadImpulse(Path(String(wide.string().c_str())));
    reverb->WaitForRebuild();
    EXPECT_LE(SignalResampler::GetKernelBuildCount() - builds, 1u);
    ASSERT_EQ(reverb->errors.size(), 1u);
    EXPECT_EQ(reverb->errors[0]->GetTitle(), String("Too Many Channels"));
    EXPECT_EQ(reverb->errors[0]->GetMessage(),
              String(("SampledReverb convolves up to 12 channels of an impulse: '" + wide.string() +
                      "' has 246, the first 12 are kept").c_str()));

    auto reference = std::make_shared<ObservedReverb>();
    effect_test::EffectRig referenceRig(reference, 48000.0f, 2, 256);
    reference->LoadImpulse(Path(String(cut.string().c_str())));
    reference->WaitForRebuild();
    EXPECT_TRUE(reference->errors.empty());
    ASSERT_GT(reverb->GetTailSamples(), 0u);
    EXPECT_EQ(reverb->GetTailSamples(), reference->GetTailSamples());
    const auto noise = effect_test::WhiteNoise(256 * 8, 3);
    const auto heard = rig.RenderAll(noise);
    const auto expected = referenceRig.RenderAll(noise);
    EXPECT_EQ(heard, expected);
    reverb.reset();
    reference.reset();
    std::filesystem::remove_all(folder);
}

// The reverb holds the impulse's sample and hears its edits: after an edit made in place through
// the sample (every frame silenced but the first), it renders what a reverb freshly loaded from the
// edited sample renders, and its tail is that of the new impulse.
TEST(SampledReverbLoad, AnEditOfTheImpulseSampleRebuildsTheReverb)
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "sampled_reverb_edit_test";
    std::filesystem::create_directories(folder);
    GeneratedImpulseSettings g;
    g.lengthSeconds = 0.25f;
    g.decaySeconds = 0.1f;
    const auto file = folder / "Room.wav";
    ASSERT_FALSE(WriteImpulseWav(file.string(), GenerateDecayingNoiseImpulse(g), 48000).empty());
    const Path path(String(file.string().c_str()));

    auto edited = std::make_shared<ObservedReverb>();
    effect_test::EffectRig rig(edited, 48000.0f, 2, 256);
    edited->LoadImpulse(path);
    edited->WaitForRebuild();
    ASSERT_TRUE(edited->errors.empty());
    const std::uint32_t tailBefore = edited->GetTailSamples();
    ASSERT_GT(tailBefore, 2400u);

    SampleRef* reference = SampleRef::Get(path, SampleRef::memoryMode);
    ASSERT_TRUE(reference->IsLoaded());
    MemorySample* memory = reference->GetMemorySample();
    ASSERT_NE(memory, nullptr);
    const std::uint32_t channels = reference->GetProperties().GetChannelCount();
    const std::uint32_t frames = reference->GetProperties().GetFrameCount();
    auto keepOnlyTheFirstFrame = [&](auto* data) {
        std::fill(data + channels, data + std::size_t(channels) * frames, std::remove_reference_t<decltype(*data)> {});
    };
    if (memory->HoldsInt16())
        keepOnlyTheFirstFrame(static_cast<std::int16_t*>(memory->GetFirstFrame()));
    else
        keepOnlyTheFirstFrame(static_cast<float*>(memory->GetFirstFrame()));
    Sample::SampleModification edit;
    edit.frameCount = frames;
    edit.newFrameCount = frames;
    reference->NotifyModified(edit);

    // Loaded after the edit: the registry hands it the edited data.
    auto fresh = std::make_shared<ObservedReverb>();
    effect_test::EffectRig freshRig(fresh, 48000.0f, 2, 256);
    fresh->LoadImpulse(path);
    fresh->WaitForRebuild();
    SampleRef::Release(reference, SampleRef::memoryMode);
    ASSERT_LT(fresh->GetTailSamples(), tailBefore);
    EXPECT_EQ(edited->GetTailSamples(), fresh->GetTailSamples());

    edited->ResetConvolution();
    const auto noise = effect_test::WhiteNoise(256 * 16, 7);
    const auto heard = rig.RenderAll(noise);
    const auto expected = freshRig.RenderAll(noise);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < noise.size(); ++i)
            ASSERT_NEAR(heard[c][i], expected[c][i], 1e-5f) << "channel " << c << ", frame " << i;
    edited.reset();
    fresh.reset();
    std::filesystem::remove_all(folder);
}

} // namespace qel::sampled_reverb_load_tests
