// The piano through the plug-in processor while its disk is slower than real time: every read of
// a streamed block takes longer than the block lasts. Offline (an export) the render must be the
// render from memory to the bit; in real time the audio thread never waits for the disk.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/sample/SampleReader.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/Part.h"
#include "extension/AUv3PluginProcessor.h"
#include "tests/app/PluginStartupSupport.h"
#include "vfs/VolumeHooks.h"

namespace offlinestreamingtests
{

constexpr int kRate = 48000;
constexpr int kBlock = 256;
// A streamed block is 2,048 frames (42.7 ms at 48 kHz); each read takes longer than that.
constexpr std::chrono::milliseconds kReadDelay { 60 };

/** A sample reader that takes its time over every read of frames, while told to. */
class SlowSampleReader final : public qel::SampleReader
{
public:
    SlowSampleReader(std::unique_ptr<qel::SampleReader> reader, std::shared_ptr<std::atomic<bool>> slowFlag)
        : inner(std::move(reader)), slow(std::move(slowFlag))
    {
        properties = inner->GetProperties();
    }

    std::unique_ptr<qel::MemorySample> ReadMemorySample() override
    {
        auto sample = inner->ReadMemorySample();
        errorText = inner->GetErrorText();
        return sample;
    }

    std::uint32_t ReadFrames(std::uint32_t first, std::uint32_t count, float* destination) override
    {
        Delay();
        return inner->ReadFrames(first, count, destination);
    }

    std::uint32_t ReadFrames(std::uint32_t first, std::uint32_t count, std::int16_t* destination) override
    {
        Delay();
        return inner->ReadFrames(first, count, destination);
    }

    void Rest() noexcept override { inner->Rest(); }

private:
    void Delay() const
    {
        if (slow->load())
            std::this_thread::sleep_for(kReadDelay);
    }

    std::unique_ptr<qel::SampleReader> inner;
    std::shared_ptr<std::atomic<bool>> slow;
};

/** Every sample file the volumes open while it lives is read through a SlowSampleReader. */
class SlowDisk
{
public:
    SlowDisk()
    {
        qel::VolumeHooks::SetSampleReaderFactory(
            [flag = slow](const qel::String& name, std::unique_ptr<qel::InputStream> stream) -> qel::SampleReader* {
                std::unique_ptr<qel::SampleReader> reader(qel::SampleReader::Create(name, stream.release(), 0, true));
                if (reader == nullptr)
                    return nullptr;
                return new SlowSampleReader(std::move(reader), flag);
            });
    }
    ~SlowDisk() { qel::InstallSampleReaderHooks(); }

    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    void SetSlow(bool on) const { slow->store(on); }

private:
    std::shared_ptr<std::atomic<bool>> slow = std::make_shared<std::atomic<bool>>(false);
};

struct Note
{
    int block;
    int offset;
    bool on;
    int key;
    int velocity;
};

// A chord on the three tones' own keys, then a scale between them at other velocities (played
// at other rates), released while the streamed parts play.
const std::vector<Note> kNotes = {
    { 0, 0, true, 48, 100 },    { 0, 0, true, 60, 100 },    { 0, 0, true, 72, 100 },   { 12, 31, true, 62, 70 },
    { 24, 200, true, 64, 120 }, { 36, 5, true, 65, 40 },    { 48, 90, true, 67, 90 },  { 60, 17, false, 62, 0 },
    { 100, 0, false, 48, 0 },   { 110, 64, false, 64, 0 },  { 130, 3, false, 60, 0 },  { 150, 0, false, 72, 0 },
};
constexpr int kBlocks = 170; // 0.9 s: past the end of every tone (0.5 s)

/** One fresh piano plug-in behind the processor the plug-in clients wrap, its program loaded. */
struct PianoProcessor
{
    explicit PianoProcessor(qel::test::PianoStartup& startup)
    {
        std::shared_ptr<qel::MyPlugin> made = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
        piano = made.get();
        processor = std::make_unique<qel::AUv3PluginProcessor>(made);
        processor->prepareToPlay(kRate, kBlock);
        loaded = startup.LoadProgram(*piano);
    }

    /** The program's samples from memory instead of the disk. */
    void PlayFromMemory()
    {
        auto* part = dynamic_cast<qel::Part*>(piano->GetEngine()->FindElement(qel::MyPlugin::partPath));
        ASSERT_NE(part, nullptr);
        const std::scoped_lock lock(piano->GetLock());
        part->SetStreaming(false);
    }

    /** The notes rendered on a host thread, offline or at real-time pace; both channels of each
        block, in order. */
    std::vector<float> Render(bool offline)
    {
        std::vector<float> out;
        std::atomic<bool> finished { false };
        std::thread host([&] {
            processor->setNonRealtime(offline);
            for (int block = 0; block < kBlocks; ++block)
            {
                juce::MidiBuffer midi;
                for (const Note& note : kNotes)
                    if (note.block == block)
                        midi.addEvent(note.on ? juce::MidiMessage::noteOn(1, note.key, (juce::uint8) note.velocity)
                                              : juce::MidiMessage::noteOff(1, note.key),
                                      note.offset);
                juce::AudioBuffer<float> buffer(2, kBlock);
                buffer.clear();
                processor->processBlock(buffer, midi);
                for (int channel = 0; channel < 2; ++channel)
                    out.insert(out.end(), buffer.getReadPointer(channel), buffer.getReadPointer(channel) + kBlock);
                if (! offline)
                    std::this_thread::sleep_for(std::chrono::microseconds(1000000 * kBlock / kRate));
            }
            finished = true;
        });
        // The host's message thread runs meanwhile.
        (void) qel::test::PumpUntil([&] { return finished.load(); }, 120000);
        host.join();
        return out;
    }

    qel::MyPlugin* piano = nullptr;
    std::unique_ptr<qel::AUv3PluginProcessor> processor;
    bool loaded = false;
};

std::size_t CountDifferences(const std::vector<float>& a, const std::vector<float>& b)
{
    std::size_t differences = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        differences += a[i] != b[i] ? 1 : 0;
    return differences;
}

TEST(OfflineStreaming, AnOfflineRenderFromASlowDiskIsTheRenderFromMemoryRealTimeNeverWaits)
{
    qel::test::PianoStartup startup;
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    const SlowDisk disk; // after the start-up, which installs the usual readers

    std::vector<float> fromMemory;
    {
        PianoProcessor memory(startup);
        ASSERT_TRUE(memory.loaded);
        memory.PlayFromMemory();
        fromMemory = memory.Render(true);
    }
    float peak = 0.0f;
    for (const float value : fromMemory)
        peak = std::max(peak, std::abs(value));
    ASSERT_GT(peak, 0.05f) << "the reference render is silent";

    {
        PianoProcessor streamed(startup);
        ASSERT_TRUE(streamed.loaded);
        const auto streaming = qel::StreamingEngine::GetInstance();
        ASSERT_NE(streaming, nullptr);
        qel::test::WaitForStreaming(); // the preloads are in; what follows comes from a slow disk
        disk.SetSlow(true);
        const auto waitsBefore = streaming->GetWaitCount();
        const auto underrunsBefore = streaming->GetUnderrunCount();
        const auto offline = streamed.Render(true);
        disk.SetSlow(false);
        EXPECT_GT(streaming->GetWaitCount(), waitsBefore) << "no block came late: the disk was not slow enough";
        EXPECT_EQ(streaming->GetUnderrunCount(), underrunsBefore);
        EXPECT_EQ(CountDifferences(offline, fromMemory), 0u) << "the offline render has holes or differs";
    }
    // The plug-in's tree goes on the message thread; with it go its samples and their cached
    // blocks, so that the next render reads the disk again.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    {
        PianoProcessor streamed(startup);
        ASSERT_TRUE(streamed.loaded);
        const auto streaming = qel::StreamingEngine::GetInstance();
        ASSERT_NE(streaming, nullptr);
        qel::test::WaitForStreaming();
        disk.SetSlow(true);
        const auto waitsBefore = streaming->GetWaitCount();
        const auto underrunsBefore = streaming->GetUnderrunCount();
        const auto realTime = streamed.Render(false);
        disk.SetSlow(false);
        EXPECT_EQ(streaming->GetWaitCount(), waitsBefore) << "the real-time render waited for the disk";
        EXPECT_GT(streaming->GetUnderrunCount(), underrunsBefore) << "no block came late in real time";
        EXPECT_NE(CountDifferences(realTime, fromMemory), 0u);
    }
}

} // namespace offlinestreamingtests
