/*
 * Runs Lua scripts inside a script element of a small test engine and checks what comes out sample
 * by sample. A test loads script text into the processor, queues events for the coming block and
 * calls Render; it then reads the recorder behind the processor, the script's printed log or the
 * error state. Queue takes offsets from the start of the coming block, while recorded samples
 * count from the first render, so offset 20 after one 256-sample block is recorded at 276. A
 * loaded script's first block also carries a pair of controller events, 120 and 123, so tests
 * render once beforehand, clear the recorder or read through Musical().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "script/ScriptElementTypes.h"
#include <tinyxml2.h>
#include "script/ModuleLoaders.h"
#include "vfs/VFSHolder.h"
#include <algorithm>
#include "support/AllocationCounter.h"
#include "ScriptTestTree.h"

namespace
{

using qel::EventType;
using qel::test::Midi;
using qel::test::Note;
using qel::test::ReceivedEvent;
using qel::test::ScriptTestTree;

// Prints every callback with its event's fields in key order and the script time in samples.
const char* const kDumpScript = R"(
local function dump(name, e)
    local keys = {}
    for k in pairs(e) do keys[#keys + 1] = k end
    table.sort(keys)
    local parts = {}
    for _, k in ipairs(keys) do
        local v = e[k]
        parts[#parts + 1] = k .. "=" .. (type(v) == "userdata" and "id" or tostring(v))
    end
    __LuaManager:println(name .. " " .. table.concat(parts, ",") .. " @" .. __LuaManager:getTime() .. "\n")
end
function onNote(e) dump("onNote", e) end
function onRelease(e) dump("onRelease", e) end
function onController(e) dump("onController", e) end
function onPitchBend(e) dump("onPitchBend", e) end
function onAfterTouch(e) dump("onAfterTouch", e) end
function onPolyAfterTouch(e) dump("onPolyAfterTouch", e) end
function onProgramChange(e) dump("onProgramChange", e) end
function onTransport(playing) __LuaManager:println("onTransport " .. tostring(playing) .. "\n") end
)";

// One handler per event kind, so the log shows the order of the callbacks, their times and the
// exact fields of each table. pairs() skips nil fields, so a field that appears or disappears
// changes the line: notes carry id, pan, tune and vol but no input, while the other kinds carry
// input and no id.
TEST(ScriptProcessor, CallbacksSeeEveryEventInOrderWithExactTables)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(kDumpScript)) << tree.processor->GetErrorMessage();
    tree.Render(64); // the set-up's notes-off pair goes out here; the script sees nothing of it

    // Changed only after the first block, so the transport callback falls into the block under
    // test and has to be logged ahead of that block's events.
    tree.driver.host.playState = qel::PlayState::Playing;
    // Offsets count from the coming block and script time from the first render: 64 samples are
    // already done, so offset 10 is logged as @74 and the release at 30 as @94.
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 10));
    tree.driver.Queue(Midi(EventType::PolyPressure, 60, 33, 11));
    tree.driver.Queue(Midi(EventType::Controller, 7, 90, 12));
    tree.driver.Queue(Midi(EventType::ProgramChange, 5, 0, 13));
    tree.driver.Queue(Midi(EventType::ChannelPressure, 44, 0, 14));
    // Three bends on the same sample show that equal times keep their queue order. The two data
    // bytes form a 14-bit value, low byte first: 0 becomes -1, 64 * 128 = 8192 is the centre and
    // becomes 0, and 127 * 128 + 127 = 16383 becomes 1.
    tree.driver.Queue(Midi(EventType::PitchBend, 0, 0, 15));
    tree.driver.Queue(Midi(EventType::PitchBend, 0, 64, 15));
    tree.driver.Queue(Midi(EventType::PitchBend, 127, 127, 15));
    tree.driver.Queue(Note(EventType::NoteOff, 60, 20, 30));
    tree.Render(64);

    EXPECT_EQ(tree.Log(),
              "onTransport true\n"
              "onNote channel=1,id=id,note=60,pan=0,tune=0,type=144,velocity=100,vol=1 @74\n"
              "onPolyAfterTouch channel=3,input=1,note=60,type=160,value=33 @75\n"
              "onController channel=3,controller=7,input=1,type=176,value=90 @76\n"
              "onProgramChange channel=3,input=1,program=5,type=192 @77\n"
              "onAfterTouch channel=3,input=1,type=208,value=44 @78\n"
              "onPitchBend bend=-1,channel=3,input=1,type=224 @79\n"
              "onPitchBend bend=0,channel=3,input=1,type=224 @79\n"
              "onPitchBend bend=1,channel=3,input=1,type=224 @79\n"
              "onRelease channel=1,id=id,note=60,pan=0,tune=0,type=128,velocity=20,vol=1 @94\n");
    // Handled events do not pass on by themselves; the engine's transport event does.
    for (const ReceivedEvent& r : tree.Musical())
        EXPECT_GE(static_cast<int>(r.event.type), 256);
}

// An empty script still loads and runs but defines no callbacks, so each event has to leave with
// the time and contents it came with, apart from the voice ids of notes.
TEST(ScriptProcessor, EventsWithoutHandlersPassThroughUnchanged)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load("")) << tree.processor->GetErrorMessage();

    std::vector<qel::RenderEvent> sent = {
        Note(EventType::NoteOn, 61, 90, 3),        Midi(EventType::Controller, 64, 127, 17),
        Midi(EventType::PitchBend, 0, 0, 40),      Midi(EventType::ProgramChange, 9, 0, 41),
        Note(EventType::NoteOff, 61, 0, 100),
    };
    qel::RenderEvent parameter {};
    parameter.time = 50;
    qel::ParameterChange change;
    change.parameterId = 1;
    change.value = 0.25f;
    change.WriteTo(parameter);
    // Index 4 keeps the list in time order, between the program change at 41 and the note-off at
    // 100, so the comparison below can go index by index.
    sent.insert(sent.begin() + 4, parameter);
    for (const auto& event : sent)
        tree.driver.Queue(event);
    tree.Render(128);

    // No block was rendered beforehand, so the start-up controller pair leaves in this same block;
    // Musical() leaves it out and the counts match.
    const auto received = tree.Musical();
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        SCOPED_TRACE(i);
        qel::RenderEvent got = received[i].event;
        // This is the first block, so a recorded sample equals the offset the event was queued
        // with.
        EXPECT_EQ(received[i].sample, sent[i].time);
        // The framework gives notes their voice ids; everything else is as sent.
        got.id = 0;
        // Both id fields are cleared on the copy only; the checks after the loop still need the
        // ids in the received events.
        got.idGiven = 0;
        EXPECT_TRUE(got == sent[i]);
    }
    EXPECT_TRUE(received[0].event.idGiven != 0);
    EXPECT_EQ(received[0].event.id, received.back().event.id) << "the release carries its note's id";
}

// Parameter changes have to keep their own time whatever the script's time cursor says, and the
// block's output has to be in time order even when its input is not.
TEST(ScriptProcessor, EngineEventsKeepTheirOwnOffsetWhereverTheCursorIs)
{
    auto parameterAt = [](std::uint64_t time) {
        qel::RenderEvent event {};
        event.time = time;
        qel::ParameterChange change;
        change.parameterId = 1;
        change.value = 0.5f;
        change.WriteTo(event);
        return event;
    };
    struct Case
    {
        const char* name;
        double cursor; // where the script left its cursor before the block
        std::vector<qel::RenderEvent> events;
        // Listed in output order, not input order: in the first case the note at 10 is queued
        // first, but the parameter at 7 has to come out ahead of it.
        std::vector<std::pair<EventType, std::uint64_t>> expected;
    };
    // WriteTo decides the type of a parameter event, so the expected type is read from a built
    // event instead of being named here.
    const EventType parameterType = parameterAt(0).type;
    const Case cases[] = {
        { "earlier offset after a later note", 0, { Note(EventType::NoteOn, 60, 100, 10), parameterAt(7) },
          { { parameterType, 7 }, { EventType::NoteOn, 10 } } },
        { "cursor 40 samples ahead", 40, { parameterAt(20) }, { { parameterType, 20 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A bare processor without engine or recorder is enough here: ProcessBlock replaces the
        // buffer's contents with the block's output, so the same buffer is input and result.
        qel::ScriptProcessor processor;
        ASSERT_TRUE(processor.SetScript("")) << processor.GetErrorMessage();
        // Puts script time where the case wants it. With the cursor at 40 and the event at 20, an
        // event stamped with the cursor would come out at 40 instead of 20.
        processor.GetLuaManager()->setTime(c.cursor);
        qel::EventBuffer events(c.events.begin(), c.events.end());
        processor.GetLuaManager()->ProcessBlock(events, 64);
        ASSERT_EQ(events.size(), c.expected.size());
        for (std::size_t i = 0; i < events.size(); ++i)
        {
            EXPECT_EQ(events[i].type, c.expected[i].first) << i;
            EXPECT_EQ(events[i].time, c.expected[i].second) << i;
        }
    }
}

// The same script has to give the same sample positions for every block size. At 64 samples the
// event delayed by 240 falls into the fourth block at offset 48; at 512 it stays inside the block
// that posted it, and only the one at 960 crosses into the next.
TEST(ScriptProcessor, PostedEventsLandOnTheirSampleInsideAndBeyondTheBlock)
{
    for (const std::uint32_t block : { 1u, 31u, 64u, 256u, 512u })
    {
        SCOPED_TRACE(block);
        ScriptTestTree tree;
        ASSERT_TRUE(tree.Load(R"(
            function onNote(e)
                postEvent(e, 5)                       -- 240 samples at 48 kHz
                local up = table.copy(e); up.note = e.note + 12; up.id = nil
                postEvent(up, 20)                     -- 960 samples
                playNote(72, 90, 10)                  -- on now, off 480 samples later
            end)"))
            << tree.processor->GetErrorMessage();
        // Rounds 1000 samples up to whole blocks, so that the note starts exactly on a block
        // boundary: blocks of 31 give 33 * 31 = 1023 samples, blocks of 256 give 4 * 256 = 1024.
        tree.RenderFor(block * ((1000 + block - 1) / block), block); // settle to a block boundary
        const std::uint64_t start = tree.driver.rendered;
        // Drops what the settling blocks recorded, the start-up pair included.
        tree.recorder->received.clear();
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 0));
        tree.RenderFor(2000, block);

        const auto received = tree.Musical();
        ASSERT_EQ(received.size(), 4u);
        struct Expected
        {
            EventType type;
            int note;
            std::uint64_t sample;
        };
        // In order of time, not of posting: the script posts the 240 and 960 sample events before
        // it calls playNote. The incoming note is handled by onNote, so it appears only as the
        // copy delayed by 240 samples, and note 72 starts twice, once from playNote and once as 60
        // + 12 from the copied table.
        const Expected expected[] = { { EventType::NoteOn, 72, start }, { EventType::NoteOn, 60, start + 240 },
                                      { EventType::NoteOff, 72, start + 480 }, { EventType::NoteOn, 72, start + 960 } };
        for (std::size_t i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(received[i].event.type, expected[i].type);
            EXPECT_EQ(received[i].event.data1, expected[i].note);
            EXPECT_EQ(received[i].sample, expected[i].sample);
        }
    }
}

// A waiting script thread has to resume on its exact sample, however many blocks pass meanwhile.
// Each resume posts one controller event, whose recorded sample shows when the thread woke.
TEST(ScriptProcessor, ThreadsWaitingForMillisecondsAndBeatsResumeOnTheirSample)
{
    for (const std::uint32_t block : { 1u, 33u, 128u, 512u })
    {
        SCOPED_TRACE(block);
        ScriptTestTree tree;
        ASSERT_TRUE(tree.Load(R"(
            function onNote(e)
                wait(10)                                                    -- 480 samples
                postEvent({ type = Event.ControlChange, controller = 1, value = 1 })
                waitBeat(0.5)                                               -- 250 ms at 120 bpm
                postEvent({ type = Event.ControlChange, controller = 1, value = 2 })
                wait(0)                                                     -- still one sample
                postEvent({ type = Event.ControlChange, controller = 1, value = 3 })
            end)"))
            << tree.processor->GetErrorMessage();
        tree.Render(block);
        // An offset has to lie inside the block, so the one-sample block can only use 0; the
        // larger ones start off the boundary at 7.
        const std::uint64_t offset = block > 7 ? 7 : 0;
        const std::uint64_t noteAt = tree.driver.rendered + offset;
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, offset));
        // Long enough for the last event, which comes 480 + 12000 + 1 = 12481 samples after the
        // note.
        tree.RenderFor(20000, block);

        const auto received = tree.Musical();
        ASSERT_EQ(received.size(), 3u);
        // The waits add up from the note, not from block starts. With blocks of 33 the note is at
        // 33 + 7 = 40, so the events land at 520, 12520 and 12521; wait(0) still yields for one
        // sample.
        EXPECT_EQ(received[0].sample, noteAt + 480);
        EXPECT_EQ(received[1].sample, noteAt + 480 + 12000);
        EXPECT_EQ(received[2].sample, noteAt + 480 + 12000 + 1);
    }
}

// playNote without a duration ties the new voice to the note that started it. The empty onRelease
// matters: a handled event does not pass on, so the incoming note-off stays out of the output and
// exactly three events remain.
TEST(ScriptProcessor, ReleaseEndsTheVoicesANoteStartedAndWakesItsWait)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"(
        function onNote(e)
            playNote(e.note + 7, e.velocity)
            waitForRelease()
            postEvent({ type = Event.ControlChange, controller = 2, value = e.note })
        end
        function onRelease(e) end)"))
        << tree.processor->GetErrorMessage();
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 5));
    tree.Render(256);
    tree.driver.Queue(Note(EventType::NoteOff, 60, 0, 20));
    tree.Render(256);

    const auto received = tree.Musical();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].event.type, EventType::NoteOn);
    EXPECT_EQ(received[0].sample, 5u);
    EXPECT_EQ(received[1].event.type, EventType::NoteOff);
    // The note-off has to carry the id of the voice playNote started, or it would end a different
    // voice.
    EXPECT_EQ(received[1].event.id, received[0].event.id);
    EXPECT_EQ(received[1].sample, 256u + 20u);
    // Both happen on sample 276, but the voice's note-off comes before the event of the thread
    // that waitForRelease woke.
    EXPECT_EQ(received[2].event.type, EventType::Controller);
    EXPECT_EQ(received[2].event.data2, 60);
    EXPECT_EQ(received[2].sample, 256u + 20u);
}

// A callback that never returns has to be cut off by the instruction budget so that Render comes
// back. The processor then stays in its error state: later blocks still render, but their events
// are dropped.
TEST(ScriptProcessor, RunawayLoopIsStoppedWithinTheBlockAndRenderingGoesOn)
{
    ScriptTestTree tree;
    tree.processor->settings.instructionBudget = 100000;
    ASSERT_TRUE(tree.Load("function onNote(e)\n  local n = 0\n  while true do n = n + 1 end\nend"));
    int errorSignals = 0;
    // Adding the flag counts only the times the error is raised; a signal with false adds 0.
    tree.processor->ScriptErrorChanged.Connect(&errorSignals, [&](qel::ScriptProcessor*, bool up) { errorSignals += up; });
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    tree.Render(256);
    EXPECT_TRUE(tree.processor->HasError());
    EXPECT_EQ(errorSignals, 1);
    EXPECT_EQ(std::string(tree.processor->GetErrorMessage()), "[script]:3: infinite loop? Too many consecutive instructions");

    tree.recorder->received.clear();
    tree.driver.Queue(Note(EventType::NoteOn, 62, 100, 3));
    tree.Render(256);
    // Two blocks of 256: time keeps advancing although the script is dead.
    EXPECT_EQ(tree.driver.rendered, 512u);
    EXPECT_TRUE(tree.recorder->received.empty()) << "a failed script drops its part's events";
}

// Covers each stage at which a script can fail: compiling, running the main chunk, and running a
// callback. The first two make Load return false and ScriptLoaded stays silent; a failing callback
// is only found when the first note arrives. In each case the error is signalled exactly once.
TEST(ScriptProcessor, ErrorsLeaveTheElementInItsErrorState)
{
    struct Case
    {
        const char* name;
        const char* script;
        bool loads;
        // Part of the expected text; an empty string skips the text check, as for error({}), whose
        // error value is a table and not a message.
        const char* message;
    };
    for (const Case c : {
             Case { "syntax", "function onNote(e", false, "script:1: ')' expected near '<eof>'" },
             Case { "main chunk", "local x = nil\nx.y = 1", false, "script:2: attempt to index local 'x' (a nil value)" },
             Case { "callback", "function onNote(e)\n  error('boom')\nend", true, "script:2: boom" },
             Case { "callback text", "function onNote(e)\n  error({})\nend", true, "" },
         })
    {
        SCOPED_TRACE(c.name);
        ScriptTestTree tree;
        int up = 0;
        int loaded = 0;
        tree.processor->ScriptErrorChanged.Connect(&up, [&](qel::ScriptProcessor*, bool flag) { up += flag; });
        tree.processor->ScriptLoaded.Connect(&loaded, [&](qel::ScriptProcessor*) { ++loaded; });
        EXPECT_EQ(tree.Load(c.script), c.loads);
        EXPECT_EQ(loaded, c.loads ? 1 : 0);
        // Only the callback cases need this note to fail; the other two are in the error state
        // already, and for them it shows that the note is dropped.
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        tree.Render(128);
        EXPECT_TRUE(tree.processor->HasError());
        EXPECT_EQ(up, 1);
        if (c.message[0] != 0)
        {
            EXPECT_NE(std::string(tree.processor->GetErrorMessage()).find(c.message), std::string::npos)
                << tree.processor->GetErrorMessage();
        }

        // The first block still carries the notes-off pair (first and only), then nothing.
        const auto& received = tree.recorder->received;
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0].event.data1, 120);
        EXPECT_EQ(received[1].event.data1, 123);
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        tree.Render(128);
        // Still the two from the first block: the second note was dropped.
        EXPECT_EQ(tree.recorder->received.size(), 2u);
    }
}

// The pair 120, 123 is MIDI's all sound off followed by all notes off, and it has to lead the
// block after a script start and after each bypass change. The script posts a marker, controller
// 9, whenever it sees 123, so counting markers tells which pairs reached it.
TEST(ScriptProcessor, EveryStartAndBypassChangeBeginsWithSoundOffThenNotesOff)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"(
        function onController(e)
            postEvent(e)
            if e.controller == 123 then postEvent({ type = Event.ControlChange, controller = 9, value = 1 }) end
        end)"));
    tree.Render(64);
    ASSERT_EQ(tree.recorder->received.size(), 2u) << "the set-up's pair, which the script does not see";
    EXPECT_EQ(tree.recorder->received[0].event.data1, 120);
    EXPECT_EQ(tree.recorder->received[1].event.data1, 123);

    const std::uint32_t bypass = qel::ElementParameterIds::Get().bypass;
    tree.recorder->received.clear();
    tree.processor->SetBoolParameter(bypass, true);
    tree.Render(64); // bypassed: the pair goes out; what the script posted in reaction waits
    // Exactly two: the marker and the script's own copies of the pair must not leave while the
    // element is bypassed.
    ASSERT_EQ(tree.recorder->received.size(), 2u);
    EXPECT_EQ(tree.recorder->received[0].event.data1, 120);
    EXPECT_EQ(tree.recorder->received[1].event.data1, 123);

    tree.recorder->received.clear();
    tree.processor->SetBoolParameter(bypass, false);
    tree.Render(64);
    const auto& received = tree.recorder->received;
    // A lower bound, since the script also posts back each controller it sees; only the first two
    // places and the number of markers are fixed.
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0].event.data1, 120);
    EXPECT_EQ(received[1].event.data1, 123);
    const auto reactions = std::count_if(received.begin(), received.end(),
                                         [](const ReceivedEvent& r) { return r.event.data1 == 9; });
    EXPECT_EQ(reactions, 2) << "one held back from the bypassed block, one from this block's pair";
}

// Each case runs its script in a new tree and expects either a given error text or a clean load.
// Missing libraries show up as nil globals or fields, so the expected texts are Lua's own messages
// for indexing or calling nil.
TEST(ScriptProcessor, SandboxEscapesFailClearly)
{
    qel::VFSHolder::GetInstance().MountNativeRoot();
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("qel_script_modules_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "qel");
    // A decoy with the same name as a built-in module. It returns a string and the built-in is
    // userdata, so the type check in the scripts tells which one require picked.
    std::ofstream(folder / "qel" / "RandomCycle.lua") << "return 'from a file'";
    std::ofstream(folder / "mymodule.lua") << "return 'mine'";

    struct Case
    {
        const char* name;
        const char* script;
        const char* message; // empty: must load
    };
    // loadstring and load report a refused chunk by returning nil and a message, and assert turns
    // that into an error Load can see. The reader case hands over its chunk once and then nil,
    // which ends the input. The last case loads because its require sits in a callback that does
    // not run here.
    for (const Case c : {
             Case { "io", "io.open('/etc/passwd')", "attempt to index global 'io'" },
             Case { "os", "os.execute('true')", "attempt to index global 'os'" },
             Case { "dofile", "dofile('/etc/passwd')", "attempt to call global 'dofile'" },
             Case { "loadfile", "loadfile('/etc/passwd')", "attempt to call global 'loadfile'" },
             Case { "loadlib", "package.loadlib('libc.so.6', 'puts')", "attempt to call field 'loadlib'" },
             Case { "bytecode text", "assert(loadstring(string.dump(function() end)))", "binary chunks are not allowed" },
             Case { "bytecode reader", "local s = string.dump(function() end)\n"
                                       "assert(load(function() local p = s; s = nil; return p end))",
                    "binary chunks are not allowed" },
             Case { "native module", "require 'socket'", "module 'socket' not found" },
             Case { "coroutine", "coroutine.create(print)", "attempt to index global 'coroutine'" },
             Case { "debug", "debug.getregistry()", "attempt to index global 'debug'" },
             Case { "preload override", "package.preload['qel.RandomCycle'] = function() return 'evil' end\n"
                                        "assert(type(require('qel.RandomCycle')) == 'userdata', 'replaced')", "" },
             Case { "file override", "assert(type(require('qel.RandomCycle')) == 'userdata', 'replaced')", "" },
             Case { "file module", "assert(require('mymodule') == 'mine')", "" },
             Case { "require in a block", "function onNote(e) require 'othermodule' end", "" },
         })
    {
        SCOPED_TRACE(c.name);
        ScriptTestTree tree;
        // Lua puts the module name in place of the question mark, with dots turned into folders:
        // 'qel.RandomCycle' is looked for as qel/RandomCycle.lua below the folder. The path is set
        // before Load because the main chunk already calls require.
        tree.processor->searchPath = (folder.string() + "/?.lua").c_str();
        const bool loaded = tree.Load(c.script);
        EXPECT_EQ(loaded, c.message[0] == 0) << tree.processor->GetErrorMessage();
        if (c.message[0] != 0)
        {
            EXPECT_NE(std::string(tree.processor->GetErrorMessage()).find(c.message), std::string::npos)
                << tree.processor->GetErrorMessage();
        }
    }

    // A module not loaded by the main chunk is never searched in files on the audio thread.
    std::ofstream(folder / "othermodule.lua") << "return 1";
    ScriptTestTree tree;
    tree.processor->searchPath = (folder.string() + "/?.lua").c_str();
    // Loading succeeds because it only defines the callback; the require runs with the note,
    // inside a block.
    ASSERT_TRUE(tree.Load("function onNote(e) require 'othermodule' end"));
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 0));
    tree.Render(64);
    EXPECT_TRUE(tree.processor->HasError());
    EXPECT_NE(std::string(tree.processor->GetErrorMessage()).find("while processing audio"), std::string::npos)
        << tree.processor->GetErrorMessage();
    std::filesystem::remove_all(folder);
}

// Calls the engine functions from one callback with values inside and outside their ranges, then
// decodes the resulting events. Only five of the calls produce events: the fade on 42 is ignored
// because a plain number is no voice id, and key colours are stored in the processor.
TEST(ScriptProcessor, EngineFunctionsBuildTheirEvents)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"(
        local m = __LuaManager
        function onNote(e)
            m:fade(e.id, 1.5, 10, 0, e.note, 0)
            m:fade2(e.id, -0.2, 0.5, 10, 2, 0, 0)
            m:fadeOut(e.id, 20, true, true, 0, 0, 5)
            m:fade(42, 1, 10, 0, 0, 0)                   -- not a voice id: nothing
            m:sendScriptModulation(3, 2.0, -5, nil)
            postMidiEvent({ status = 0x90, data1 = 64, data2 = 0 })
            m:setKeyColour(60, '#FF0000')
            m:setKeyColour(61, '80ff0000')
            m:setKeyColour(62, 'Red')
            m:setKeyColour(63, 'no colour')
            m:setKeyColour(128, 'ff0000')
            println_time = m:getTime()
        end)"));
    // Two blocks first, so the note at offset 10 falls on sample 2 * 256 + 10 = 522.
    tree.Render(256);
    tree.Render(256);
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 10));
    tree.Render(256);
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();

    const auto received = tree.Musical();
    ASSERT_EQ(received.size(), 5u);
    const auto fade = qel::VoiceGainCommand::Read(received[0].event);
    EXPECT_EQ(received[0].event.type, EventType::VoiceGain);
    EXPECT_EQ(received[0].sample, 522u);
    // The script asked for 1.5; gains are held to the range 0 to 1, as with the start gain of -0.2
    // below, which becomes 0.
    EXPECT_EQ(fade.targetGain, 1.0f);
    EXPECT_FALSE(fade.startGain.has_value());
    EXPECT_EQ(fade.note, 60);
    // Scripts count layers from 1 and events from 0, so the script's layer 0 becomes -1 here and
    // its layer 2 becomes 1 in the next command.
    EXPECT_EQ(received[0].event.layer, -1);
    const auto fade2 = qel::VoiceGainCommand::Read(received[1].event);
    EXPECT_EQ(fade2.startGain, 0.0f);
    EXPECT_EQ(fade2.targetGain, 0.5f);
    EXPECT_EQ(received[1].event.layer, 1);
    const auto fadeOut = qel::VoiceGainCommand::Read(received[2].event);
    EXPECT_TRUE(fadeOut.release);
    EXPECT_EQ(fadeOut.startGain, 1.0f);
    EXPECT_FALSE(fadeOut.note.has_value()) << "note 0 never registers a release";
    EXPECT_EQ(fadeOut.velocity, 5);
    const auto modulation = qel::ScriptModulationCommand::Read(received[3].event);
    EXPECT_EQ(modulation.eventId, 3);
    // The value 2.0 is limited to 1 and the ramp of -5 to 0; a nil voice leaves voiceId empty.
    EXPECT_EQ(modulation.targetValue, 1.0f);
    EXPECT_EQ(modulation.rampTime, 0.0f);
    EXPECT_FALSE(modulation.voiceId.has_value());
    // In MIDI a note-on with velocity 0 means note-off, so status 0x90 with data2 = 0 arrives as a
    // NoteOff on channel 0.
    EXPECT_EQ(received[4].event.type, EventType::NoteOff);
    EXPECT_EQ(received[4].event.data1, 64);
    EXPECT_EQ(received[4].event.channel, 0);

    struct Key
    {
        int key;
        std::int32_t colour;
        // 1 when the script gave the key a colour, 0 when it did not; the colour alone cannot
        // tell, since 0 is also a possible value.
        std::int32_t set;
    };
    // Six hex digits get full opacity, eight carry alpha first, and a colour name works like its
    // hex value. An unknown name leaves key 63 unset. Key 127 shows that the call for key 128 was
    // ignored and not moved to the nearest key.
    for (const Key k : { Key { 60, static_cast<std::int32_t>(0xffff0000u), 1 },
                         Key { 61, static_cast<std::int32_t>(0x80ff0000u), 1 },
                         Key { 62, static_cast<std::int32_t>(0xffff0000u), 1 }, Key { 63, 0, 0 }, Key { 127, 0, 0 } })
    {
        const auto [colour, set] = tree.processor->GetKeyColour(k.key);
        EXPECT_EQ(colour, k.colour) << k.key;
        EXPECT_EQ(set, k.set) << k.key;
    }
    // After a block the script's time stands at the block's end, 3 * 256, not at the note that ran
    // last.
    EXPECT_EQ(tree.processor->GetLuaManager()->getTime(), 768.0);
}

// Numbers past the integers the engine's functions take (the ends of the int range, huge doubles,
// NaN): truncated toward zero, NaN as 0, past the range its nearest end. The casts were undefined,
// and a one-based -2^31 overflowed when it became an index from 0.
TEST(ScriptProcessor, EngineFunctionsTakeNumbersPastTheirIntegers)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"(
        local m, huge, bottom = __LuaManager, 1e300, -2147483648
        function onNote(e)
            m:postEvent({ type = 144, note = 60, velocity = 100, channel = bottom, layer = huge, input = 0 / 0 }, -huge)
            m:postEvent({ type = 144, note = 61, velocity = 100, slice = bottom, channel = 2 ^ 31 }, 0 / 0)
            m:postEvent({ type = 144, note = 62, velocity = 100, oscIndex = huge }, huge)
            assert(not pcall(m.postEvent, m, { type = huge, note = 63 }, 0))
            postMidiEvent({ status = huge, data1 = -huge, data2 = 0 / 0 })
            m:setKeyColour(huge, '#FF0000')
            m:setKeyColour(-huge, '#FF0000')
            m:fade(e.id, 0.5, huge, 0, bottom, 0 / 0)
        end)"));
    // One note runs all the calls. An error in any of them outside the pcall would set the error
    // state checked below; the pcall is there because an event type out of range has to raise an
    // error.
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 10));
    tree.Render(256);
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
    const auto received = tree.Musical();
    // Finds the first note-on with this key. A missing note gives a default event, so end() is
    // never dereferenced and the comparisons below report the difference.
    const auto note = [&](int n) {
        const auto found = std::find_if(received.begin(), received.end(), [n](const ReceivedEvent& r) {
            return r.event.type == EventType::NoteOn && r.event.data1 == n;
        });
        return found != received.end() ? found->event : qel::RenderEvent {};
    };
    // The script's -2^31 stays at the smallest integer, since taking 1 away for the index from 0
    // must not wrap round to a large positive number.
    EXPECT_EQ(note(60).channel, std::numeric_limits<std::int32_t>::min());
    // 1e300 is first held to the largest integer, then loses 1 as an index from 0. NaN counts as 0
    // and so becomes -1 in the line below.
    EXPECT_EQ(note(60).layer, std::numeric_limits<std::int32_t>::max() - 1);
    EXPECT_EQ(note(60).input, -1);
    EXPECT_EQ(note(61).slice, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(note(61).channel, std::numeric_limits<std::int32_t>::max() - 1);
    // Keys past the range are ignored, not moved to the nearest key, so neither end of the
    // keyboard has a colour.
    for (const int key : { 0, 127 })
        EXPECT_EQ(tree.processor->GetKeyColour(key).second, 0) << key;
}

// Runs the note path again and again and counts allocations after a warm-up. The script posts,
// waits and plays a timed note, so event lists, threads and delayed note-offs are all in use while
// counting.
TEST(ScriptProcessor, HandlingNotesAllocatesNothingOutsideTheLuaPool)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(R"(
        function onNote(e)
            postEvent(e)
            wait(2)
            playNote(e.note + 12, e.velocity, 5)
        end)"));
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            // The start moves through offsets 0 to 63 and the note-off stays at 100, so the note
            // comes first in each block. The wait of 96 samples and the 240-sample note make work
            // carry over into later blocks.
            tree.driver.Queue(Note(EventType::NoteOn, 40 + b % 40, 100, static_cast<std::uint64_t>(b % 64)));
            tree.driver.Queue(Note(EventType::NoteOff, 40 + b % 40, 0, 100));
            tree.Render(128);
        }
    };
    play(50); // warm-up: the pool and the lists reach their working size
    tree.recorder->received.clear();
    // Counts from here on, so the script's loading and the warm-up are left out.
    qel::test::ScopedAllocationCounter counter;
    play(200);
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_FALSE(tree.processor->HasError());
    // Guards against a count of 0 because nothing ran: 200 blocks have to give more than three
    // events each on average.
    EXPECT_GT(tree.recorder->received.size(), 600u);
}

// Nothing is loaded here, unlike the case with an empty script: no start-up pair is sent, and the
// note compares equal as a whole, so it is not even given a voice id.
TEST(ScriptProcessor, WithoutAScriptEventsPassUntouched)
{
    ScriptTestTree tree;
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    tree.driver.Queue(Midi(EventType::Controller, 1, 2, 4));
    tree.Render(64);
    ASSERT_EQ(tree.recorder->received.size(), 2u);
    EXPECT_TRUE(tree.recorder->received[0].event == Note(EventType::NoteOn, 60, 100, 3));
    EXPECT_EQ(tree.processor->GetKeyColour(60), std::make_pair(0, 0));
    EXPECT_FALSE(tree.processor->HasProgramUI());
}

} // namespace

namespace
{

// The script element types have to be registered before Create can find the name; the cast then
// shows that the object really is a ScriptProcessor.
TEST(ScriptProcessor, FactoryCreatesItByTypeName)
{
    qel::ElementFactory factory;
    qel::RegisterScriptElementTypes(factory);
    const std::shared_ptr<qel::Element> element = factory.Create("ScriptProcessor");
    ASSERT_NE(element, nullptr);
    EXPECT_NE(dynamic_cast<qel::ScriptProcessor*>(element.get()), nullptr);
    EXPECT_EQ(element->GetTypeName(), "ScriptProcessor");
}

// Loading from XML takes two steps: LoadFromXml reads the script, and ResolveReferences has to
// follow before events are rendered. The raised note, 60 + 1 = 61, proves that the script from the
// XML is the one running.
TEST(ScriptProcessor, LoadsItsScriptFromElementXml)
{
    ScriptTestTree tree;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<ScriptProcessor Name=\"EventProcessor0\"><script>"
                             "function onNote(e) e.note = e.note + 1; postEvent(e) end</script></ScriptProcessor>"),
              tinyxml2::XML_SUCCESS);
    qel::ElementLoadContext context;
    ASSERT_TRUE(tree.processor->LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout));
    tree.engine.ResolveReferences();
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    tree.Render(64);
    const auto received = tree.Musical();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].event.data1, 61);

    // Element XML without a script child leaves the running script alone.
    ASSERT_EQ(document.Parse("<ScriptProcessor/>"), tinyxml2::XML_SUCCESS);
    EXPECT_FALSE(tree.processor->LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout));
    EXPECT_NE(tree.processor->GetLuaManager(), nullptr);
}

} // namespace

namespace
{

// Adds a float parameter to the process-wide registry and returns its id. Callers keep the id in a
// static local, so a test that runs again in the same process does not register the name twice.
std::uint32_t RegisterTestFloat(const char* name, qel::ParameterAccess access, bool automatable)
{
    qel::ParameterDescription<float> description(name, 0.0f, 1.0f, qel::ParameterUnit::Generic, 0, nullptr, access,
                                                 qel::ParameterScope::State, 0.5f);
    // The bit is added to the flags the description already has, so the others stay set.
    if (automatable)
        description.SetFlags(static_cast<std::uint16_t>(description.GetFlags() | 0x200));
    return qel::ParameterRegistry::GetInstance().RegisterFloat(description);
}

// Stands in for the automation slots and writes down each call as a verb and the parameter name,
// in order. The processor calls it through a plain pointer, even while being destroyed, so it has
// to outlive the processor.
struct RecordingSlots : qel::ScriptAutomationSlots
{
    std::vector<std::string> calls;
    void Allocate(const qel::String&, const qel::String& name, const qel::String&) override
    {
        calls.push_back("allocate " + name.ToStdString());
    }
    void Release(const qel::String&, const qel::String& name) override { calls.push_back("release " + name.ToStdString()); }
};

// Follows one automatable parameter through the life of a script: Load allocates its slot,
// LoadFromXml releases it, ResolveReferences makes the third call and the processor's end the
// fourth.
TEST(ScriptProcessor, ReloadingReleasesTheOldScriptsAutomationSlotsFirst)
{
    static const std::uint32_t knob = RegisterTestFloat("ScriptTestKnob", qel::ParameterAccess::ReadWrite, true);
    RecordingSlots slots;
    {
        ScriptTestTree tree;
        tree.processor->automation = &slots;
        // Set before Load, because starting the script is what allocates the slots for these ids.
        tree.processor->scriptParameterIds = { static_cast<std::int32_t>(knob) };
        ASSERT_TRUE(tree.Load(""));
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse("<ScriptProcessor><script>x = 1</script></ScriptProcessor>"), tinyxml2::XML_SUCCESS);
        qel::ElementLoadContext context;
        ASSERT_TRUE(tree.processor->LoadFromXml(*document.RootElement(), context, qel::ElementLoadContext::currentLayout));
        // At this point the new script has not been started: the old one's slot is already free
        // before the new one can ask for it.
        EXPECT_EQ(slots.calls, (std::vector<std::string> { "allocate ScriptTestKnob", "release ScriptTestKnob" }));
        tree.engine.ResolveReferences();
        EXPECT_EQ(slots.calls.size(), 3u);
    }
    EXPECT_EQ(slots.calls.back(), "release ScriptTestKnob") << "a destroyed processor gives its slots back";
    EXPECT_EQ(slots.calls.size(), 4u);
}

// Both writes are the same kind of call, but only the one to the writable parameter may become an
// event; the write to the read-only one leaves no trace in the output.
TEST(ScriptProcessor, ScriptsDoNotWriteReadOnlyParameters)
{
    static const std::uint32_t writable = RegisterTestFloat("ScriptTestWritable", qel::ParameterAccess::ReadWrite, false);
    static const std::uint32_t readOnly = RegisterTestFloat("ScriptTestMeter", qel::ParameterAccess::ReadOnly, false);
    ScriptTestTree tree;
    // Ids are handed out at registration, so they are written into the script text at run time.
    ASSERT_TRUE(tree.Load("function onNote(e)\n"
                          "  __LuaManager:setVoiceParameter(" + std::to_string(readOnly) + ", e.id, 0.25, false, false)\n"
                          "  __LuaManager:setVoiceParameter(" + std::to_string(writable) + ", e.id, 0.75, false, true)\n"
                          "end"));
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    tree.Render(64);
    const auto received = tree.Musical();
    // One event for two calls; the id below shows which one got through.
    ASSERT_EQ(received.size(), 1u);
    const auto change = qel::ParameterChange::Read(received[0].event);
    EXPECT_EQ(change.parameterId, writable);
    EXPECT_TRUE(change.voiceAddressed);
    EXPECT_TRUE(change.immediate);
    EXPECT_EQ(std::get<float>(change.value), 0.75f);
}

} // namespace
