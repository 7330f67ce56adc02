// A host's saved state as outside data: saved and loaded on different threads at once, naming
// files that are missing, outside its folder or no files at all, and holding values the engine
// corrects. Every accepted state must save to bytes that load back to the same bytes.

#include "InstrumentTestSupport.h"

#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/sample/SampleRef.h"
#include "plugin/framework/PluginStateChunk.h"
#include "support/ForwardingStream.h"
#include "vfs/VolumeHooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace qel::test
{
namespace
{

using Result = DefaultPluginBase::StateLoadResult;

// Builds the state text of a program with one zone. The path goes into the zone unchanged, so a
// test can pass a relative name, a device or a file that does not exist; options is the zone's
// PlaybackOptions element as XML text.
std::string StateWithSample(const std::string& samplePath, const std::string& options = std::string())
{
    Zone zone;
    zone.samplePath = samplePath;
    zone.playbackOptions = options;
    ProgramSpec spec;
    spec.zones = { zone };
    return MakeStateXml(spec);
}

// Asks the plugin for its state through the callback a host's save uses. The tests compare these
// vectors byte for byte, so two saves of an equal program have to give identical bytes.
std::vector<char> Saved(DefaultPluginBase& plugin)
{
    std::vector<char> state;
    plugin.onGetParams(state);
    return state;
}

// Unwraps a saved chunk to its XML text so that a test can search it for an attribute. The check
// inside is non-fatal: a chunk that does not decode marks the test failed, and the text is still
// returned to the caller.
std::string DecodedState(const std::vector<char>& state)
{
    std::string text;
    EXPECT_TRUE(HasText(ReadStateChunk(std::span<const char>(state.data(), state.size()), text)));
    return text;
}

// Loads state bytes straight into a plugin and passes on the result. The path stands for the file
// the state came from; the round-trip tests leave it at its default because they load bytes from
// memory.
Result LoadInto(DefaultPluginBase& plugin, const std::vector<char>& state, const String& path = String())
{
    return plugin.LoadState(std::span<const char>(state.data(), state.size()), path);
}

// Replaces the program over and over on one thread while another saves it. The three states differ
// in their sample files, and the third has one zone instead of two, so a save that mixed two
// programs or walked a replaced one has a chance to show as a crash or as bytes that do not load.
TEST(HostState, ASaverAndALoaderOnTwoThreadsNeverMeetAFreedTree)
{
    SampleFolder folder;
    SineSample sine;
    sine.frames = 2000;
    std::vector<std::string> states;
    for (const char* name : { "a.wav", "b.wav" })
    {
        Zone first, second;
        first.samplePath = folder.WriteSine(name, sine);
        second.samplePath = first.samplePath;
        second.lowKey = 64;
        ProgramSpec spec;
        spec.zones = { first, second };
        states.push_back(MakeStateXml(spec));
    }
    states.push_back(StateWithSample(folder.WriteSine("c.wav", sine)));

    InstrumentHost host(48000.0f, 128);
    ASSERT_EQ(host.Load(states[0]), Result::Loaded);

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };
    std::atomic<int> loads { 0 };
    std::atomic<int> unloadable { 0 };
    // Cycles through the states by i % 3, so each load after the first brings in a different
    // program from the one before. Both threads capture the test's locals by reference and
    // therefore must be joined before the test returns.
    std::thread loader([&] {
        for (std::size_t i = 0; ! stop; ++i, ++loads)
            if (host.Load(states[i % states.size()]) != Result::Loaded)
                ++unloadable;
    });
    std::thread saver([&] {
        // The checker is used by this thread alone. The loader never touches it, so a load that
        // fails here points at the saved bytes and not at a second race.
        InstrumentHost checker(48000.0f, 128);
        while (! stop)
        {
            const std::vector<char> state = Saved(host.plugin);
            if (LoadInto(checker.plugin, state) != Result::Loaded)
                ++unloadable;
            ++saves;
        }
    });

    const auto started = std::chrono::steady_clock::now();
    // Runs until both counters reach 200 or three seconds have passed, whichever comes first: 500
    // saves with 150 loads keeps going until the time is up. A slow machine may end with far
    // fewer, which is why the checks below ask just for more than zero.
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3)
           && (saves < 200 || loads < 200))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each thread finishes its current pass before it sees the flag. The counters are final once
    // both joins have returned, so they are checked after them.
    stop = true;
    loader.join();
    saver.join();

    EXPECT_GT(saves.load(), 0);
    EXPECT_GT(loads.load(), 0);
    EXPECT_EQ(unloadable.load(), 0);
}

TEST(HostState, SamplesThatCannotBeLoadedAreReportedAsErrors)
{
    SampleFolder folder;
    const std::string good = folder.WriteSine("good.wav", SineSample {});
    // A directory with a sample's name: the path exists and its extension fits, so neither an
    // existence check nor a look at the name is enough to reject it.
    ASSERT_TRUE(folder.folder.getChildFile("folder.wav").createDirectory());
    ASSERT_TRUE(folder.folder.getChildFile("garbage.wav").replaceWithText("not a sample"));

    struct Case
    {
        const char* name;
        std::string path;
        Result expected;
    };
    const std::string inFolder = folder.folder.getFullPathName().toStdString() + "/";
    const Case cases[] = {
        { "a loadable sample", good, Result::Loaded },
        { "a missing file", inFolder + "missing.wav", Result::LoadedWithErrors },
        { "a folder", inFolder + "folder.wav", Result::LoadedWithErrors },
        { "no sample data", inFolder + "garbage.wav", Result::LoadedWithErrors },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InstrumentHost host(48000.0f, 128);
        EXPECT_EQ(host.Load(StateWithSample(c.path)), c.expected);
        EXPECT_EQ(host.GetPlayers().size(), 1u); // the rest of the program stays
    }
}

TEST(HostState, PathsInAStateAreConfinedToItsFolderAndToFiles)
{
    SampleFolder folder;
    SineSample sine;
    sine.frames = 1000;
    const juce::File presets = folder.folder.getChildFile("presets");
    ASSERT_TRUE(presets.createDirectory());
    const std::string outside = folder.WriteSine("outside.wav", sine);
    folder.WriteSine("presets/inside.wav", sine);
    // By its name the link lies inside the presets folder, but it leads to outside.wav. Comparing
    // path text would accept it; the link has to be resolved to see where it ends.
    ASSERT_EQ(::symlink(outside.c_str(), presets.getChildFile("link.wav").getFullPathName().toRawUTF8()), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer comes
    // here. It has to be recognised as something other than a regular file before such an open.
    ASSERT_EQ(::mkfifo(presets.getChildFile("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* samplePath;
        Result expected;
    };
    const Case cases[] = {
        { "inside.wav", Result::Loaded },
        { "./inside.wav", Result::Loaded },
        { "../outside.wav", Result::LoadedWithErrors },
        { "link.wav", Result::LoadedWithErrors },
        { "pipe.wav", Result::LoadedWithErrors },
        { "/dev/zero", Result::LoadedWithErrors },
    };
    // No file is created at this path. It supplies the folder that relative sample names start
    // from, which is why inside.wav is found in presets.
    const String statePath(presets.getChildFile("state.qel").getFullPathName());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.samplePath);
        InstrumentHost host(48000.0f, 128);
        const std::string text = StateWithSample(c.samplePath);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(host.plugin.LoadState(std::span<const char>(text.data(), text.size()), statePath), c.expected);
        // A path that blocks (a FIFO, a device) would never return; a refused one returns at once
        // on a quiet machine, so the bound only has to outlast a busy machine's scheduling.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }

    // A full path the plugin saved itself still loads.
    InstrumentHost host(48000.0f, 128);
    // This is the same file that ../outside.wav named and was refused above. Here it is given by
    // its full path and loaded through the host without a state path, so what is refused above is
    // the way out of the folder and not the file.
    EXPECT_EQ(host.Load(StateWithSample(outside)), Result::Loaded);
}

// Compares the first save with the save of a plugin that loaded it, not with the number put in.
// The engine may correct a direction, provided the corrected value then survives another load and
// save unchanged.
TEST(HostState, AcceptedPlayDirectionsSaveToStatesThatLoadBackUnchanged)
{
    SampleFolder folder;
    SineSample sine;
    sine.frames = 1000;
    const std::string path = folder.WriteSine("dir.wav", sine);

    for (const char* direction : { "0", "1", "5", "-1", "2147483647" })
    {
        SCOPED_TRACE(direction);
        InstrumentHost host(48000.0f, 128);
        const std::string options = std::string("<PlaybackOptions Start=\"0\" Stop=\"0\" PlayDirection=\"") + direction + "\"/>";
        ASSERT_EQ(host.Load(StateWithSample(path, options)), Result::Loaded);
        const std::vector<char> first = Saved(host.plugin);

        InstrumentHost again(48000.0f, 128);
        ASSERT_EQ(LoadInto(again.plugin, first), Result::Loaded);
        EXPECT_EQ(Saved(again.plugin), first);
    }
}

// A streaming program in a host without a running streaming engine plays from memory; in every
// mode a Stop counted from the end is saved as the position it stands for.
TEST(HostState, StopPositionsSaveTheSameWhetherTheSampleStreamsOrNot)
{
    SampleFolder folder;
    SineSample sine;
    sine.frames = 4000;
    const std::string path = folder.WriteSine("stop.wav", sine);

    // The two flags are independent: programStreams is written into the program, engineRuns
    // decides whether the host is given a streaming engine. The third mode sets the first without
    // the second.
    struct Mode
    {
        const char* name;
        bool programStreams;
        bool engineRuns;
    };
    const Mode modes[] = { { "memory", false, false }, { "streamed", true, true }, { "no streaming engine", true, false } };
    for (const Mode& mode : modes)
        for (const char* stop : { "0", "-100" })
        {
            SCOPED_TRACE(std::string(mode.name) + ", Stop " + stop);
            Zone zone;
            zone.samplePath = path;
            zone.playbackOptions = std::string("<PlaybackOptions Start=\"0\" Stop=\"") + stop + "\"/>";
            ProgramSpec spec;
            spec.zones = { zone };
            spec.streaming = mode.programStreams;

            InstrumentHost host(48000.0f, 128, mode.engineRuns);
            ASSERT_EQ(host.Load(MakeStateXml(spec)), Result::Loaded);
            const std::vector<char> first = Saved(host.plugin);
            // The sample has 4000 frames, so Stop 0 is saved as 4000 and Stop -100 as 4000 - 100 =
            // 3900. The choice looks at the first character alone and fits just the two values in
            // the list; another value needs its own expected number.
            const std::string expected = std::string("Stop=\"") + (stop[0] == '0' ? "4000" : "3900") + "\"";
            EXPECT_NE(DecodedState(first).find(expected), std::string::npos);

            InstrumentHost again(48000.0f, 128, mode.engineRuns);
            ASSERT_EQ(LoadInto(again.plugin, first), Result::Loaded);
            EXPECT_EQ(Saved(again.plugin), first);
        }
}

// Every sample file byte the volumes read, counted through the installed reader factory. A
// streamed sample keeps its stream for the streaming thread: the count lives as long as it.
using ByteCount = std::shared_ptr<std::atomic<std::int64_t>>;

class CountingStream : public ForwardingStream
{
public:
    CountingStream(std::unique_ptr<InputStream> inner, ByteCount count)
        : ForwardingStream(std::move(inner)), bytesRead(std::move(count))
    {
    }

    std::int32_t Read(void* buffer, std::int32_t count) override
    {
        // Counts what the inner stream returned, not what was asked for, so a short read near the
        // end of a file adds its real size. Relaxed order is enough because the counter is a plain
        // total and no other data is published through it.
        const std::int32_t read = ForwardingStream::Read(buffer, count);
        bytesRead->fetch_add(read, std::memory_order_relaxed);
        return read;
    }

private:
    const ByteCount bytesRead;
};

// Swaps the global reader factory for a counting one while the object lives and puts the earlier
// one back when it goes. Nested objects must end in reverse order, as scopes do, or an outdated
// factory would be restored.
class CountedSampleReads
{
public:
    CountedSampleReads() : previous(VolumeHooks::GetSampleReaderFactory())
    {
        // The counting stream is wrapped directly around the file's stream, beneath whatever the
        // previous factory adds, so it sees the reads that reach the file. The lambda holds this,
        // so the object must stay in place while the factory is installed; that is also why
        // copying is deleted.
        VolumeHooks::SetSampleReaderFactory([this](const String& name, std::unique_ptr<InputStream> stream) {
            return previous(name, std::make_unique<CountingStream>(std::move(stream), bytes));
        });
    }
    ~CountedSampleReads() { VolumeHooks::SetSampleReaderFactory(previous); }

    CountedSampleReads(const CountedSampleReads&) = delete;
    CountedSampleReads& operator=(const CountedSampleReads&) = delete;

    const ByteCount bytes = std::make_shared<std::atomic<std::int64_t>>(0);

private:
    const VolumeHooks::SampleReaderFactory previous;
};

// A streaming program opens its samples streamed from the start: loading it reads each file's
// preload frames, never the whole file, and the program still plays the file's own frames.
TEST(HostState, StreamingProgramLoadReadsOnlyThePreloadFrames)
{
    SampleFolder folder;
    SineSample sine;
    sine.frames = 48000 * 20; // 20 s of stereo 16-bit: 3.84 MB, far beyond any preload
    const std::string path = folder.WriteSine("long.wav", sine);
    const std::int64_t fileBytes = juce::File(path).getSize();

    InstrumentHost host(48000.0f, 128, true);
    std::int64_t loadBytes = 0;
    {
        // The block limits the counting factory to the load. The total is copied out before the
        // block ends, since a stream kept for streaming goes on adding to the shared count
        // afterwards.
        const CountedSampleReads reads;
        Zone zone;
        zone.samplePath = path;
        ProgramSpec spec;
        spec.zones = { zone };
        spec.streaming = true;
        ASSERT_EQ(host.Load(MakeStateXml(spec)), Result::Loaded);
        loadBytes = reads.bytes->load();
    }

    ASSERT_EQ(host.GetPlayers().size(), 1u);
    const SamplePlayer& player = *host.GetPlayers().front();
    ASSERT_NE(player.GetSampleRef(), nullptr);
    EXPECT_NE(player.GetSampleRef()->GetStreamedSample(), nullptr);
    // Guards the upper bound below: had the load bypassed the counting factory, the total would be
    // 0 and would pass as a small read.
    EXPECT_GT(loadBytes, 0);
    EXPECT_LT(loadBytes, fileBytes / 4) << "a streaming load read " << loadBytes << " of " << fileBytes << " bytes";

    const Rendered out = host.Render({ NoteOnAt(0, 60) }, 4096, 128);
    // Exact equality means that file frame k arrives at output frame k with no resampling or gain
    // change. The step of 97 shares no factor with the block size of 128, so the 43 frames checked
    // fall at different positions within a block.
    for (std::uint32_t k = 0; k < 4096; k += 97)
        ASSERT_EQ(out.left[k], sine.ValueAt(k)) << "frame " << k;
}

} // namespace
} // namespace qel::test
