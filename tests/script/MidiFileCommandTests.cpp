// MIDI sequences seen by scripts and the MIDI file commands.

#include <gtest/gtest.h>

#include "tests/script/ScriptCommandTestSupport.h"

namespace qel::test
{
namespace
{

// Takes ints because values such as 0x90 would be a narrowing error in a braced list of char where
// char is signed. Building byte by byte also keeps the zeros inside MIDI headers, at which a plain
// C string literal would be cut short.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Runs Lua in the tree's state; the text of a failure.
std::string RunLua(CommandTestTree& tree, const char* code)
{
    // Zero from luaL_dostring means the chunk compiled and ran, so an empty result stands for
    // success; a syntax error and a runtime error both come back as text.
    if (luaL_dostring(tree.State(), code) == 0)
        return "";
    // Copied before the pop, since Lua may free the string once it has left the stack.
    std::string message = lua_tostring(tree.State(), -1);
    lua_pop(tree.State(), 1);
    return message;
}

// Steps are nested callbacks: create, fill, save, then load. The script keeps its findings in
// globals, which the C++ side and a second Lua chunk read once the load has finished.
TEST(MidiFileCommands, CreateSaveLoadRoundTripWithEveryEventKind)
{
    CommandTestTree tree;
    // The loop inserts from i = 7 down to 1, so timestamps arrive as 3360, 2880 ... 480. Track 2
    // is filled to its capacity of 100, which makes the next insert the first of six calls
    // expected to fail. Each goes through try, so an error is recorded instead of ending the
    // callback before it reaches the save.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        done, errors = false, {}
        local kinds = { { 0x90, 60, 100 }, { 0x80, 60, 0 }, { 0xA0, 60, 30 }, { 0xB0, 7, 90 },
                        { 0xC0, 5, 0 }, { 0xD0, 40, 0 }, { 0xE0, 0, 64 } }
        local function try(f) local ok, e = pcall(f); errors[#errors + 1] = ok and "ok" or e end
        __registerAsyncCallback(_createMidiFile(2, 100), function(c)
            created = c.midi
            shape = created.format .. "," .. created.division .. "," .. created.numTracks .. ","
                    .. created:getNumEventsForTrack(1)
            -- inserted out of order: the track stays sorted
            for i = #kinds, 1, -1 do
                local k = kinds[i]
                created:insertEvent(1, qel.MidiEvent(i * 480, 2, k[1], k[2], k[3]))
            end
            for i = 1, 100 do created:insertEvent(2, qel.MidiEvent(i, 0, 0x90, 60, 1)) end
            try(function() created:insertEvent(2, qel.MidiEvent(0, 0, 0x90, 1, 1)) end)
            try(function() created:insertEvent(3, qel.MidiEvent(0, 0, 0x90, 1, 1)) end)
            try(function() created:insertEvent(0, qel.MidiEvent(0, 0, 0x90, 1, 1)) end)
            try(function() created:getEvent(0, 1) end)
            try(function() created:getEvent(1, 8) end)
            try(function() created:findAt(3, 0) end)
            created.ppq = 480
            __registerAsyncCallback(_saveMidi(created, dir .. "round.mid"), function(s)
                saved = s.success
                __registerAsyncCallback(_loadMidi(dir .. "round.mid"), function(l) loaded = l.midi; done = true end)
            end)
            created = nil -- the save keeps the sequence alive
        end)
    )"));
    // done is set only in the innermost callback, so reaching it means that create, save and load
    // have all reported back.
    ASSERT_TRUE(tree.RunUntil("done"));
    // Read before any insert: format 1, a default division of 960, two tracks and no events in the
    // first.
    EXPECT_EQ(tree.Text("shape"), "1,960,2,0");
    EXPECT_TRUE(tree.Global("saved"));
    // The extra parentheses in tostring((...)) cut each find to exactly one value, so a call that
    // returns nothing still prints as nil.
    EXPECT_EQ(RunLua(tree, R"(
        local e = errors
        result = table.concat(e, "|")
        local m = loaded
        local parts = { m.format, m.division, m.numTracks, m:getNumEventsForTrack(1), m:getNumEventsForTrack(2) }
        for i = 1, m:getNumEventsForTrack(1) do
            local ev = m:getEvent(1, i)
            parts[#parts + 1] = ev.timestamp .. ":" .. ev.status .. ":" .. ev.channel .. ":" .. ev.byte1 .. ":" .. ev.byte2
        end
        events = table.concat(parts, " ")
        finds = tostring((m:findAt(1, 480))) .. tostring((m:findNextAt(1, 480))) .. tostring((m:findPreviousAt(1, 480)))
                .. tostring((m:findPreviousAt(1, 960))) .. tostring((m:findAt(1, 9999)))
                .. tostring((m:findPreviousAt(1, 9999)))
    )"), "");
    // One message per try call, in call order. Tracks and events count from 1, so track 0 and
    // track 3 of 2 are both refused, as is event 8 of 7.
    EXPECT_EQ(tree.Text("result"),
              "std::runtime_error: 'MidiSequence: buffer is full'|std::runtime_error: 'MidiSequence: invalid track "
              "number'|std::runtime_error: 'MidiSequence: invalid track number'|std::runtime_error: 'MidiSequence: "
              "track out of bounds'|std::runtime_error: 'MidiSequence: eventIndex out of bounds'|"
              "std::runtime_error: 'MidiSequence: track out of bounds'");
    // Division is 480 because the script set ppq before saving. Track 2 still holds 100 events, so
    // the refused insert added nothing. Status comes back without the channel: 144 with channel 2,
    // not 146.
    EXPECT_EQ(tree.Text("events"), "1 480 2 7 100 480:144:2:60:100 960:128:2:60:0 1440:160:2:60:30 1920:176:2:7:90 "
                                   "2400:192:2:5:0 2880:208:2:40:0 3360:224:2:0:64");
    // In order: event 1 is at 480, event 2 is the next, nothing precedes 480, and event 1 precedes
    // 960. Both lookups at 9999 give nil: findPreviousAt does not fall back to the last event when
    // none lies at that time.
    EXPECT_EQ(tree.Text("finds"), "12nil1nilnil");
}

TEST(MidiFileCommands, EventAccessorsKeepTheOtherNibble)
{
    CommandTestTree tree;
    ASSERT_TRUE(tree.LoadWithFolder(""));
    EXPECT_EQ(RunLua(tree, R"(
        local e = qel.MidiEvent(0, 0, 0x90, 200, 100)
        local a = e.status .. "," .. e.byte1
        e.channel = 3
        local b = e.type .. "," .. e.channel
        e.type = 0x80
        result = a .. "|" .. b .. "|" .. e.status .. "," .. e.channel
    )"), "");
    EXPECT_EQ(tree.Text("result"), "144,72|144,3|128,3"); // 200 masked to 7 bits: 72; 0x83 reads type 128
    // The timestamp is read-only to scripts; a non-empty result means that the assignment raised
    // an error.
    EXPECT_NE(RunLua(tree, "local e = qel.MidiEvent(0, 0, 0x90, 1, 1); e.timestamp = 5"), "");
}

TEST(MidiFileCommands, FilesMadeElsewhereLoad)
{
    CommandTestTree tree;
    // Format 0 with running status (a note-on of velocity 0 ends the note).
    tree.Write("f0.mid", Bytes({ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                 'M', 'T', 'r', 'k', 0, 0, 0, 11,
                                 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00 }));
    // Format 1: a conductor track with a tempo, then a track of controllers in running status.
    tree.Write("f1.mid", Bytes({ 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x00, 0x60,
                                 'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                 0x00, 0xFF, 0x2F, 0x00,
                                 'M', 'T', 'r', 'k', 0, 0, 0, 11, 0x00, 0xB1, 0x07, 0x64, 0x10, 0x0A, 0x40,
                                 0x00, 0xFF, 0x2F, 0x00 }));
    tree.Write("text.mid", "this is not a MIDI file");
    // pending counts six jobs: four loads, the huge create and the empty save. The last job lowers
    // it only in the inner save callback, so done cannot become true between its create and its
    // save.
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        done, got = false, {}
        local pending = 0
        local function load(name, f)
            pending = pending + 1
            __registerAsyncCallback(_loadMidi(dir .. name), function(c)
                got[name] = f(c)
                pending = pending - 1
                done = pending == 0
            end)
        end
        local function describe(c)
            local m = c.midi
            if m == nil then return tostring(c.success) .. ",nil" end
            local parts = { m.format, m.division, m.numTracks }
            for t = 1, m.numTracks do
                for i = 1, m:getNumEventsForTrack(t) do
                    local e = m:getEvent(t, i)
                    parts[#parts + 1] = t .. "@" .. e.timestamp .. ":" .. e.type .. "/" .. e.channel .. ":" .. e.byte1 .. ":" .. e.byte2
                end
            end
            return table.concat(parts, " ")
        end
        load("f0.mid", describe)
        load("f1.mid", describe)
        load("text.mid", describe)
        load("missing.mid", function(c) return tostring(c.success) .. "," .. tostring(c.midi) end)
        pending = pending + 1
        __registerAsyncCallback(_createMidiFile(100000, 100000), function(c)
            got.huge = tostring(c.success) .. "," .. tostring(c.midi); pending = pending - 1; done = pending == 0
        end)
        pending = pending + 1
        __registerAsyncCallback(_createMidiFile(0, 10), function(c)
            __registerAsyncCallback(_saveMidi(c.midi, dir .. "none.mid"), function(s)
                got.empty = tostring(s.success); pending = pending - 1; done = pending == 0
            end)
        end)
    )"));
    ASSERT_TRUE(tree.RunUntil("done"));
    const auto got = [&](const char* name) { return tree.Field("got", name); };
    // Division 0x01E0 is 480 and the delta 0x60 is 96. The second event has no status byte and
    // reuses 0x90; with velocity 0 it stays type 144 rather than turning into a note-off. The
    // end-of-track marker is not listed as an event.
    EXPECT_EQ(got("f0.mid"), "0 480 1 1@0:144/0:60:100 1@96:144/0:60:0");
    // Track 1 counts towards the two tracks but lists no events, as its tempo is a meta event. In
    // track 2, 0xB1 splits into type 176 and channel 1, and the running-status controller lands at
    // 0x10, or 16.
    EXPECT_EQ(got("f1.mid"), "1 96 2 2@0:176/1:7:100 2@16:176/1:10:64");
    EXPECT_EQ(got("text.mid"), "true,nil"); // scripts must test midi, not only success
    EXPECT_EQ(got("missing.mid"), "false,nil");
    // 100000 x 100000 is 10,000,000,000, which does not fit in 32 bits; a product wrapped to
    // 1,410,065,408 would be compared with the cap instead.
    EXPECT_EQ(got("huge"), "false,nil"); // tracks x events beyond the cap
    EXPECT_EQ(got("empty"), "false");
    // A failed save must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(tree.File("none.mid")));
}

} // namespace
} // namespace qel::test
