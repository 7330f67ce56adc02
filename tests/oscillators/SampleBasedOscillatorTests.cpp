// The sample-based oscillator base: sample paths from element XML (relative paths, moved
// samples, older documents), purge and reload, the lock the audio thread tries, and reloads asked
// for on the audio thread.

#include <gtest/gtest.h>

#include <optional>

#include "OscillatorBaseTestSupport.h"
#include "SampleBasedOscillatorTestSupport.h"
#include "support/AllocationCounter.h"
#include "vfs/VfsTestSupport.h"

namespace
{

using qel::Path;
using qel::SampleBasedOscillator;
using qel::SampleRef;
using qel::test::ProbeSampleOscillator;

class SampleBasedOscillatorTest : public qel::test::SampleFolderTest
{
protected:
    /** Loads an element whose SamplePath attribute is text, from a document in the folder. */
    void LoadElement(ProbeSampleOscillator& osc, const char* samplePath, int purged = 0,
                     std::optional<bool> streaming = std::nullopt, int version = qel::ElementLoadContext::currentLayout)
    {
        tinyxml2::XMLDocument document;
        auto* xml = document.NewElement("ProbeSampleOscillator");
        document.InsertEndChild(xml);
        xml->SetAttribute("SamplePath", samplePath);
        xml->SetAttribute("SamplePurged", purged);

        qel::ElementLoadContext context;
        context.baseFolder = FolderText();
        context.streaming = streaming.value_or(false);
        context.streamingGiven = streaming.has_value();
        EXPECT_TRUE(osc.LoadFromXml(*xml, context, version));
    }
};

//==================================================================================================
// Paths

TEST_F(SampleBasedOscillatorTest, RelativePathResolvesAgainstTheDocumentFolder)
{
    const Path wav = SaveWav("samples/piano.wav", 2);
    ProbeSampleOscillator osc;
    LoadElement(osc, "./samples/../samples/piano.wav");

    EXPECT_EQ(osc.GetSamplePath().GetString(), wav.GetString());
    EXPECT_TRUE(osc.CanPlay());
    EXPECT_EQ(osc.GetOutputLayout(), qel::ChannelSetType::Stereo);
}

struct FallbackCase
{
    const char* name;
    std::vector<const char*> present;
    const char* referenced;
    const char* expected;
};

class SampleFallbackTest : public SampleBasedOscillatorTest, public ::testing::WithParamInterface<FallbackCase>
{
};

TEST_P(SampleFallbackTest, MovedSampleIsFoundUnderAnotherExtension)
{
    const FallbackCase& c = GetParam();
    for (const char* name : c.present)
        SaveWav(name);

    ProbeSampleOscillator osc;
    LoadElement(osc, PathIn(c.referenced).GetString().CStr());
    EXPECT_EQ(osc.GetSamplePath().GetString(), PathIn(c.expected).GetString());
}

INSTANTIATE_TEST_SUITE_P(SampleBasedOscillator, SampleFallbackTest,
                         ::testing::Values(FallbackCase{"ExactNameWins", {"x.aif", "x.wav"}, "x.aif", "x.aif"},
                                           FallbackCase{"WavFirst", {"x.flac", "x.aif", "x.wav"}, "x.mp3", "x.wav"},
                                           FallbackCase{"AifBeforeFlac", {"x.flac", "x.aif"}, "x.wav", "x.aif"},
                                           FallbackCase{"DoubledAif", {"x.flac", "x.aif.aif"}, "x.aif", "x.aif.aif"},
                                           FallbackCase{"FlacLast", {"x.flac"}, "x.aif", "x.flac"},
                                           FallbackCase{"NothingFoundKeepsThePath", {"y.wav"}, "x.aif", "x.aif"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(SampleBasedOscillatorTest, LegacyVolumePrefixIsDroppedWhenOnlyThePlainVolumeIsMounted)
{
    const std::string volumeName = "Bank" + juce::Uuid().toString().substring(0, 8).toStdString();
    auto volume = std::make_unique<vfstest::MemoryVolume>(volumeName.c_str());
    const auto sample = sampletest::MakeSample(1, 128, 16, false);
    const sampletest::Bytes wav = sampletest::Write(*sample, qel::SampleWriter::wavFormat);
    volume->files["a.wav"] = std::string(wav.begin(), wav.end());
    std::unique_ptr<qel::Volume> base = std::move(volume);
    ASSERT_TRUE(qel::VFSHolder::GetInstance().Mount(base));

    ProbeSampleOscillator osc;
    LoadElement(osc, ("$ZQ_" + volumeName + "/a.wav").c_str());
    EXPECT_EQ(osc.GetSamplePath().GetString(), ("$" + volumeName + "/a.wav").c_str());
    EXPECT_TRUE(osc.CanPlay());

    // A path on a volume that is not mounted under either name stays as it is.
    ProbeSampleOscillator other;
    LoadElement(other, "$ZQ_NoSuchBank/a.wav");
    EXPECT_EQ(other.GetSamplePath().GetString(), "$ZQ_NoSuchBank/a.wav");
    EXPECT_FALSE(other.CanPlay());
}

TEST_F(SampleBasedOscillatorTest, OlderDocumentJoinsFolderAndNameAndTurnsMissingDevicePathsIntoVolumePaths)
{
    const Path wav = SaveWav("old/a.wav");
    {
        tinyxml2::XMLDocument document;
        auto* xml = document.NewElement("ProbeSampleOscillator");
        document.InsertEndChild(xml);
        xml->SetAttribute("SamplePath", PathIn("old").GetString().CStr());
        xml->SetAttribute("SampleName", "a.wav");
        ProbeSampleOscillator osc;
        qel::ElementLoadContext context;
        ASSERT_TRUE(osc.LoadFromXml(*xml, context, qel::ElementLoadContext::legacyLayout));
        EXPECT_EQ(osc.GetSamplePath().GetString(), wav.GetString());
        EXPECT_TRUE(osc.CanPlay());
    }
    {
        tinyxml2::XMLDocument document;
        auto* xml = document.NewElement("ProbeSampleOscillator");
        document.InsertEndChild(xml);
        xml->SetAttribute("SamplePath", "/NoSuchVolume/dir");
        xml->SetAttribute("SampleName", "b.wav");
        ProbeSampleOscillator osc;
        qel::ElementLoadContext context;
        ASSERT_TRUE(osc.LoadFromXml(*xml, context, qel::ElementLoadContext::legacyLayout));
        EXPECT_EQ(osc.GetSamplePath().GetString(), "$NoSuchVolume/dir/b.wav");
    }
    {
        // A missing file names a volume also when its folder is there.
        tinyxml2::XMLDocument document;
        auto* xml = document.NewElement("ProbeSampleOscillator");
        document.InsertEndChild(xml);
        xml->SetAttribute("SamplePath", PathIn("old").GetString().CStr());
        xml->SetAttribute("SampleName", "gone.wav");
        ProbeSampleOscillator osc;
        qel::ElementLoadContext context;
        ASSERT_TRUE(osc.LoadFromXml(*xml, context, qel::ElementLoadContext::legacyLayout));
        EXPECT_EQ(osc.GetSamplePath().GetString(), "$" + PathIn("old/gone.wav").GetString().Mid(1));
    }
}

TEST_F(SampleBasedOscillatorTest, MissingSampleStillLoadsTheElementAndKeepsItsPath)
{
    ProbeSampleOscillator osc;
    LoadElement(osc, PathIn("gone.wav").GetString().CStr());
    EXPECT_EQ(osc.GetSamplePath().GetString(), PathIn("gone.wav").GetString());
    EXPECT_FALSE(osc.CanPlay());
    EXPECT_EQ(osc.GetOutputLayout(), qel::ChannelSetType::Mono);
}

TEST_F(SampleBasedOscillatorTest, ElementWithoutASamplePathHasNoSample)
{
    // The element layer gives an absent attribute the parameter's default, the "?????" that
    // stands for no sample: it must not become a file below the document's folder.
    tinyxml2::XMLDocument document;
    auto* xml = document.NewElement("ProbeSampleOscillator");
    document.InsertEndChild(xml);
    for (const int version : {qel::ElementLoadContext::currentLayout, qel::ElementLoadContext::legacyLayout})
    {
        ProbeSampleOscillator osc;
        qel::ElementLoadContext context;
        context.baseFolder = FolderText();
        ASSERT_TRUE(osc.LoadFromXml(*xml, context, version));
        EXPECT_TRUE(osc.GetSamplePath().IsEmpty()) << osc.GetSamplePath().GetString();
        EXPECT_FALSE(osc.CanPlay());
    }
}

TEST_F(SampleBasedOscillatorTest, StreamingDefaultComesFromTheLoadContextOutsideAProgram)
{
    const Path wav = SaveWav("s.wav");
    ProbeSampleOscillator osc;
    EXPECT_FALSE(osc.IsStreamingAllowed());
    LoadElement(osc, "s.wav", 0, true);
    EXPECT_TRUE(osc.IsStreamingAllowed());
    // A context that carries no streaming value leaves the default as it is.
    LoadElement(osc, "s.wav");
    EXPECT_TRUE(osc.IsStreamingAllowed());
    LoadElement(osc, "s.wav", 0, false);
    EXPECT_FALSE(osc.IsStreamingAllowed());
}

//==================================================================================================
// Purge and reload

TEST_F(SampleBasedOscillatorTest, PurgedElementKeepsItsPathLoadsNothingAndReloadsWhenUnpurged)
{
    const Path wav = SaveWav("p.wav", 2);
    ProbeSampleOscillator osc;
    LoadElement(osc, "p.wav", 1);
    EXPECT_TRUE(osc.IsPurged());
    EXPECT_EQ(osc.GetSamplePath().GetString(), wav.GetString());
    EXPECT_EQ(osc.GetSampleRef(), nullptr);

    EXPECT_FALSE(osc.SetPurged(true, 0.0, 1.0)); // no change
    EXPECT_TRUE(osc.SetPurged(false, 0.0, 1.0));
    EXPECT_TRUE(osc.CanPlay());
    const float loadedMemory = osc.GetMemoryUsageMB();

    EXPECT_TRUE(osc.SetPurged(true, 0.0, 1.0));
    EXPECT_FALSE(osc.CanPlay());
    EXPECT_EQ(osc.GetSampleRef(), nullptr);
    EXPECT_EQ(osc.GetSamplePath().GetString(), wav.GetString());
    EXPECT_LT(osc.GetMemoryUsageMB(), loadedMemory);
}

TEST_F(SampleBasedOscillatorTest, SampleChangedSignalReportsInstallAndNotifiedRelease)
{
    const Path wav = SaveWav("c.wav");
    ProbeSampleOscillator osc;
    std::vector<SampleRef*> seen;
    int tag = 0;
    osc.sampleChanged.Connect(&tag,
                              [&](SampleBasedOscillator* from, SampleRef* reference)
                              {
                                  EXPECT_EQ(from, &osc);
                                  seen.push_back(reference);
                              });

    osc.LoadSample(wav);
    osc.ReleaseSample(true);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[1], nullptr);
}

TEST_F(SampleBasedOscillatorTest, ReleasingTheLastUseFreesTheRegistryEntry)
{
    const Path wav = SaveWav("r.wav");
    const std::size_t before = SampleRef::GetRegisteredCount();
    {
        ProbeSampleOscillator osc;
        osc.LoadSample(wav);
        EXPECT_EQ(SampleRef::GetRegisteredCount(), before + 1);
        osc.ReleaseSample(false);
        EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
        osc.LoadSample(wav);
    }
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
}

TEST_F(SampleBasedOscillatorTest, ReloadAskedOnAnotherThreadRunsOnceOnTheMessageThread)
{
    ProbeSampleOscillator osc;
    std::size_t allocations = 99;
    std::thread audio(
        [&]
        {
            const qel::test::ScopedAllocationCounter counter;
            for (int i = 0; i < 5; ++i)
                osc.RequestSampleReload();
            allocations = counter.GetCount();
        });
    audio.join();

    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(osc.IsSampleReloadPending());
    EXPECT_EQ(osc.reloadCalls.load(), 0); // not done on the asking thread

    EXPECT_TRUE(qel::test::PumpMessagesUntil([&] { return osc.reloadCalls.load() > 0; }));
    EXPECT_EQ(osc.reloadThread, std::this_thread::get_id());
    qel::test::PumpMessagesUntil([] { return false; });
    EXPECT_EQ(osc.reloadCalls.load(), 1);
    EXPECT_FALSE(osc.IsSampleReloadPending());

    // A later request posts again.
    osc.RequestSampleReload();
    EXPECT_TRUE(qel::test::PumpMessagesUntil([&] { return osc.reloadCalls.load() == 2; }));
}

TEST_F(SampleBasedOscillatorTest, PendingReloadOfADestroyedOscillatorIsDropped)
{
    auto osc = std::make_unique<ProbeSampleOscillator>();
    osc->RequestSampleReload();
    osc.reset();
    qel::test::PumpMessagesUntil([] { return false; }); // must not touch the freed oscillator
    SUCCEED();
}

//==================================================================================================
// What the audio thread may read

TEST_F(SampleBasedOscillatorTest, RenderScopeIsValidOnlyWithALoadedSampleAndFreeLocks)
{
    ProbeSampleOscillator osc;
    {
        const SampleBasedOscillator::RenderScope scope(osc);
        EXPECT_FALSE(scope.IsValid()); // no sample
    }

    osc.LoadSample(SaveWav("l.wav"));
    {
        const SampleBasedOscillator::RenderScope scope(osc);
        ASSERT_TRUE(scope.IsValid());
        EXPECT_EQ(scope.GetSampleRef(), osc.GetSampleRef());
        EXPECT_NE(scope.GetMemorySample(), nullptr);
        EXPECT_EQ(scope.GetRevision(), osc.GetSampleRef()->GetRevision());
    }

    // A writer holding the sample lock, or the sample's data lock, makes the scope invalid.
    for (const bool dataLock : {false, true})
    {
        std::atomic<bool> held{false};
        std::atomic<bool> done{false};
        std::thread writer(
            [&]
            {
                if (dataLock)
                    osc.GetSampleRef()->GetDataLock().Lock();
                else
                    osc.GetSampleLock().Lock();
                held = true;
                while (! done)
                    std::this_thread::yield();
                if (dataLock)
                    osc.GetSampleRef()->GetDataLock().Unlock();
                else
                    osc.GetSampleLock().Unlock();
            });
        while (! held)
            std::this_thread::yield();

        {
            const SampleBasedOscillator::RenderScope scope(osc);
            EXPECT_FALSE(scope.IsValid()) << (dataLock ? "data lock" : "sample lock");
        }
        done = true;
        writer.join();
    }

    const SampleBasedOscillator::RenderScope scope(osc);
    EXPECT_TRUE(scope.IsValid());
}

TEST_F(SampleBasedOscillatorTest, VoiceRendersSilenceWhileTheSampleIsBeingReplacedAndAllocatesNothing)
{
    ProbeSampleOscillator osc;
    osc.LoadSample(SaveWav("v.wav"));
    qel::test::VoiceHarness harness(osc, 48000.0f, 64, qel::ChannelSetType::Mono);
    harness.Start(60);
    harness.Render(64);
    ASSERT_EQ(harness.Channel(0)[63], 1.0f);

    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            osc.GetSampleLock().Lock();
            held = true;
            while (! done)
                std::this_thread::yield();
            osc.GetSampleLock().Unlock();
        });
    while (! held)
        std::this_thread::yield();

    std::size_t allocations = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        harness.Render(64);
        allocations = counter.GetCount();
    }
    done = true;
    writer.join();

    EXPECT_EQ(allocations, 0u);
    for (std::uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(harness.Channel(0)[i], 0.0f);

    harness.Render(64);
    EXPECT_EQ(harness.Channel(0)[0], 1.0f);
}

TEST_F(SampleBasedOscillatorTest, StartVoiceRecordsTheNewestVoice)
{
    ProbeSampleOscillator osc;
    qel::test::VoiceHarness harness(osc, 48000.0f, 32);
    harness.voice.SetId(4242);
    harness.Start(60);
    EXPECT_EQ(osc.GetLastVoiceId(), 4242);
}

} // namespace
