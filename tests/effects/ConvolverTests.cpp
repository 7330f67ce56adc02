// The convolution effect: equality with direct convolution (mono impulse on stereo, true stereo),
// the engine a prepared length gets, rebuilds that never cost a block, files, texts and XML.

#include "EffectTestKit.h"

#include "effects/delay-reverb/Convolver.h"
#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulseWavFile.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Error.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleRef.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qel::convolver_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

constexpr float kRate = 48000.0f;

/** Keeps the errors reported to a parentless element. */
class ObservedConvolver : public Convolver
{
public:
    /** The update thread calls virtual members: it stops before this layer goes. */
    ~ObservedConvolver() override { this->StopUpdates(); }
    void ReportError(std::unique_ptr<Error> error) override { errors.push_back(std::move(error)); }
    std::vector<std::unique_ptr<Error>> errors;
};

RawImpulse NoiseImpulse(std::uint32_t channels, std::uint32_t frames, std::uint32_t seed)
{
    RawImpulse raw;
    raw.sampleRate = kRate;
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        auto ch = WhiteNoise(frames, seed + c, 0.5f);
        for (std::uint32_t i = 0; i < frames; ++i)
            ch[i] *= std::exp(-6.0f * static_cast<float>(i) / static_cast<float>(frames));
        raw.channels.push_back(std::move(ch));
    }
    return raw;
}

std::vector<double> Convolve(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += static_cast<double>(x[n - k]) * h[k];
    return y;
}

/** Pure convolution (Dry 0, Wet 1, no normalisation) of a stereo input. */
ChannelSignals RenderConvolved(RawImpulse impulse, const ChannelSignals& input, std::span<const std::uint32_t> pattern)
{
    auto convolver = std::make_shared<Convolver>();
    convolver->SetNormalizePower(false);
    EffectRig rig(convolver, kRate, 2);
    convolver->WaitForRebuild();
    convolver->SetImpulse(std::move(impulse));
    ChannelSignals io = input;
    rig.Render(io, pattern);
    return io;
}

TEST(Convolver, EqualsDirectConvolutionForMonoAndTrueStereoImpulses)
{
    const std::size_t frames = 3000;
    const ChannelSignals input { WhiteNoise(frames, 11), WhiteNoise(frames, 12) };
    const auto patterns = effect_test::BlockPatterns();
    struct Case
    {
        const char* name;
        std::uint32_t channels;
        bool trueStereo;
    };
    for (const Case& c : { Case { "mono", 1, false }, Case { "stereo", 2, false }, Case { "true stereo", 4, true } })
    {
        SCOPED_TRACE(c.name);
        RawImpulse impulse = NoiseImpulse(c.channels, 2500, 40);
        impulse.trueStereo = c.trueStereo;
        const auto& h = impulse.channels;
        // out_k = sum over m of in_m * h[k + 2m] for true stereo; else in_k * h[k mod channels].
        ChannelSignals expected(2, std::vector<float>(frames));
        for (std::uint32_t k = 0; k < 2; ++k)
        {
            std::vector<double> sum(frames, 0.0);
            for (std::uint32_t m = 0; m < 2; ++m)
            {
                if (! c.trueStereo && m != k)
                    continue;
                const auto part = Convolve(input[m], h[c.trueStereo ? k + 2 * m : k % c.channels]);
                for (std::size_t i = 0; i < frames; ++i)
                    sum[i] += part[i];
            }
            for (std::size_t i = 0; i < frames; ++i)
                expected[k][i] = static_cast<float>(sum[i]);
        }
        for (std::size_t p = 0; p < patterns.size(); p += 2)
        {
            const auto out = RenderConvolved(impulse, input, patterns[p]);
            for (std::uint32_t k = 0; k < 2; ++k)
                for (std::size_t i = 0; i < frames; ++i)
                    ASSERT_NEAR(out[k][i], expected[k][i], 1e-5) << "channel " << k << " frame " << i << " pattern " << p;
        }
    }
}

// A true-stereo impulse feeds every output from every input on a bus of any width up to the
// widest layout: out_k = sum over m of in_m * h[(k + C m) mod 4]; a plain impulse serves a 12-channel
// bus channel by channel. A wider bus passes unprocessed and says so once.
TEST(Convolver, EveryBusWidthUpToTheWidestLayoutConvolves)
{
    const std::size_t frames = 1500;
    struct Case
    {
        std::uint32_t bus;
        bool trueStereo;
    };
    for (const Case& c : { Case { 1, true }, Case { 3, true }, Case { 6, true }, Case { 12, true }, Case { 12, false } })
    {
        SCOPED_TRACE(testing::Message() << c.bus << " channels, true stereo " << c.trueStereo);
        RawImpulse impulse = NoiseImpulse(4, 400, 50);
        impulse.trueStereo = c.trueStereo;
        ChannelSignals input;
        for (std::uint32_t m = 0; m < c.bus; ++m)
            input.push_back(WhiteNoise(frames, 60 + m));
        auto convolver = std::make_shared<Convolver>();
        convolver->SetNormalizePower(false);
        EffectRig rig(convolver, kRate, c.bus, 256);
        convolver->WaitForRebuild();
        convolver->SetImpulse(impulse);
        ChannelSignals out = input;
        rig.Render(out);
        for (std::uint32_t k = 0; k < c.bus; ++k)
        {
            std::vector<double> sum(frames, 0.0);
            for (std::uint32_t m = 0; m < c.bus; ++m)
            {
                if (! c.trueStereo && m != k)
                    continue;
                const auto part = Convolve(input[m], impulse.channels[c.trueStereo ? (k + c.bus * m) % 4 : k % 4]);
                for (std::size_t i = 0; i < frames; ++i)
                    sum[i] += part[i];
            }
            for (std::size_t i = 0; i < frames; ++i)
                ASSERT_NEAR(out[k][i], sum[i], 1e-4) << "channel " << k << " frame " << i;
        }
    }

    auto convolver = std::make_shared<ObservedConvolver>();
    {
        EffectRig rig(convolver, kRate, 20, 256);
        convolver->WaitForRebuild();
        convolver->SetImpulse(NoiseImpulse(4, 400, 50));
        ChannelSignals io(20, WhiteNoise(1024, 70));
        const ChannelSignals dry = io;
        rig.Render(io);
        EXPECT_EQ(io, dry);
    }
    {
        EffectRig again(convolver, kRate, 20, 256); // the same width once more: no second report
    }
    ASSERT_EQ(convolver->errors.size(), 1u);
    EXPECT_EQ(convolver->errors[0]->GetTitle(), String("Too Many Channels"));
    EXPECT_EQ(convolver->errors[0]->GetMessage(),
              String("Convolver convolves buses of up to 12 channels: this bus of 20 channels passes unprocessed"));
}

TEST(Convolver, PreparedLengthChoosesTheEngine)
{
    struct Case
    {
        std::uint32_t length, block;
        bool partitioned;
        std::uint32_t head, thread;
    };
    for (const Case& c : { Case { 2047, 512, false, 6, 11 }, Case { 2048, 512, false, 7, 11 },
                           Case { 8191, 512, false, 7, 11 }, Case { 8192, 512, false, 8, 11 },
                           Case { 32767, 512, false, 8, 11 }, Case { 32768, 512, true, 8, 11 },
                           Case { 32768, 4095, true, 8, 11 }, Case { 32768, 4096, true, 8, 12 } })
    {
        const auto choice = ChooseConvolverEngine(c.length, c.block);
        EXPECT_EQ(choice.partitioned, c.partitioned) << c.length;
        if (! c.partitioned)
            EXPECT_EQ(choice.headLog2, c.head) << c.length;
        else
            EXPECT_EQ(choice.threadLog2, c.thread) << c.block;
    }
    // The built engines: the segmented one runs its 2^8 head then uniform blocks on the calling
    // thread, the partitioned one gives its larger partitions to workers.
    for (const std::uint32_t length : { 32767u, 32768u })
    {
        const auto build = BuildConvolver(NoiseImpulse(1, length, 3), 2, 48000, 512, true);
        ASSERT_NE(build.engine, nullptr);
        EXPECT_EQ(build.tailLength, length);
        EXPECT_TRUE(build.engine->HasHead());
        EXPECT_EQ(build.engine->GetFirstBlock(), 256u);
        EXPECT_EQ(build.engine->GetWorkerCount() > 0, length == 32768u) << build.engine->GetWorkerCount();
    }
}

TEST(Convolver, ImpulseAtAnotherRateIsResampledOnce)
{
    RawImpulse impulse = NoiseImpulse(2, 4410, 5);
    impulse.sampleRate = 44100.0;
    const auto build = BuildConvolver(impulse, 2, 48000, 512, true);
    EXPECT_EQ(build.tailLength, 4800u);
}

/** A delta three frames late at half level: the convolved output is 0.5 x[n - 3] raw and
    x[n - 3] power-normalised, never the unprocessed x[n]. */
TEST(Convolver, NormalizePowerToggleRebuildsOnceInTheBackgroundWithoutADropout)
{
    auto convolver = std::make_shared<Convolver>();
    convolver->SetNormalizePower(false);
    EffectRig rig(convolver, kRate, 2, 64);
    convolver->WaitForRebuild();
    RawImpulse impulse;
    impulse.sampleRate = kRate;
    impulse.channels.assign(1, std::vector<float>(600, 0.0f));
    impulse.channels[0][3] = 0.5f;
    convolver->SetImpulse(std::move(impulse));
    const std::uint32_t before = convolver->GetBackgroundRebuilds();

    const auto x = WhiteNoise(64 * 4000, 21);
    std::vector<float> out;
    const std::uint32_t block[] = { 64 };
    std::size_t at = 0;
    const auto renderBlock = [&] {
        ChannelSignals io(2, std::vector<float>(x.begin() + at, x.begin() + at + 64));
        rig.Render(io, block);
        out.insert(out.end(), io[0].begin(), io[0].end());
        at += 64;
    };
    for (int i = 0; i < 10; ++i)
        renderBlock();
    convolver->SetNormalizePower(true);
    // Render on until the new engine plays (bounded, no timing asserted).
    while (at + 64 <= x.size() && std::fabs(out.back() - x[at - 1 - 3]) > 1e-5f)
    {
        renderBlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int i = 0; i < 10 && at + 64 <= x.size(); ++i)
        renderBlock();
    convolver->WaitForRebuild();
    EXPECT_EQ(convolver->GetBackgroundRebuilds(), before + 1);
    for (std::size_t n = 3; n < out.size(); ++n)
    {
        const float y = out[n], d = x[n - 3];
        const bool convolved = std::fabs(y - 0.5f * d) < 1e-5f || std::fabs(y - d) < 1e-5f ||
                               std::fabs(y) < 1e-6f; // a new engine starts without history
        ASSERT_TRUE(convolved) << "frame " << n << ": " << y << " for input " << x[n];
    }
    EXPECT_NEAR(out.back(), x[at - 1 - 3], 1e-5f) << "the normalised impulse plays at the end";
}

TEST(Convolver, DryWetAndTailFollowTheParameters)
{
    auto convolver = std::make_shared<Convolver>();
    EffectRig rig(convolver, kRate, 2);
    convolver->WaitForRebuild();
    RawImpulse impulse;
    impulse.sampleRate = kRate;
    impulse.channels.assign(1, std::vector<float>(1000, 0.0f));
    impulse.channels[0][0] = 1.0f;
    convolver->SetImpulse(std::move(impulse));
    EXPECT_EQ(convolver->GetTailSamples(), 1000u);
    const auto& ids = Convolver::Ids();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(convolver->MapParameterId(base), ids.wet);
    EXPECT_EQ(convolver->MapParameterId(base + 1), ids.dry);
    // Normalised, a unit delta listed for two channels keeps its level: energy 2 over 2 channels.
    convolver->SetFloatParameter(ids.dry, 0.25f);
    convolver->SetFloatParameter(ids.wet, 0.5f);
    const auto x = WhiteNoise(2048, 4);
    const auto y = rig.RenderMono(x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], 0.75f * x[i], 1e-5f) << i;
    convolver->SetFloatParameter(ids.wet, 0.0f);
    const auto dry = rig.RenderMono(x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(dry[i], 0.25f * x[i], 1e-6f) << i;
}

TEST(Convolver, ProcessingAllocatesNothingAndASampleChangeWhileRenderingIsClean)
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "convolver_modify_test";
    std::filesystem::create_directories(folder);
    GeneratedImpulseSettings g;
    g.lengthSeconds = 0.1f;
    g.decaySeconds = 0.05f;
    const auto file = folder / "Plate.wav";
    ASSERT_FALSE(WriteImpulseWav(file.string(), GenerateDecayingNoiseImpulse(g), 48000).empty());

    auto convolver = std::make_shared<ObservedConvolver>();
    EffectRig rig(convolver, kRate, 2, 256);
    convolver->LoadImpulse(Path(String(file.string().c_str())));
    ASSERT_TRUE(convolver->errors.empty());
    const auto noise = WhiteNoise(256 * 40, 9);
    ChannelSignals io(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "rendering allocates nothing";
    {
        effect_test::SetterThread modifier([&](std::uint64_t) { convolver->OnSampleModified(); });
        effect_test::SetterThread toggler([&](std::uint64_t n) { convolver->SetNormalizePower(n % 2 == 0); });
        while (modifier.GetCalls() < 3)
        {
            ChannelSignals block(2, noise);
            rig.Render(block);
            ASSERT_TRUE(effect_test::AllFinite(block[0]) && effect_test::AllFinite(block[1]));
        }
    }
    convolver->WaitForRebuild();
    std::filesystem::remove_all(folder);
}

// A true-stereo impulse from disk: two stereo files tagged left and right make one four-channel
// stereo-pair sample; the left file holds the responses to the left input, the right file those
// to the right input.
TEST(Convolver, TwoStereoFilesTaggedLeftAndRightConvolveInTrueStereo)
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "convolver_pair_test";
    std::filesystem::create_directories(folder);
    const RawImpulse generated = NoiseImpulse(4, 1500, 70);
    const auto left = WriteImpulseWav((folder / "Hall.L.wav").string(), { generated.channels[0], generated.channels[1] },
                                      48000);
    const auto right = WriteImpulseWav((folder / "Hall.R.wav").string(), { generated.channels[2], generated.channels[3] },
                                       48000);
    ASSERT_EQ(left.size(), 2u);
    ASSERT_EQ(right.size(), 2u);
    const std::vector<float> h[] = { left[0], left[1], right[0], right[1] };

    auto convolver = std::make_shared<ObservedConvolver>();
    convolver->SetNormalizePower(false);
    EffectRig rig(convolver, kRate, 2);
    convolver->WaitForRebuild();
    convolver->LoadImpulse(Path(String((folder.string() + "/*Hall.L.wav*Hall.R.wav").c_str())));
    ASSERT_TRUE(convolver->errors.empty());

    const std::size_t frames = 2500;
    ChannelSignals io { WhiteNoise(frames, 21), WhiteNoise(frames, 22) };
    const ChannelSignals input = io;
    rig.Render(io);
    for (std::uint32_t k = 0; k < 2; ++k)
    {
        const auto fromLeft = Convolve(input[0], h[k]);
        const auto fromRight = Convolve(input[1], h[k + 2]);
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_NEAR(io[k][i], fromLeft[i] + fromRight[i], 1e-5) << "channel " << k << " frame " << i;
    }
    convolver.reset();
    std::filesystem::remove_all(folder);
}

// The convolver holds the impulse's sample and hears its edits: an edit made in place through the
// sample (here: every frame but the first silenced, the first set to 0.5) rebuilds the engine, and
// the output becomes half the input.
TEST(Convolver, AnEditOfTheImpulseSampleRebuildsTheEngine)
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "convolver_edit_test";
    std::filesystem::create_directories(folder);
    GeneratedImpulseSettings g;
    g.lengthSeconds = 0.05f;
    g.decaySeconds = 0.02f;
    const auto file = folder / "Room.wav";
    ASSERT_FALSE(WriteImpulseWav(file.string(), GenerateDecayingNoiseImpulse(g), 48000).empty());
    const Path path(String(file.string().c_str()));

    auto convolver = std::make_shared<ObservedConvolver>();
    convolver->SetNormalizePower(false);
    EffectRig rig(convolver, kRate, 2, 256);
    convolver->WaitForRebuild();
    convolver->LoadImpulse(path);
    ASSERT_TRUE(convolver->errors.empty());

    SampleRef* reference = SampleRef::Get(path, SampleRef::memoryMode);
    ASSERT_TRUE(reference->IsLoaded());
    MemorySample* memory = reference->GetMemorySample();
    ASSERT_NE(memory, nullptr);
    const std::uint32_t channels = reference->GetProperties().GetChannelCount();
    const std::uint32_t frames = reference->GetProperties().GetFrameCount();
    auto silenceAllButHalfAtFirst = [&](auto* data, auto half) {
        std::fill(data, data + std::size_t(channels) * frames, decltype(half) {});
        for (std::uint32_t c = 0; c < channels; ++c)
            data[c] = half;
    };
    if (memory->HoldsInt16())
        silenceAllButHalfAtFirst(static_cast<std::int16_t*>(memory->GetFirstFrame()), std::int16_t { 16384 });
    else
        silenceAllButHalfAtFirst(static_cast<float*>(memory->GetFirstFrame()), 0.5f);
    Sample::SampleModification edit;
    edit.frameCount = frames;
    edit.newFrameCount = frames;
    reference->NotifyModified(edit);
    SampleRef::Release(reference, SampleRef::memoryMode);

    const auto noise = WhiteNoise(256 * 8, 4);
    ChannelSignals io(2, noise);
    rig.Render(io);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < noise.size(); ++i)
            ASSERT_NEAR(io[c][i], 0.5f * noise[i], 1e-5f) << "channel " << c << ", frame " << i;
    convolver.reset();
    std::filesystem::remove_all(folder);
}

TEST(Convolver, FilesTextsAndRelativeSamplePath)
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "convolver_xml_test";
    std::filesystem::create_directories(folder / "irs");
    GeneratedImpulseSettings g;
    g.lengthSeconds = 0.05f;
    g.decaySeconds = 0.02f;
    const auto file = folder / "irs" / "Hall.wav";
    const auto stored = WriteImpulseWav(file.string(), GenerateDecayingNoiseImpulse(g), 48000);
    ASSERT_FALSE(stored.empty());

    auto saved = std::make_shared<ObservedConvolver>();
    EffectRig rig(saved, kRate, 2);
    const std::string missing = (folder / "Missing.wav").string();
    saved->LoadImpulse(Path(String(missing.c_str())));
    ASSERT_EQ(saved->errors.size(), 1u);
    EXPECT_EQ(saved->errors[0]->GetTitle(), String("Sample Not Found"));
    EXPECT_EQ(saved->errors[0]->GetMessage(),
              String(("Unable to load the convolution reverb data from'" + missing + "'").c_str()));
    EXPECT_EQ(saved->GetTailSamples(), 0u);
    saved->LoadImpulse(Path(String(file.string().c_str())));
    EXPECT_EQ(saved->GetTailSamples(), stored[0].size());
    saved->SetNormalizePower(false);
    saved->SetFloatParameter(Convolver::Ids().dry, 0.3f);

    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    save.makeRelative = true;
    save.baseFolder = Path(String(folder.string().c_str()));
    saved->SaveToXml(document, save);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    const std::string text = printer.CStr();
    EXPECT_NE(text.find("ConvolverVersion=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("SamplePath=\"./irs/Hall.wav\""), std::string::npos) << text;

    auto loaded = std::make_shared<ObservedConvolver>();
    EffectRig loadedRig(loaded, kRate, 2);
    ElementLoadContext load;
    load.baseFolder = String(folder.string().c_str());
    ASSERT_TRUE(loaded->LoadAndResolve(*document.RootElement(), load, ElementLoadContext::currentLayout));
    EXPECT_TRUE(loaded->errors.empty());
    EXPECT_EQ(loaded->GetSamplePath(), String(file.string().c_str()));
    EXPECT_EQ(loaded->GetTailSamples(), stored[0].size());
    EXPECT_FALSE(loaded->GetNormalizePower());
    EXPECT_FLOAT_EQ(loaded->GetFloatParameter(Convolver::Ids().dry), 0.3f);
    std::filesystem::remove_all(folder);
}

} // namespace qel::convolver_tests
