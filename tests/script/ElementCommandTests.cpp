// Sample, impulse, purge and output commands through a stand-in of the engine classes above the
// script host (ScriptTreeAccess), the element members that read sample and loop data, and where
// the paths of every file command may lead.

#include <gtest/gtest.h>

#include "tests/script/ScriptCommandTestSupport.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "foundation/AsyncCommandManagerCommand.h"
#include "foundation/DefaultOutputStream.h"
#include "script/ScriptCommandApi.h"
#include "script/ScriptTreeAccess.h"
#include "tests/vfs/VfsTestSupport.h"

namespace qel::test
{
namespace
{

using Kind = ScriptTreeAccess::Kind;

struct StandInElement : ProcessingElement
{
    StandInElement(const char* name, Kind k) : ProcessingElement("StandIn", name), kind(k) {}
    Kind kind;
    // What PurgeChildren returns for this element. A purge of a program reaches its oscillators
    // through these lists, level by level.
    std::vector<std::shared_ptr<Element>> children;
    bool purged = false;
    String outputName;
    std::shared_ptr<std::vector<float>> sample; // swapped under the commit lock
    // Empty unless a test fills it, in which case GetLoopInfo and GetSampleInfo return it as it
    // stands, with no link to the data in sample.
    std::optional<ScriptTreeAccess::LoopInfo> loop;
    std::optional<ScriptTreeAccess::SampleInfo> info;
};

// The static_cast does no check, so an Element that reaches StandInTree must have been made as a
// StandInElement, as ElementCommandTree::Make does. The const_cast lets the const getters and the
// setters of the tree share this one helper.
StandInElement& As(const Element& element)
{
    return const_cast<StandInElement&>(static_cast<const StandInElement&>(element));
}

/** Decodes 16-bit WAV data into floats off the lock; installs under the oscillator lock. */
class StandInTree : public ScriptTreeAccess
{
public:
    // Carries the decoded samples from PrepareSample, which needs no lock, to CommitSample, which
    // merely swaps a pointer.
    struct Decoded : Prepared
    {
        std::shared_ptr<std::vector<float>> samples;
    };

    Kind KindOf(const Element& element) const override { return As(element).kind; }

    // Returns null for a file that can't be opened, is shorter than a 44-byte header or doesn't
    // start with "RIFF". A missing file gives an empty string and so fails the same size check.
    std::unique_ptr<Prepared> PrepareSample(Element&, const Path& file) override
    {
        // Recorded before the file is opened, so a path counts as handed over even when its
        // content turns out not to be audio.
        Hand(file);
        std::ifstream in(file.GetString().ToStdString(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0)
            return nullptr;
        auto decoded = std::make_unique<Decoded>();
        // Two bytes make one sample and channels stay interleaved: a stereo file of 100 frames has
        // 400 data bytes and gives 200 floats. An odd last byte is dropped by the division.
        decoded->samples = std::make_shared<std::vector<float>>((bytes.size() - 44) / 2);
        const auto* pcm = reinterpret_cast<const std::int16_t*>(bytes.data() + 44);
        // Maps the 16-bit range to -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes
        // 0.5.
        for (std::size_t i = 0; i < decoded->samples->size(); ++i)
            (*decoded->samples)[i] = static_cast<float>(pcm[i]) / 32768.0f;
        return decoded;
    }
    RecursiveSpinLock& GetCommitLock(Element&) override { return oscillatorLock; }
    bool CommitSample(Element& oscillator, const Path&, Prepared* prepared) override
    {
        // Noted on the calling thread, since that is the thread that must own the lock. The test
        // reads the flag later from its own thread, hence the atomic.
        commitHeldLock = oscillatorLock.IsHeldByCurrentThread();
        // A purged oscillator reports success but keeps its old sample pointer, and the decoded
        // data goes away with prepared. This test comes before the null check, so a purged element
        // succeeds even with nothing prepared.
        if (As(oscillator).purged)
            return true;
        // A dynamic_cast of null gives null, so a failed PrepareSample and a foreign Prepared type
        // both end in the false below.
        auto* decoded = dynamic_cast<Decoded*>(prepared);
        if (decoded == nullptr)
            return false;
        As(oscillator).sample = decoded->samples;
        return true;
    }
    // Judges by the extension alone and never opens the file: "small.wav" loads and "notes.txt"
    // fails, whatever they contain.
    bool LoadImpulse(Element&, const Path& file) override
    {
        Hand(file);
        return file.GetExtension() == ".wav";
    }
    std::vector<std::shared_ptr<Element>> PurgeChildren(Element& element) override { return As(element).children; }
    // Returns whether the state changed: false means the oscillator was already as asked, not that
    // the purge failed. The gate runs before the comparison and the change, so a test can observe
    // or hold the command at each oscillator, including those that need no change.
    bool SetPurged(Element& oscillator, bool purge) override
    {
        if (gate != nullptr)
            gate(oscillator);
        if (As(oscillator).purged == purge)
            return false;
        As(oscillator).purged = purge;
        return true;
    }
    bool IsPurged(const Element& element) const override { return As(element).purged; }
    void SetOutputName(Element& element, const String& name) override { As(element).outputName = name; }
    String GetOutputName(const Element& element) const override { return As(element).outputName; }
    void ReapplyOutput(Element&) override { ++reapplied; }
    std::optional<SampleInfo> GetSampleInfo(const Element& element) override { return As(element).info; }
    std::optional<LoopInfo> GetLoopInfo(const Element& element) override { return As(element).loop; }
    // A fixed path, which the tests expect back from getLocation('documents').
    String GetProgramPath(const Element&) const override { return "/programs/piano.xml"; }
    Path GetSoundbankSampleFolder(const Element&) const override { return {}; }

    /** The files the loads were handed, in order. */
    std::vector<std::string> Handed()
    {
        const std::lock_guard hold(handedMutex);
        return handed;
    }

    RecursiveSpinLock oscillatorLock;
    std::atomic<bool> commitHeldLock { false };
    // Called from SetPurged with no lock around it, so assign it while no purge can be running:
    // either while the chooser blocks the queue or after the previous purge has reported back.
    std::function<void(Element&)> gate;
    int reapplied = 0;

private:
    void Hand(const Path& file)
    {
        const std::lock_guard hold(handedMutex);
        handed.push_back(file.GetString().ToStdString());
    }

    // Guards handed, which the loads append to while a test may copy it through Handed.
    std::mutex handedMutex;
    std::vector<std::string> handed;
};

/** Elements reach Lua as light userdata in these tests. */
struct ElementCommandTree : CommandTestTree
{
    ElementCommandTree()
    {
        tree = std::make_shared<StandInTree>();
        // The hooks are one shared object, so this replaces whatever tree was set before. The
        // fixture keeps its own pointer to reach the lock, the gate and the recorded paths.
        ScriptCommandHooks::Get().tree = tree;
        // Anything but light userdata gives null, which is how a plain number such as 5 in
        // _purge(5, true) comes to be an unknown object.
        ScriptCommandHooks::Get().toElement = [](lua_State* L, int index) -> Element* {
            return lua_islightuserdata(L, index) ? static_cast<Element*>(lua_touserdata(L, index)) : nullptr;
        };
    }

    // The fixture holds a second reference in owned, so an element lives until the test drops both
    // its own pointer and the entry here. Lua sees just a raw address and keeps nothing alive.
    std::shared_ptr<StandInElement> Make(const char* name, Kind kind)
    {
        auto element = std::make_shared<StandInElement>(name, kind);
        owned.push_back(element);
        return element;
    }

    /** Sets the element globals and the member functions as globals named "el_<member>". */
    void Expose(const std::vector<std::pair<const char*, Element*>>& elements)
    {
        lua_State* L = State();
        for (const auto& [name, element] : elements)
        {
            lua_pushlightuserdata(L, element);
            lua_setglobal(L, name);
        }
        // The table ends with an entry whose name is null. Setters get the prefix "set_" instead
        // of "el_", so the getter and the setter of output become el_output and set_output and
        // don't overwrite each other.
        for (const ScriptElementCommandMember* m = GetScriptElementCommandMembers(); m->name != nullptr; ++m)
        {
            const std::string name = std::string(m->kind == ScriptElementCommandMember::Kind::setter ? "set_" : "el_")
                                     + m->name;
            lua_pushcfunction(L, m->function);
            lua_setglobal(L, name.c_str());
        }
    }

    // Runs a chunk and returns the error message, or an empty string on success, so a test
    // compares with "" to require success and searches the text to require a given error. The
    // message is popped to keep the Lua stack level.
    std::string Lua(const std::string& code)
    {
        if (luaL_dostring(State(), code.c_str()) == 0)
            return "";
        std::string message = lua_tostring(State(), -1);
        lua_pop(State(), 1);
        return message;
    }

    std::shared_ptr<StandInTree> tree;
    std::vector<std::shared_ptr<StandInElement>> owned;
};

// Writes a 44-byte header and then 16-bit stereo data at 44.1 kHz, four bytes a frame. The data
// size must fit in 32 bits, so frames has to stay below 2^30.
void WriteWav(const std::string& file, std::size_t frames)
{
    std::ofstream out(file, std::ios::binary);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * 4);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36 header bytes plus the
    // data.
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    // One block of 65536 stereo frames is filled once and written repeatedly, so a file of many
    // megabytes needs just 256 KB of memory here.
    std::vector<std::int16_t> block(2 * 65536);
    // A repeating pattern between -10000 and 9999. The subtraction wraps in unsigned arithmetic,
    // and the cast to 16 bits brings back the negative value: i = 0 gives -10000.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
    // The last write is cut to the frames left: 100 frames make one write of 400 bytes, and
    // 8,000,000 frames make 123 writes, the last one partial.
    for (std::size_t done = 0; done < frames; done += 65536)
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::size_t>(65536, frames - done) * 4));
}

// Loads a file big enough to take many audio blocks while a second thread keeps trying the
// oscillator lock. Reading or decoding under the lock would show up as a long run of skipped
// blocks.
TEST(ElementCommands, LargeSampleLoadsWhileAudioKeepsRendering)
{
    ElementCommandTree tree;
    WriteWav(tree.File("big.wav"), 8'000'000); // 32 MB
    auto oscillator = tree.Make("osc", Kind::sampleOscillator);
    ASSERT_TRUE(tree.LoadWithFolder("done = false"));
    tree.Expose({ { "osc", oscillator.get() } });

    // The audio side: a block every millisecond that tries the oscillator lock, as renderers do.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, skipped { 0 };
    std::thread audio([&] {
        while (! stop.load())
        {
            // Never waits: a busy lock means a skipped block, as in a renderer that can't afford
            // to block. A lock that was gained is released at once, so this thread barely delays
            // the swap.
            if (tree.tree->oscillatorLock.TryLock())
                tree.tree->oscillatorLock.Unlock();
            else
                ++skipped;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_EQ(tree.Lua("__registerAsyncCallback(el_loadSample(osc, dir .. 'big.wav'), function(c) "
                       "ok = c.success; done = true end)"),
              "");
    // The result is kept and asserted after the join. An ASSERT that fails returns from the test,
    // and destroying a std::thread that is still joinable ends the process.
    const bool finished = tree.RunUntil("done", 60000);
    stop = true;
    audio.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(tree.Global("ok"));
    ASSERT_NE(oscillator->sample, nullptr);
    // 8,000,000 stereo frames are 16,000,000 interleaved samples, so the whole file was decoded
    // and not just a part.
    EXPECT_EQ(oscillator->sample->size(), 16'000'000u);
    EXPECT_TRUE(tree.tree->commitHeldLock.load()); // the swap itself happens under the lock
    // Reading under the lock skipped every block of the load (thousands here); now only the swap
    // holds it, which a block on a busy machine may meet once.
    EXPECT_GT(blocks.load(), 100);
    EXPECT_LE(skipped.load(), 1);
}

// Covers both ways a load can fail: a wrong kind of target raises a Lua error at the call, while a
// bad file or a vanished target lets the command run and shows up as success = false in its
// callback.
TEST(ElementCommands, LoadCommandsCheckTargetsAndReportFailures)
{
    ElementCommandTree tree;
    WriteWav(tree.File("small.wav"), 100);
    tree.Write("notes.txt", "not audio");
    auto oscillator = tree.Make("osc", Kind::sampleOscillator);
    auto analog = tree.Make("analog", Kind::oscillator);
    auto reverb = tree.Make("reverb", Kind::impulseEffect);
    auto gone = tree.Make("gone", Kind::sampleOscillator);
    ASSERT_TRUE(tree.LoadWithFolder("done, r = false, {}"));
    tree.Expose({ { "osc", oscillator.get() }, { "analog", analog.get() }, { "reverb", reverb.get() }, { "gone", gone.get() } });
    EXPECT_NE(tree.Lua("el_loadSample(analog, 'x.wav')").find("this element can't load a sample"), std::string::npos);
    EXPECT_NE(tree.Lua("el_loadImpulse(osc, 'x.wav')").find("this element can't load an Impulse response"),
              std::string::npos);
    // The chooser holds the command thread while the targets change under the queued commands.
    tree.processor->SetProperty("ScriptPath", ElementProperty(String(tree.File("script.lua"))));
    ASSERT_EQ(tree.Lua("_browseForFile('open', 'hold', '', '')"), "");
    // track counts the commands still outstanding and stores each outcome in r under its name.
    // done becomes true when the count is back at zero, so one RunUntil covers all eight loads.
    ASSERT_EQ(tree.Lua(R"(
        local n = 0
        local function track(name, c)
            n = n + 1
            __registerAsyncCallback(c, function(cmd) r[name] = tostring(cmd.success); n = n - 1; done = n == 0 end)
        end
        track("sample", el_loadSample(osc, "small.wav"))       -- found beside the script
        track("notAudio", el_loadSample(osc, dir .. "notes.txt"))
        track("missing", el_loadSample(osc, dir .. "none.wav"))
        track("folder", el_loadSample(osc, dir))
        track("outside", el_loadSample(osc, "/etc/hostname"))
        track("impulse", el_loadImpulse(reverb, dir .. "small.wav"))
        track("badImpulse", el_loadImpulse(reverb, dir .. "notes.txt"))
        track("gone", el_loadSample(gone, dir .. "small.wav"))
    )"), "");
    // The order matters: the chooser must be open, and so blocking the queue, before the element
    // is deleted. Otherwise the load into "gone" could already have run.
    ASSERT_TRUE(tree.WaitForChooser());
    // Removes the fixture's reference. This works because "gone" was the last element made, so a
    // new Make call after it would need a different way to find the entry.
    tree.owned.pop_back();
    gone.reset(); // deleted before its command runs
    // An empty answer closes the chooser and lets the queued loads run.
    tree.chooser->Answer("");
    ASSERT_TRUE(tree.RunUntil("done"));
    const auto result = [&](const char* name) { return tree.Field("r", name); };
    EXPECT_EQ(result("sample"), "true");
    EXPECT_EQ(result("notAudio"), "false");
    EXPECT_EQ(result("missing"), "false");
    EXPECT_EQ(result("folder"), "false");
    EXPECT_EQ(result("outside"), "false");
    EXPECT_EQ(result("impulse"), "true");
    EXPECT_EQ(result("badImpulse"), "false"); // a failed impulse is reported
    EXPECT_EQ(result("gone"), "false");
}

/** A volume whose writes land in its file map; records the files it opened for writing. */
class WritableVolume : public vfstest::MemoryVolume
{
public:
    using MemoryVolume::MemoryVolume;

    // Notes the name and returns a new memory stream. The bytes are not put back into files, so a
    // test can ask whether a file was opened for writing but not what was saved in it.
    std::unique_ptr<OutputStream> CreateOutputStream(const Path& relative, int) override
    {
        const std::lock_guard hold(mutex);
        written.push_back(relative.GetString().ToStdString());
        return std::make_unique<DefaultOutputStream>(new juce::MemoryOutputStream(), true);
    }

    // Takes the name relative to the volume, spelled as CreateOutputStream received it, without
    // the "$Volume/" part.
    bool Wrote(const std::string& name)
    {
        const std::lock_guard hold(mutex);
        return std::find(written.begin(), written.end(), name) != written.end();
    }

private:
    std::mutex mutex;
    std::vector<std::string> written;
};

// Runs seven file commands against ten kinds of place and compares each outcome with a table of
// allowed reads and writes. Source files exist in all places but the unmounted one, so a refused
// read can't be mistaken for a missing file.
TEST(ScriptFileConfinement, EveryCommandReachesOnlyTheAllowedPlaces)
{
    ElementCommandTree tree;
    // A sibling of the test folder, so the "climb" place can reach it with a single "../" from the
    // script's folder.
    const std::filesystem::path outside = tree.folder.parent_path() / (tree.folder.filename().string() + "_outside");
    std::filesystem::create_directories(outside);
    tree.Write("Docs.qfs2", "a container kept among the documents");

    // Volumes stay mounted until the process ends: fresh names for every run.
    const std::string unique = juce::Uuid().toString().substring(0, 8).toStdString();
    // Takes the raw pointer before ownership moves to the Volume pointer, since the test still
    // needs it to fill files and to ask Wrote.
    const auto mount = [](std::unique_ptr<WritableVolume> volume) {
        WritableVolume* kept = volume.get();
        std::unique_ptr<Volume> base = std::move(volume);
        EXPECT_TRUE(VFSHolder::GetInstance().Mount(base));
        return kept;
    };
    WritableVolume* resource =
        mount(std::make_unique<WritableVolume>(("Res" + unique).c_str(), Volume::Kind::Resources));
    // "Own" and "Foreign" are built in the same way. What sets them apart is OriginalProgramPath,
    // which is pointed into "Own" further down and so opens that volume to the script.
    WritableVolume* own = mount(std::make_unique<WritableVolume>(("Own" + unique).c_str()));
    // Its container file lies in the script's own folder, which is what makes this volume readable
    // and writable, unlike "Foreign", which has no such path.
    WritableVolume* documents = mount(std::make_unique<WritableVolume>(
        ("Docs" + unique).c_str(), Volume::Kind::Container, Path(String(tree.File("Docs.qfs2")))));
    WritableVolume* foreign = mount(std::make_unique<WritableVolume>(("Foreign" + unique).c_str()));

    struct Place
    {
        const char* tag;
        std::string prefix; // Lua expression of the folder, ending in '/'
        WritableVolume* volume; // where its files live; null: the device folder below
        std::filesystem::path folder;
        bool read, write;
    };
    // Lua long brackets take the text literally, so a backslash in a native path isn't read as an
    // escape.
    const std::string outsideText = "[[" + outside.string() + "/]]";
    // "device" and "nativeRoot" name the same real folder, as do "outside", "outsideOnRoot" and
    // "climb". The files are identical in kind, so a different result comes from how the path is
    // written: a leading '$' in front of a native path is refused even where the plain path is
    // allowed.
    const std::vector<Place> places = {
        { "device", "dir", nullptr, tree.folder, true, true },
        { "nativeRoot", "'$' .. dir", nullptr, tree.folder, false, false },
        { "outside", outsideText, nullptr, outside, false, false },
        { "outsideOnRoot", "'$' .. " + outsideText, nullptr, outside, false, false },
        { "climb", "dir .. '../" + outside.filename().string() + "/'", nullptr, outside, false, false },
        { "resource", "'$Res" + unique + "/'", resource, {}, true, false },
        { "own", "'$Own" + unique + "/'", own, {}, true, true },
        { "documents", "'$Docs" + unique + "/'", documents, {}, true, true },
        { "foreign", "'$Foreign" + unique + "/'", foreign, {}, false, false },
        { "unmounted", "'$Nowhere" + unique + "/'", nullptr, {}, false, false },
    };
    std::string placeTable = "places = {";
    for (const Place& place : places)
    {
        placeTable += "{ tag = '" + std::string(place.tag) + "', at = " + place.prefix + " },";
        // The first three are enough for their load commands to succeed. "RIFF" alone is shorter
        // than a WAV header, so PrepareSample turns it down even in an allowed place.
        const std::map<std::string, std::string> files = {
            { "data", "text" }, { "state", "<QEL4><ScriptProcessor/></QEL4>" }, { "song", "MThd" }, { "tone", "RIFF" }
        };
        for (const auto& [kind, content] : files)
        {
            // The tag in the name keeps places that share a folder apart: "newData-device.x" and
            // "newData-nativeRoot.x" can't be taken for each other when the results are checked.
            const std::string name = kind + "-" + place.tag + ".x";
            if (place.volume != nullptr)
                place.volume->files[name] = content;
            else if (! place.folder.empty())
                std::ofstream(place.folder / name, std::ios::binary) << content;
        }
    }
    placeTable += "}\n";

    ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
    // Supplies the ScriptProcessor element that the prepared state files also have. The hook below
    // drops the loaded state, as the test looks just at whether the command succeeded.
    hooks.saveState = [](ScriptProcessor&, tinyxml2::XMLElement& root) {
        root.InsertNewChildElement("ScriptProcessor");
    };
    hooks.setPendingState = [](ScriptProcessor&, std::unique_ptr<tinyxml2::XMLDocument>) {};
    auto oscillator = tree.Make("osc", Kind::sampleOscillator);
    ASSERT_TRUE(tree.LoadWithFolder("done, r = false, {}\n" + placeTable));
    tree.Expose({ { "osc", oscillator.get() } });
    const std::string ownProgram = "$Own" + unique + "/Program.qel";
    tree.processor->SetProperty("OriginalProgramPath", ElementProperty(String(ownProgram.c_str())));

    // The MIDI file is created first because _saveMidi needs its result, so all other commands are
    // queued from that callback: 10 places times 7 commands, 70 in all. done can't become true
    // before then, as nothing sets it until the first tracked command reports.
    ASSERT_EQ(tree.Lua(R"(
        local n = 0
        local function track(name, c, outcome)
            n = n + 1
            __registerAsyncCallback(c, function(cmd) r[name] = tostring(outcome(cmd)); n = n - 1; done = n == 0 end)
        end
        local function succeeded(cmd) return cmd.success end
        __registerAsyncCallback(_createMidiFile(1, 4), function(created)
            for _, p in ipairs(places) do
                local function at(kind) return p.at .. kind .. "-" .. p.tag .. ".x" end
                track("loadData:" .. p.tag, _loadData(at("data")), function(cmd) return cmd.data ~= nil end)
                track("loadState:" .. p.tag, _loadState(at("state")), succeeded)
                track("loadMidi:" .. p.tag, _loadMidi(at("song")), succeeded)
                track("loadSample:" .. p.tag, el_loadSample(osc, at("tone")), succeeded)
                track("saveData:" .. p.tag, _saveData("new", at("newData")), succeeded)
                track("saveState:" .. p.tag, _saveState(at("newState")), succeeded)
                track("saveMidi:" .. p.tag, _saveMidi(created.midi, at("newSong")), succeeded)
            end
        end)
    )"), "");
    ASSERT_TRUE(tree.RunUntil("done"));

    const std::vector<std::string> handed = tree.tree->Handed();
    for (const Place& place : places)
    {
        SCOPED_TRACE(place.tag);
        const auto result = [&](const char* command) {
            return tree.Field("r", (std::string(command) + ":" + place.tag).c_str());
        };
        const std::string expectRead = place.read ? "true" : "false";
        EXPECT_EQ(result("loadData"), expectRead);
        EXPECT_EQ(result("loadState"), expectRead);
        EXPECT_EQ(result("loadMidi"), expectRead);
        // el_loadSample fails everywhere here because of the short content, so its success says
        // nothing about access. What counts is whether the path got as far as PrepareSample.
        const std::string tone = std::string("tone-") + place.tag + ".x";
        // Compares the end of the path, as the folder in front of it may be spelled differently
        // after resolving. The "tone-" and ".x" around the tag keep "outside" from matching
        // "outsideOnRoot".
        const bool toneHanded = std::any_of(handed.begin(), handed.end(), [&](const std::string& file) {
            return file.size() >= tone.size() && file.compare(file.size() - tone.size(), tone.size(), tone) == 0;
        });
        EXPECT_EQ(toneHanded, place.read);
        for (const char* kind : { "newData", "newState", "newSong" })
        {
            SCOPED_TRACE(kind);
            const std::string name = std::string(kind) + "-" + place.tag + ".x";
            // Looks at the place itself and not at what the command reported, so a save that
            // claims to have been refused but still wrote something is caught. The unmounted place
            // has neither volume nor folder and counts as not written.
            const bool written = place.volume != nullptr ? place.volume->Wrote(name)
                                 : ! place.folder.empty() && std::filesystem::exists(place.folder / name);
            EXPECT_EQ(written, place.write);
        }
        EXPECT_EQ(result("saveData"), place.write ? "true" : "false");
        EXPECT_EQ(result("saveState"), place.write ? "true" : "false");
        EXPECT_EQ(result("saveMidi"), place.write ? "true" : "false");
    }
    // With an error code, remove_all doesn't throw, so a failed cleanup can't fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(outside, ignored);
}

// Builds a program of two layers with two keygroups each and one oscillator per keygroup, purges
// it, and then cancels a reload after its first oscillator. The gate makes the progress and the
// moment of cancelling exact instead of a matter of timing.
TEST(ElementCommands, PurgeWalksTheBranchAndStopsWhenCancelled)
{
    ElementCommandTree tree;
    auto program = tree.Make("program", Kind::synthElement);
    std::vector<std::shared_ptr<StandInElement>> oscillators;
    for (int l = 0; l < 2; ++l)
    {
        auto layer = tree.Make("layer", Kind::synthElement);
        for (int k = 0; k < 2; ++k)
        {
            auto keygroup = tree.Make("keygroup", Kind::keygroup);
            auto oscillator = tree.Make("osc", Kind::sampleOscillator);
            keygroup->children.push_back(oscillator);
            oscillators.push_back(oscillator);
            layer->children.push_back(keygroup);
        }
        program->children.push_back(layer);
    }
    auto delay = tree.Make("delay", Kind::other);
    ASSERT_TRUE(tree.LoadWithFolder("done = false"));
    tree.Expose({ { "program", program.get() }, { "delay", delay.get() }, { "osc1", oscillators[0].get() } });
    // A single bad target raises an error at once, whereas the same kinds of value inside a list,
    // as in "mixed" below, are passed over.
    EXPECT_NE(tree.Lua("_purge(5, true)").find("unknown object, can't be purged"), std::string::npos);
    EXPECT_NE(tree.Lua("_purge(delay, true)").find("This kind of Element can't be purged"), std::string::npos);

    // The chooser holds the command thread until the test has the purge command in hand.
    ASSERT_EQ(tree.Lua(R"(
        _browseForFile("open", "hold", "", "")
        mixed = _purge({ osc1, 7, delay }, true)
        whole = _purge(program, true)
        __registerAsyncCallback(whole, function(c)
            result = c.state .. "," .. tostring(c.success) .. "," .. c.progress; done = true
        end)
    )"), "");
    // Fetches the C++ command behind the Lua value so the gate can read its progress from outside
    // Lua. After the pop the global "whole" still refers to the value, so it isn't collected.
    lua_getglobal(tree.State(), "whole");
    const auto* holder = lua::ToHolder(tree.State(), -1);
    ASSERT_NE(holder, nullptr);
    const auto* command = static_cast<const AsyncCommandManager::Command*>(
        lua::CastHolder(tree.State(), *holder, &lua::ClassId<AsyncCommandManager::Command>::tag));
    lua_pop(tree.State(), 1);
    // Filled by the gate during the purge and read by the test after the callback has set done, so
    // it needs no lock.
    std::vector<double> progress;
    tree.tree->gate = [&](Element&) { progress.push_back(command->GetProgress()); };
    ASSERT_TRUE(tree.WaitForChooser());
    tree.chooser->Answer("");
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_EQ(tree.Text("result"), "finished,true,1");
    // The mixed list holds only the oscillator: one call, then the four of the branch, each
    // keygroup a quarter of the program.
    EXPECT_EQ(progress, (std::vector<double> { 0.0, 0.0, 0.25, 0.5, 0.75 }));
    for (const auto& oscillator : oscillators)
        EXPECT_TRUE(oscillator->purged);

    // Loading again, cancelled while the first oscillator is being loaded: the rest stay purged.
    std::atomic<bool> entered { false }, release { false };
    // Holds the command inside SetPurged for the first oscillator, before its state changes, until
    // the test has sent the cancel.
    tree.tree->gate = [&](Element&) {
        entered = true;
        while (! release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_EQ(tree.Lua(R"(
        done = false
        again = _purge({ program }, false)
        __registerAsyncCallback(again, function(c)
            result = c.state .. "," .. tostring(c.finished) .. "," .. tostring(c.success) .. "," .. c.progress; done = true
        end)
    )"), "");
    // Polls for about five seconds at least, so a command that never reaches an oscillator fails
    // the test instead of hanging it.
    for (int i = 0; i < 5000 && ! entered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(entered.load());
    ASSERT_EQ(tree.Lua("again:cancel()"), "");
    // Released after the cancel, never before: otherwise the command could load further
    // oscillators before it noticed.
    release = true;
    ASSERT_TRUE(tree.RunUntil("done"));
    // A cancelled command still counts as finished and ends at progress 1, so a script must look
    // at success or state to tell it from a completed one.
    EXPECT_EQ(tree.Text("result"), "cancelled,true,false,1");
    // The oscillator in progress is completed, since its SetPurged call had already begun. The
    // cancel takes effect before the next one.
    EXPECT_FALSE(oscillators[0]->purged);
    for (std::size_t i = 1; i < oscillators.size(); ++i)
        EXPECT_TRUE(oscillators[i]->purged);
}

// Checks what scripts read about locations, output numbers, slices and sample data, including the
// values for unset or unusable input.
TEST(ElementCommands, OutputNumbersAndLoopFacts)
{
    ElementCommandTree tree;
    auto part = tree.Make("part", Kind::synthElement);
    auto effect = tree.Make("effect", Kind::other);
    auto loop = tree.Make("loop", Kind::sampleOscillator);
    ScriptTreeAccess::LoopInfo info;
    info.loopStart = 0;
    info.loopEnd = 88200;
    info.bars = 1;
    info.numerator = 4;
    info.denominator = 4;
    // Start and length in frames. With 88200 frames for one 4/4 bar, a beat is 22050 frames, so
    // the second slice starts exactly on beat 1, counted from 0.
    info.slices = { { 0, 22050 }, { 22050, 22050 } };
    info.sampleRate = 44100.0f;
    loop->loop = info;
    ScriptTreeAccess::SampleInfo sample;
    sample.name = "s";
    sample.frames = 88200;
    sample.sampleRate = 44100.0f;
    loop->info = sample;
    ASSERT_TRUE(tree.LoadWithFolder("done = false"));
    tree.Expose({ { "part", part.get() }, { "effect", effect.get() }, { "loop", loop.get() } });

    tree.processor->SetProperty("ScriptPath", ElementProperty(String("/a/b/script.lua")));
    ASSERT_EQ(tree.Lua("where = getLocation('Script') .. '|' .. getLocation('documents') .. '|' .. "
                       "tostring(getLocation('Temp') ~= '')"),
              "");
    EXPECT_EQ(tree.Text("where"), "/a/b|/programs/piano.xml|true");

    EXPECT_NE(tree.Lua("set_output(effect, 2)").find("this element can't change its output"), std::string::npos);
    // An element with no output name yet reads as output 1, while an element that can't be routed
    // reads as 0.
    ASSERT_EQ(tree.Lua("a = el_output(part) .. ',' .. el_output(effect)"), "");
    EXPECT_EQ(tree.Text("a"), "1,0");
    part->outputName = "$Engine/Out 3";
    ASSERT_EQ(tree.Lua("b = el_output(part)"), "");
    EXPECT_EQ(tree.Text("b"), "3");
    // The _loadData call is just a marker queued behind the output change: its callback sets done
    // whether or not 'x' loads, and the name is read after that.
    ASSERT_EQ(tree.Lua("set_output(part, 2); __registerAsyncCallback(_loadData('x'), function() done = true end)"), "");
    ASSERT_TRUE(tree.RunUntil("done"));
    EXPECT_EQ(part->outputName.ToStdString(), "$Engine/Out 2");

    // Slice numbers start at 1, so 0, 3 and NaN are all out of range and give nil. The extra
    // parentheses cut each call to exactly one value, since tostring raises an error when a
    // function returns nothing at all.
    ASSERT_EQ(tree.Lua(R"(
        local s = el_getSliceInfo(loop, 2)
        local i = el_sampleInfo(loop)
        c = el_numSlices(loop) .. "," .. s.beatPos .. "," .. s.start .. "," .. i.duration .. ","
            .. tostring(i.loopStart) .. "," .. tostring((el_getSliceInfo(loop, 0))) .. ","
            .. tostring((el_getSliceInfo(loop, 3))) .. "," .. tostring((el_getSliceInfo(loop, 0 / 0)))
    )"), "");
    // Two slices; slice 2 is at beat 22050 / 22050 = 1 and at 22050 / 44100 s = 500 ms; the sample
    // lasts 88200 / 44100 s = 2000 ms. loopStart is nil because the SampleInfo above leaves it
    // unset.
    EXPECT_EQ(tree.Text("c"), "2,1,500,2000,nil,nil,nil,nil");
    // A zero meter denominator or an empty loop has no beat scale: nil, never inf or NaN.
    loop->loop->denominator = 0;
    ASSERT_EQ(tree.Lua("d = tostring((el_getSliceInfo(loop, 1)))"), "");
    EXPECT_EQ(tree.Text("d"), "nil");
    loop->loop->denominator = 4;
    loop->loop->loopEnd = 0;
    ASSERT_EQ(tree.Lua("e = tostring((el_getSliceInfo(loop, 1)))"), "");
    EXPECT_EQ(tree.Text("e"), "nil");
}

} // namespace
} // namespace qel::test

// The same load into the engine's own sample player and wavetable oscillator: the file is read
// (and a wavetable built) before the oscillator's lock is taken, so renders that only try the lock
// never meet a busy one for the length of the read. Reads of the file now and then ask another
// thread to try the lock, as the audio thread would: a read under the lock finds it busy, whatever
// the machine's load does to the timing.
#include "engine/sample/SampleReaderHooks.h"
#include "support/ForwardingStream.h"
#include "tests/script/EngineSampleAccess.h"
#include "vfs/VolumeHooks.h"

namespace qel::test
{
namespace
{

// Counters shared by the streams, their probe threads and the test, hence atomic. busy counts
// failed lock attempts and can grow at most once per 64 reads of a stream, so it isn't a share of
// reads.
struct LockProbes
{
    std::atomic<int> reads { 0 };
    std::atomic<int> busy { 0 };
};

// Passes reads through unchanged and now and then checks whether the lock is free at that moment.
// It holds references to the lock and the counters, so both must outlive the stream.
class LockProbingStream : public ForwardingStream
{
public:
    LockProbingStream(std::unique_ptr<InputStream> inner, RecursiveSpinLock& probed, LockProbes& counts)
        : ForwardingStream(std::move(inner)), lock(probed), probes(counts)
    {
    }

    std::int32_t Read(void* buffer, std::int32_t count) override
    {
        ++probes.reads;
        if (readsHere++ % 64 == 0) // the first read of each opening, and every 64th
        {
            // The attempt needs a thread of its own: the lock is recursive, so the reading thread
            // could take it again even while holding it and would never find it busy.
            std::thread audio([this] {
                if (lock.TryLock())
                    lock.Unlock();
                else
                    ++probes.busy;
            });
            // Joined before the read goes on, so the attempt falls within this read and the lock's
            // state can't change on the reading thread in the meantime.
            audio.join();
        }
        return ForwardingStream::Read(buffer, count);
    }

private:
    RecursiveSpinLock& lock;
    LockProbes& probes;
    int readsHere = 0;
};

/** While it lives, every sample file the volumes open is read through a LockProbingStream. */
class ProbedReads
{
public:
    // Wraps the factory that is installed at this moment and still calls it, so the normal reader
    // must be set up first. The lambda keeps this and the lock by reference, which is why the
    // object can't be copied and the lock must outlive it.
    explicit ProbedReads(RecursiveSpinLock& lock) : previous(VolumeHooks::GetSampleReaderFactory())
    {
        VolumeHooks::SetSampleReaderFactory([this, &lock](const String& name, std::unique_ptr<InputStream> stream) {
            return previous(name, std::make_unique<LockProbingStream>(std::move(stream), lock, probes));
        });
    }
    // Puts the earlier factory back so later tests read without probes. Streams opened before this
    // still point at probes and must not be read afterwards.
    ~ProbedReads() { VolumeHooks::SetSampleReaderFactory(previous); }

    ProbedReads(const ProbedReads&) = delete;
    ProbedReads& operator=(const ProbedReads&) = delete;

    LockProbes probes;

private:
    const VolumeHooks::SampleReaderFactory previous;
};

void InstallEngineSampleCommands(CommandTestTree& tree, const char* name, Element* element)
{
    ScriptCommandHooks::Get().tree = std::make_shared<EngineSampleAccess>();
    ScriptCommandHooks::Get().toElement = [](lua_State* L, int index) -> Element* {
        return lua_islightuserdata(L, index) ? static_cast<Element*>(lua_touserdata(L, index)) : nullptr;
    };
    lua_pushlightuserdata(tree.State(), element);
    lua_setglobal(tree.State(), name);
    // Relies on loadSample being the first entry of the member table; putting another member in
    // front would bind the wrong function to this name.
    lua_pushcfunction(tree.State(), GetScriptElementCommandMembers()[0].function); // loadSample
    lua_setglobal(tree.State(), "el_loadSample");
}

// Repeats the lock check with a real SamplePlayer. It counts lock probes during the reads instead
// of timing blocks, so the result doesn't depend on the machine's speed.
TEST(ElementCommands, SamplePlayerLoadsOutsideItsLock)
{
    InstallSampleReaderHooks();
    CommandTestTree tree;
    WriteWav(tree.File("player.wav"), 6'000'000); // 24 MB
    auto player = std::make_shared<SamplePlayer>("player");
    ASSERT_TRUE(tree.LoadWithFolder("done = false"));
    InstallEngineSampleCommands(tree, "player", player.get());

    // Created after the hooks are installed, so that it wraps their factory, and before the load,
    // so that the file is opened through the probing stream.
    ProbedReads reads(player->GetLock());
    ASSERT_EQ(luaL_dostring(tree.State(), "__registerAsyncCallback(el_loadSample(player, dir .. 'player.wav'), "
                                          "function(c) ok = c.success; done = true end)"),
              0);
    ASSERT_TRUE(tree.RunUntil("done", 60000));
    EXPECT_TRUE(tree.Global("ok"));
    ASSERT_NE(player->GetSampleRef(), nullptr);
    EXPECT_TRUE(player->GetSampleRef()->IsLoaded());
    EXPECT_EQ(player->GetSampleRef()->GetUserCount(SampleRef::memoryMode), 1); // the preloaded use is gone
    // Read under the lock, every probe found it busy.
    EXPECT_GT(reads.probes.reads.load(), 0);
    EXPECT_EQ(reads.probes.busy.load(), 0);
}

// The same check for a load that also builds a wavetable from the file. 2048 * 64 = 131072 frames
// have to come out as 64 waves, which shows that the whole file was used.
TEST(ElementCommands, WavetableLoadsOutsideItsLockAndInstallsUnderIt)
{
    InstallSampleReaderHooks();
    CommandTestTree tree;
    WriteWav(tree.File("Pad_2048.wav"), 2048 * 64); // 64 waves of 2048 frames
    auto wavetable = std::make_shared<WaveTableOscillator>("sine");
    ASSERT_TRUE(tree.LoadWithFolder("done = false"));
    InstallEngineSampleCommands(tree, "wavetable", wavetable.get());

    ProbedReads reads(wavetable->GetLock());
    ASSERT_EQ(luaL_dostring(tree.State(), "__registerAsyncCallback(el_loadSample(wavetable, dir .. 'Pad_2048.wav'), "
                                          "function(c) ok = c.success; done = true end)"),
              0);
    ASSERT_TRUE(tree.RunUntil("done", 60000));
    EXPECT_TRUE(tree.Global("ok"));
    ASSERT_NE(wavetable->GetMipMap(), nullptr);
    EXPECT_EQ(wavetable->GetMipMap()->GetNumWaves(), 64u);
    // The waves are read, and built from what was read, before the lock is taken.
    EXPECT_GT(reads.probes.reads.load(), 0);
    EXPECT_EQ(reads.probes.busy.load(), 0);
}

} // namespace
} // namespace qel::test
