#pragma once

// A minimal sample oscillator on the sample-based base (memory mode, the base's helpers as the
// subclasses use them) and a fixture with a temporary folder of WAV files.

#include <atomic>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <thread>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleRef.h"
#include "sample/SampleTestSupport.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{

class ProbeSampleOscillator final : public SampleBasedOscillator, public HandleSamplePlaybackOptions
{
public:
    ProbeSampleOscillator() : SampleBasedOscillator("ProbeSampleOscillator", "") {}
    ~ProbeSampleOscillator() override { ReleaseSample(false); }

    bool LoadSample(const Path& path) override
    {
        lockHeldOnLoad = GetLock().IsHeldByCurrentThread();
        ReleaseSample(false);
        StoreSamplePath(path);
        ++loadCalls;
        if (path.IsEmpty() || IsPurged())
            return false;

        SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
        InstallSample(reference, SampleRef::memoryMode);
        sampleChanged.Emit(this, reference);
        return reference->IsLoaded();
    }

    void ReleaseSample(bool notify) override
    {
        if (GetSampleRef() == nullptr)
            return;
        lockHeldOnRelease = GetLock().IsHeldByCurrentThread();
        StopKeygroupVoices();
        DropSample();
        if (notify)
            sampleChanged.Emit(this, nullptr);
    }

    void ReloadSample() override
    {
        reloadThread = std::this_thread::get_id();
        ++reloadCalls;
    }

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override
    {
        SampleBasedOscillator::SaveToXml(parent, context);
        if (tinyxml2::XMLElement* xml = parent.LastChildElement())
            SavePlaybackOptions(*xml, context.forcePlaybackOptions);
    }

    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override
    {
        LoadPlaybackOptions(xml);
        return SampleBasedOscillator::LoadFromXml(xml, context, version);
    }

    /** Ones on every channel while the sample can be read; nothing when it cannot. */
    std::uint32_t RenderVoice(RenderContext&, OscillatorState&, std::uint32_t numFrames,
                              float* const* channels) noexcept override
    {
        const RenderScope scope(*this);
        if (! scope.IsValid())
            return 0;
        for (std::uint32_t c = 0; c < GetRenderChannelCount(); ++c)
            std::fill(channels[c], channels[c] + numFrames, 1.0f);
        return numFrames;
    }

    int loadCalls = 0;
    bool lockHeldOnLoad = false;    // the oscillator lock, at the last LoadSample
    bool lockHeldOnRelease = false; // the oscillator lock, at the last release of a sample
    std::atomic<int> reloadCalls{0};
    std::thread::id reloadThread;
};

/** A fresh temporary folder per test, with the device's root volume mounted. */
class SampleFolderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InstallSampleReaderHooks();
        VFSHolder::GetInstance().MountNativeRoot();
    }

    SampleFolderTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("qel_oscbase_test_" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }

    ~SampleFolderTest() override { folder.deleteRecursively(); }

    /** A WAV file of the shape below the folder; its path. */
    Path SaveWav(const char* relative, std::uint32_t channels = 1, std::uint32_t frames = 256) const
    {
        const auto sample = sampletest::MakeSample(channels, frames, 16, false);
        const sampletest::Bytes bytes = sampletest::Write(*sample, SampleWriter::wavFormat);
        const juce::File file = folder.getChildFile(relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithData(bytes.data(), bytes.size());
        return PathIn(relative);
    }

    [[nodiscard]] Path PathIn(const char* relative) const
    {
        return Path(String(folder.getChildFile(relative).getFullPathName()));
    }

    [[nodiscard]] String FolderText() const { return String(folder.getFullPathName()); }

    juce::File folder;
};

/** Pumps the message loop until the condition holds or about two seconds passed. */
template <typename Condition> bool PumpMessagesUntil(Condition&& condition)
{
    for (int i = 0; i < 100 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    return condition();
}

} // namespace qel::test
