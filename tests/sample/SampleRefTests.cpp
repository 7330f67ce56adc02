// Shared sample references through the file system: the registry, user counts per mode, loading
// failures, the locks and the modification signal, and multi-file samples made of part files.

#include "SampleTestSupport.h"

#include "engine/sample/MultiFileSampleReader.h"
#include "engine/sample/MultiFileSampleWriter.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleRef.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"

#include <atomic>
#include <mutex>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace sampletest;
using qel::Path;
using qel::SampleRef;

// Gives each test its own temporary folder on the mounted native file system, plus helpers that
// write a sample there and return its engine path. The registry behind SampleRef is static and
// outlives a test, so the tests compare its size with a count taken at their start instead of with
// a fixed number.
class SampleRefTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qel::InstallSampleReaderHooks();
        qel::VFSHolder::GetInstance().MountNativeRoot();
    }

    // The Uuid in the name keeps test runs at the same time from sharing or deleting each other's
    // files.
    SampleRefTest()
        : folder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("qel_sample_test_" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    // Runs after the test body has returned, also when a failed ASSERT ends it early, so readers
    // held in the body's locals are gone before their files are.
    ~SampleRefTest() override { folder.deleteRecursively(); }

    // Takes the bytes as they are, which lets a test store a file that is not a valid sample.
    Path Save(const char* name, const Bytes& bytes) const
    {
        const juce::File file = folder.getChildFile(name);
        file.replaceWithData(bytes.data(), bytes.size());
        return PathIn(name);
    }

    // Encodes in memory first, through the WAV writer with default options; the bit depth comes
    // from the sample's own properties.
    Path Save(const char* name, const qel::MemorySample& sample) const
    {
        return Save(name, Write(sample, qel::SampleWriter::wavFormat));
    }

    // Neither creates nor looks for the file, so it also serves for missing files and for part
    // names: "*L.wav*R.wav" gets the folder once, in front of the first asterisk.
    Path PathIn(const char* name) const { return Path(qel::String(folder.getChildFile(name).getFullPathName())); }

    juce::File folder;
};

TEST_F(SampleRefTest, TheRegistryCountsUsersAndDeletesTheLastReleasedReference)
{
    const auto source = MakeSample(2, 300, 16, false);
    const Path path = Save("kick.wav", *source);
    const std::size_t before = SampleRef::GetRegisteredCount();

    SampleRef* first = SampleRef::Get(path, SampleRef::memoryMode);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->IsLoaded());
    // A second Get of the same path must return the same object: its user count goes to 2 while
    // the registry grows by one entry only.
    EXPECT_EQ(SampleRef::Get(path, SampleRef::memoryMode), first);
    EXPECT_EQ(first->GetUserCount(SampleRef::memoryMode), 2);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before + 1);
    ASSERT_NE(first->GetMemorySample(), nullptr);
    EXPECT_EQ(first->GetProperties().GetChannelCount(), 2u);
    EXPECT_EQ(first->GetProperties().GetFrameCount(), 300u);
    // Source and file are both 16-bit integer, so the frames can be compared exactly, without a
    // tolerance.
    EXPECT_EQ(Frames(*first->GetMemorySample()), Frames(*source));
    EXPECT_GT(first->GetMemoryUsageMB(), 0.0);
    EXPECT_NE(first->GetRevision(), 0);

    // Two Gets need two Releases of the same mode. The first takes the count from 2 to 1 and keeps
    // the entry; the second deletes the object, so from there on only the registry's size may be
    // looked at.
    SampleRef::Release(first, SampleRef::memoryMode);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before + 1);
    SampleRef::Release(first, SampleRef::memoryMode);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
}

TEST_F(SampleRefTest, AFailedLoadStillAnswersAndCountsItsUser)
{
    const std::size_t before = SampleRef::GetRegisteredCount();
    const Path missing = PathIn("missing.wav");
    SampleRef* reference = SampleRef::Get(missing, SampleRef::memoryMode);
    // A failed load shows in IsLoaded and the error text, not in a null pointer. The caller is
    // counted as a user all the same and still owes a Release, without which the entry would stay
    // registered.
    ASSERT_NE(reference, nullptr);
    EXPECT_FALSE(reference->IsLoaded());
    EXPECT_EQ(reference->GetMemorySample(), nullptr);
    EXPECT_EQ(reference->GetUserCount(SampleRef::memoryMode), 1);
    EXPECT_NE(reference->GetErrorText().ToStdString().find("missing.wav"), std::string::npos);
    EXPECT_EQ(reference->GetProperties().GetChannelCount(), 0u);
    SampleRef::Release(reference, SampleRef::memoryMode);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);

    // Has RIFF at byte 0 and WAVE at byte 8 but no format chunk, so this load fails on the
    // contents, where the one above failed on a file that does not exist.
    const Path broken = Save("broken.wav", Text("RIFF....WAVEnothing here"));
    reference = SampleRef::Get(broken, SampleRef::memoryMode);
    EXPECT_FALSE(reference->IsLoaded());
    SampleRef::Release(reference, SampleRef::memoryMode);
}

TEST_F(SampleRefTest, EachModeFreesItsDataWithItsLastUser)
{
    const std::size_t before = SampleRef::GetRegisteredCount();
    const Path path = Save("pad.wav", *MakeSample(1, 100, 24, false));
    SampleRef* reference = SampleRef::Get(path, SampleRef::memoryMode);
    EXPECT_TRUE(reference->IsLoaded());

    // Streaming is not available yet: the load fails with its reason and clears the flag.
    EXPECT_EQ(SampleRef::Get(path, SampleRef::streamedMode), reference);
    // The flag belongs to the reference, not to a mode: the memory load had set it, and the failed
    // streamed load clears it for both.
    EXPECT_FALSE(reference->IsLoaded());
    EXPECT_EQ(reference->GetStreamedSample(), nullptr);
    EXPECT_NE(reference->GetErrorText().ToStdString().find("stream"), std::string::npos);
    EXPECT_EQ(reference->GetUserCount(SampleRef::streamedMode), 1);

    // Memory users go from 1 to 0 and the data is freed, but the streamed user keeps the reference
    // registered, so the pointer may still be used below.
    SampleRef::Release(reference, SampleRef::memoryMode);
    EXPECT_EQ(reference->GetMemorySample(), nullptr);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before + 1);
    EXPECT_TRUE(reference->Load(SampleRef::memoryMode)); // loads again
    EXPECT_NE(reference->GetMemorySample(), nullptr);
    SampleRef::Release(reference, SampleRef::memoryMode);
    // Released last, because this user is what keeps the object alive through the memory release
    // before it.
    SampleRef::Release(reference, SampleRef::streamedMode);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
}

TEST_F(SampleRefTest, UnregisteredReferencesBelongToTheirOwner)
{
    const std::size_t before = SampleRef::GetRegisteredCount();
    // Built directly instead of through Get, so it never enters the registry and the unique_ptr is
    // its owner.
    auto click = std::make_unique<SampleRef>(MakeSample(1, 10, 24, false));
    EXPECT_TRUE(click->IsLoaded());
    EXPECT_TRUE(click->IsFromMemory());
    EXPECT_TRUE(click->Load(SampleRef::memoryMode));
    // Must leave the object itself alone: if Release deleted it, the next line would read freed
    // memory and the unique_ptr would delete it a second time.
    SampleRef::Release(click.get(), SampleRef::memoryMode);
    EXPECT_NE(click->GetMemorySample(), nullptr); // nothing to load it from again

    auto temporary = std::make_unique<SampleRef>(Path("*recording"));
    EXPECT_TRUE(temporary->IsTemporary());
    EXPECT_FALSE(temporary->IsLoaded());

    auto own = std::make_unique<SampleRef>(Save("own.wav", *MakeSample(1, 10, 16, false)));
    EXPECT_TRUE(own->Load(SampleRef::memoryMode));
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
}

TEST_F(SampleRefTest, ModificationsChangeTheRevisionAndReachTheSlots)
{
    auto reference = std::make_unique<SampleRef>(MakeSample(1, 10, 16, false));
    std::vector<qel::Sample::SampleModification> seen;
    {
        const qel::ScopedSpinLock guard(reference->GetLock());
        // The address of seen is the key that Disconnect takes later. The slot refers to seen,
        // which is destroyed before reference, so it has to be disconnected before the test ends.
        reference->GetModificationSignal().Connect(&seen, [&seen, &reference](SampleRef* from, qel::Sample::SampleModification edit) {
            EXPECT_EQ(from, reference.get());
            seen.push_back(edit);
        });
    }
    const std::int32_t revision = reference->GetRevision();
    const qel::Sample::SampleModification edit { true, 4, 2, 12, true };
    reference->NotifyModified(edit);
    EXPECT_NE(reference->GetRevision(), revision);
    // Checked right after the call and without any waiting, so the slot has to run inside
    // NotifyModified, exactly once.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], edit);

    {
        const qel::ScopedSpinLock guard(reference->GetLock());
        reference->GetModificationSignal().Disconnect(&seen);
    }
    reference->NotifyModified(edit);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(SampleRefTest, AudioReadersOnlyTryTheDataLock)
{
    auto reference = std::make_unique<SampleRef>(MakeSample(1, 10, 16, false));
    std::atomic<bool> held { false };
    std::atomic<bool> done { false };
    std::thread writer([&] {
        // The flag is raised only after the lock is taken, so once the main thread sees it, the
        // lock is certainly held.
        const std::lock_guard writing(reference->GetDataLock());
        held = true;
        while (! done)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();
    // Has to return at once: done is set only on the next line, so a call that waited for the lock
    // would hang the test. A plain EXPECT lets the test go on to the join even on failure.
    EXPECT_FALSE(reference->TryEnterRead());
    done = true;
    writer.join();
    // An ASSERT, since ExitRead may only follow a read that was entered.
    ASSERT_TRUE(reference->TryEnterRead());
    reference->ExitRead();
}

TEST_F(SampleRefTest, ConcurrentUsersShareOneReference)
{
    const Path path = Save("shared.wav", *MakeSample(2, 2000, 16, false));
    const std::size_t before = SampleRef::GetRegisteredCount();
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // Six threads make 240 pairs of Get and Release. Users overlap at some moments and
            // drop to none at others, so both sharing and deleting with a later reload can meet
            // across threads.
            for (int i = 0; i < 40; ++i)
            {
                SampleRef* reference = SampleRef::Get(path, SampleRef::memoryMode);
                // The properties are read between Get and Release, while this thread's own use
                // keeps the reference alive.
                if (! reference->IsLoaded() || reference->GetProperties().GetFrameCount() != 2000)
                    ++failures;
                SampleRef::Release(reference, SampleRef::memoryMode);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
}

TEST_F(SampleRefTest, AFifoFailsAtOnceWhileOtherThreadsKeepLoading)
{
    const Path good = Save("good.wav", *MakeSample(1, 500, 16, false));
    const juce::File pipe = folder.getChildFile("pipe.wav");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. Asserted before any thread starts, so an early return leaves none running.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t)
        others.emplace_back([&] {
            while (! stop)
            {
                SampleRef* reference = SampleRef::Get(good, SampleRef::memoryMode);
                reference->IsLoaded() ? ++loads : ++failures;
                SampleRef::Release(reference, SampleRef::memoryMode);
            }
        });

    // The loaders get going first, so that loads are seen to go on around the FIFO however the
    // threads are scheduled.
    const auto waitFor = [](auto&& condition) {
        // Gives up after five seconds without failing; the expectations at the end of the test
        // judge the counts.
        const auto begin = std::chrono::steady_clock::now();
        while (! condition() && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitFor([&] { return loads > 0; });
    const int loadsBefore = loads;

    std::atomic<bool> fifoDone { false };
    std::thread fifoLoader([&] {
        SampleRef* reference = SampleRef::Get(PathIn("pipe.wav"), SampleRef::memoryMode);
        EXPECT_FALSE(reference->IsLoaded());
        EXPECT_FALSE(reference->GetErrorText().IsEmpty());
        SampleRef::Release(reference, SampleRef::memoryMode);
        // Set after Release, so it stands for the whole round of Get and Release having returned.
        fifoDone = true;
    });

    // A blocking open() never returns; the bound only has to outlast a busy machine's scheduling.
    const auto started = std::chrono::steady_clock::now();
    while (! fifoDone && std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Not an ASSERT: returning here would destroy threads that are still joinable, which ends the
    // process.
    EXPECT_TRUE(fifoDone.load()) << "opening a FIFO blocked the loader";
    waitFor([&] { return loads > loadsBefore; });
    // Counts only loads since the snapshot: with 7 before and 12 now, it is 5.
    const int loadsMeanwhile = loads - loadsBefore;
    // With O_NONBLOCK, opening for writing fails instead of waiting when no reader is there, hence
    // the check of the descriptor. If the loader is stuck in its open, this one succeeds and
    // releases it.
    if (! fifoDone)
    {
        // Let a blocked open() return, so the test ends.
        const int writer = ::open(pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    fifoLoader.join();
    stop = true;
    for (auto& thread : others)
        thread.join();
    EXPECT_GT(loadsMeanwhile, 0);
    EXPECT_EQ(failures, 0);
}

TEST_F(SampleRefTest, PartFilesReadAsOneSample)
{
    const auto left = MakeSample(1, 500, 16, false);
    const auto right = MakeSample(1, 400, 16, false, 48000.0f);
    Save("L.wav", *left);
    Save("R.wav", *right);

    std::unique_ptr<qel::SampleReader> reader(PathIn("*L.wav*R.wav").CreateSampleReader());
    ASSERT_NE(reader, nullptr);
    const qel::SampleProperties properties = reader->GetProperties();
    EXPECT_EQ(properties.GetFileFormat(), qel::SampleProperties::FileFormat::MultiFile);
    EXPECT_EQ(properties.GetChannelCount(), 2u);
    // The longest part sets the length: 500 and 400 frames give 500.
    EXPECT_EQ(properties.GetFrameCount(), 500u);
    // Two mono parts make an ordinary stereo sample; the pair flag is for two stereo parts, as in
    // the next test.
    EXPECT_FALSE(properties.IsStereoPair());
    const auto sample = reader->ReadMemorySample();
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(sample->HoldsInt16());
    const std::vector<float> frames = Frames(*sample);
    const std::vector<float> leftFrames = Frames(*left);
    const std::vector<float> rightFrames = Frames(*right);
    // Frames are interleaved, left at 2f and right at 2f + 1. The right part's last frame, f =
    // 399, is at index 799; from f = 400, index 801, zeros follow.
    for (std::size_t f = 0; f < 500; ++f)
    {
        ASSERT_EQ(frames[2 * f], leftFrames[f]);
        ASSERT_EQ(frames[2 * f + 1], f < 400 ? rightFrames[f] : 0.0f); // the shorter part ends in silence
    }

    // The registry opens such names through the volume as well.
    SampleRef* reference = SampleRef::Get(PathIn("*L.wav*R.wav"), SampleRef::memoryMode);
    EXPECT_TRUE(reference->IsLoaded());
    SampleRef::Release(reference, SampleRef::memoryMode);

    // Parts that do not fit together, or a missing part, give no reader.
    Save("other rate.wav", *MakeSample(1, 10, 16, false, 44100.0f));
    // The rate, 44100 against 48000, is what does not fit; a different length alone is accepted,
    // as shown above.
    EXPECT_EQ(PathIn("*L.wav*other rate.wav").CreateSampleReader(), nullptr);
    EXPECT_EQ(PathIn("*L.wav*gone.wav").CreateSampleReader(), nullptr);
    // An asterisk with no name after it still gives a reader, but one with zero channels and no
    // sample to read.
    std::unique_ptr<qel::SampleReader> none(PathIn("*").CreateSampleReader());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetProperties().GetChannelCount(), 0u);
    EXPECT_EQ(none->ReadMemorySample(), nullptr);
}

TEST_F(SampleRefTest, TwoStereoPartsTaggedLeftAndRightAreATrueStereoImpulse)
{
    // Four channels go into two files, two each, and must come back in the same order. The float
    // values lie on a 24-bit grid, so they compare exactly.
    const auto matrix = MakeSample(4, 256, 32, true);
    qel::MultiFileSampleWriter writer({ PathIn("hall.L.wav"), PathIn("hall.R.wav") });
    ASSERT_TRUE(writer.WriteHeader(matrix->GetProperties()));
    ASSERT_TRUE(qel::SampleWriter::WriteMemorySample(writer, *matrix));
    ASSERT_TRUE(writer.Finish());

    std::unique_ptr<qel::SampleReader> reader(PathIn("*hall.L.wav*hall.R.wav").CreateSampleReader());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetProperties().GetChannelCount(), 4u);
    EXPECT_TRUE(reader->GetProperties().IsStereoPair());
    EXPECT_EQ(Frames(*reader->ReadMemorySample()), Frames(*matrix));

    // The same stereo file twice: the names do not differ as left and right, so the pair flag
    // stays off.
    std::unique_ptr<qel::SampleReader> untagged(PathIn("*hall.L.wav*hall.L.wav").CreateSampleReader());
    EXPECT_FALSE(untagged->GetProperties().IsStereoPair());
    // Either order counts, and the tag may follow an underscore as well as a dot; a C tag or whole
    // words such as LEFT do not count.
    EXPECT_TRUE(qel::MultiFileSampleReader::AreLeftAndRight("piano_R.aif", "piano_L.aif"));
    EXPECT_FALSE(qel::MultiFileSampleReader::AreLeftAndRight("piano.L.wav", "piano.C.wav"));
    EXPECT_FALSE(qel::MultiFileSampleReader::AreLeftAndRight("LEFT.wav", "RIGHT.wav"));

    // Four channels cannot be split evenly over three files, so the header is refused.
    qel::MultiFileSampleWriter uneven({ PathIn("a.wav"), PathIn("b.wav"), PathIn("c.wav") });
    EXPECT_FALSE(uneven.WriteHeader(matrix->GetProperties()));
}

} // namespace
