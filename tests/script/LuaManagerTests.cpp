#include <gtest/gtest.h>

#include <locale.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/LuaManager.h"
#include "script/ScriptProcessor.h"
#include "ScriptTestTree.h"

namespace
{

// Runs a chunk; returns "" on success, else the error text.
std::string RunChunk(qel::LuaManager& manager, const std::string& text)
{
    try
    {
        manager.DoString(qel::String(text));
        return "";
    }
    catch (const qel::lua::Error& error)
    {
        std::string message = error.what();
        lua_settop(manager.GetState(), 0);
        return message;
    }
}

double Number(qel::LuaManager& manager, const std::string& expression)
{
    EXPECT_EQ(RunChunk(manager, "__result = " + expression), "") << expression;
    lua_getglobal(manager.GetState(), "__result");
    const double value = lua_tonumber(manager.GetState(), -1);
    lua_pop(manager.GetState(), 1);
    return value;
}

// Lua: fails(expected, fn, ...) asserts that fn(...) raises an error containing `expected`.
constexpr const char* kFailsHelper = R"(function fails(expected, fn, ...)
    local ok, message = pcall(fn, ...)
    assert(not ok and message:find(expected, 1, true), tostring(message))
end)";

// Every test of this program logs into its own folder.
const bool kLogFolderSet = [] {
    qel::ScriptLog::SetFolder(qel::test::ScriptLogTestFolder());
    return true;
}();

TEST(LuaManager, BitLibraryKeepsFiftyThreeBits)
{
    qel::LuaManager manager(nullptr);
    const double all = 9007199254740991.0; // 2^53 - 1
    struct Case
    {
        const char* expression;
        double expected;
    };
    for (const Case c : { Case { "bit.band(255)", 255 }, Case { "bit.bnot(0)", all }, Case { "bit.lshift(1, 64)", 1 },
                          Case { "bit.rshift(-1, 1)", 4503599627370495.0 }, Case { "bit.arshift(-2, 1)", all },
                          Case { "bit.bits", 53 }, Case { "bit.bor(1, 2, 4)", 7 }, Case { "bit.bxor(7, 2)", 5 },
                          Case { "bit.band(12, 10, 8)", 8 }, Case { "bit.cast(3.9)", 3 },
                          // Past 64 bits a number is the nearest end of them, NaN 0.
                          Case { "bit.band(2^70)", all }, Case { "bit.bor(-2^70)", 0 }, Case { "bit.bor(0/0)", 0 },
                          Case { "bit.lshift(1, 2^70)", 0 } })
        EXPECT_EQ(Number(manager, c.expression), c.expected) << c.expression;
}

// Under a host locale whose decimal mark is a comma (a Qt or GTK host sets the user's de_DE.UTF-8):
// Lua's core read and wrote numbers through it, so tostring(1.5) gave "1,5", tonumber("1.5") nil
// and string.format("%.1f") a comma, and a script's saved numbers no longer read back. Numbers read
// and write as in the C locale, whatever the thread's locale.
TEST(LuaManager, NumbersReadAndWriteAsInTheCLocaleUnderACommaLocale)
{
    const locale_t comma = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    if (comma == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    qel::LuaManager manager(nullptr);
    const locale_t previous = uselocale(comma);
    const std::string error = RunChunk(manager, R"(
        text = table.concat({ tostring(1.5), tostring(tonumber("1.5")), tostring(tonumber("1,5")), "2.5" + 1, 0.25 .. "",
                              string.format("%.1f %g %e", 2.5, 0.25, 1.5), tostring(loadstring("return 1.5")()) }, "|"))");
    uselocale(previous);
    freelocale(comma);
    ASSERT_EQ(error, "");
    lua_getglobal(manager.GetState(), "text");
    EXPECT_STREQ(lua_tostring(manager.GetState(), -1), "1.5|1.5|nil|3.5|0.25|2.5 0.25 1.500000e+00|1.5");
    lua_pop(manager.GetState(), 1);
}

TEST(LuaManager, ChunkErrorsCarryOnePosition)
{
    qel::LuaManager manager(nullptr);
    EXPECT_EQ(RunChunk(manager, "error('boom', 0)"), "[string \"error('boom', 0)\"]:1 boom");
    EXPECT_EQ(RunChunk(manager, "error('a:12 b', 0)"), "a:12 b");
    // A runtime error of the VM already carries Lua's own position.
    EXPECT_EQ(RunChunk(manager, "local t = nil; t.x = 1"), "[string \"local t = nil; t.x = 1\"]:1: attempt to index local 't' (a nil value)");
}

TEST(LuaManager, CallsThroughTheBindingReportBindingTexts)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    struct Case
    {
        const char* script;
        const char* expectedStart;
    };
    for (const Case c : {
             Case { "__LuaManager:setTime('x')", "No matching overload found, candidates:\nsetTime(LuaManager, number)" },
             Case { "__LuaManager:getTempo()", "std::runtime_error: 'cannot access RenderContext outside of the audio thread'" },
             Case { "__LuaManager:postEvent({ type = 0 }, 0)", "std::runtime_error: 'doesn't understand event'" },
             Case { "__LuaManager:postEvent({ type = 144, note = 1 }, 0)", "std::exception: 'unable to make cast'" },
             Case { "__LuaManager = nil; postMidiEvent({ status = 144 })", "std::runtime_error: 'Cannot post MIDI event'" },
         })
    {
        const std::string error = RunChunk(manager, c.script);
        EXPECT_NE(error.find(c.expectedStart), std::string::npos) << c.script << "\n" << error;
    }
}

TEST(LuaManager, OutOfMemoryIsACleanScriptErrorAndIsLogged)
{
    const auto folder = std::filesystem::temp_directory_path() / ("qel_script_log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    qel::ScriptLog::SetFolder(folder.string());

    qel::ScriptProcessor processor;
    ASSERT_FALSE(processor.SetScript("local s = string.rep('x', 2 * 1024 * 1024)"));
    EXPECT_TRUE(processor.HasError());
    EXPECT_NE(std::string(processor.GetErrorMessage()).find("not enough memory"), std::string::npos)
        << processor.GetErrorMessage();
    EXPECT_NE(processor.GetLogger().Collect().find("out of memory"), std::string::npos);

    qel::ScriptLog::Flush();
    std::ifstream file(folder / "ScriptProcessor.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(": out of memory\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(": not enough memory\n"), std::string::npos) << text.str();
    qel::ScriptLog::SetFolder(qel::test::ScriptLogTestFolder());
    std::filesystem::remove_all(folder);
}

TEST(LuaManager, ErrorReportsTakeTheirValueOffTheStack)
{
    qel::ScriptProcessor processor;
    ASSERT_TRUE(processor.SetScript("")) << processor.GetErrorMessage();
    lua_State* L = processor.GetLuaManager()->GetState();
    lua_pushliteral(L, "kept");
    const int top = lua_gettop(L);
    for (int i = 0; i < 1000; ++i)
    {
        if (i % 2 == 0)
            lua_pushfstring(L, "report %d", i);
        else
            lua_newtable(L); // an error value that is not a text is taken too
        qel::LuaManager::ReportError(L);
    }
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_STREQ(lua_tostring(L, -1), "kept");
    EXPECT_NE(processor.GetLogger().Collect().find("report 0"), std::string::npos);
    lua_settop(L, 0);
    qel::LuaManager::ReportError(L); // nothing to take: the stack stays empty
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST(LuaManager, LogLinesHaveTheDateShape)
{
    const std::string line = qel::ScriptLog::FormatLine(0, "text");
    // "1 Jan 1970 0:00:00: text" in UTC; the local zone may move the day and hour.
    EXPECT_NE(line.find(" 19"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 6), ": text");
}

TEST(LuaManager, FrameworkModulesWork)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    ASSERT_EQ(RunChunk(manager, "require 'qel.init'"), "");
    struct Case
    {
        const char* name;
        const char* script;
    };
    for (const Case c : {
             Case { "json round trip", R"(local json = require 'qel.json'
                 local t = json.decode(json.encode({ a = 1, b = { 1, 2, "x\n" }, c = true }))
                 assert(t.a == 1 and t.b[3] == "x\n" and t.c == true and #t.b == 3))" },
             Case { "json rejects garbage", "assert(not pcall(require('qel.json').decode, '{\"a\":'))" },
             Case { "random cycle", R"(local RandomCycle = require 'RandomCycle'
                 local r = RandomCycle(3)
                 assert(r:gen() == 1)
                 local a, b = r:gen(), r:gen()
                 assert(a ~= b and a ~= 1 and b ~= 1)
                 -- Later cycles hold every value but the one drawn last.
                 for i = 1, 20 do local last = r.last; local seen = {}
                     for j = 1, 2 do local v = r:gen(); assert(not seen[v]); seen[v] = true; if j == 1 then assert(v ~= last) end end
                 end)" },
             Case { "findLayer without program", "assert(findLayer('x') == nil)" },
             Case { "pairs of a number", "assert(select('#', pairs(3)) == 0)" },
             Case { "strict is not active", "undeclaredGlobal = 1" },
             Case { "event module defines nothing", "require 'qel.event'" },
         })
        EXPECT_EQ(RunChunk(manager, c.script), "") << c.name;
}

TEST(LuaManager, MusicTheoryModules)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    ASSERT_EQ(RunChunk(manager, R"(require 'qel.init'
        require 'scales'; require 'intervals'; require 'chords'; require 'qel.ChordRec'; require 'qel.Fretboard'
        function same(a, b)
            if #a ~= #b then return false end
            for i = 1, #a do if a[i] ~= b[i] then return false end end
            return true
        end
        function count(t) local n = 0; for _ in pairs(t) do n = n + 1 end; return n end
        function kind(...)
            local root, name, bass = ChordRec.chordKind({ ... })
            return tostring(root) .. " " .. tostring(name) .. " " .. tostring(bass)
        end
        -- Standard tuning, 12 frets; the release function records the strings it is called for.
        released = {}
        function board() released = {}; return Fretboard({ 40, 45, 50, 55, 59, 64 }, 12, function(i) released[#released + 1] = i end) end
    )"), "");
    struct Case
    {
        const char* name;
        const char* script;
    };
    for (const Case c : {
             Case { "modes", R"(assert(same(Modes.ionian, { 0, 2, 4, 5, 7, 9, 11, 12 }))
                 assert(same(Modes.dorian, { 0, 2, 3, 5, 7, 9, 10, 12 }))
                 assert(same(Modes.locrian, { 0, 1, 3, 5, 6, 8, 10, 12 }))
                 assert(Modes.phyrgian and not Modes.phrygian and count(Modes) == 7))" },
             Case { "scales", R"(assert(count(Scales) == 29)
                 assert(same(Scales.eblues, { 0, 2, 4, 6, 7, 8, 13, 17 }) and Scales.rain[1] == 10)
                 assert(#Scales.crystalline == 16 and Scales.crystalline[16] == 69))" },
             Case { "intervals", R"(assert(Intervals.fourth == 5 and DiminishedIntervals.fourth == nil)
                 assert(DiminishedIntervals.perfect_fourth == 4 and AugmentedIntervals.perfect_fourth == 6)
                 assert(DiminishedIntervals.unison == -1 and AugmentedIntervals.octave == 13)
                 assert(count(Intervals) == 13 and count(DiminishedIntervals) == 13 and count(AugmentedIntervals) == 13))" },
             Case { "chords", R"(assert(count(Chords) == 70 and count(CommonChords) == 34)
                 assert(same(Chords["m maj9"], CommonChords.mmaj9) and CommonChords["m maj9"] == nil)
                 assert(same(Chords["9sus4"], { 0, 5, 7, 10, 14 }) and same(CommonChords.maj, { 0, 4, 7 }))
                 CommonChords.maj[2] = 3; assert(Chords.maj[2] == 4))" },
             Case { "dictionary sizes", R"(local sizes = { 8, 2, 17, 2, 18, 53 }
                 for i, d in ipairs(ChordRec.Chords) do
                     local n = 0
                     for pattern in pairs(d) do assert(#pattern == 12 and not pattern:find('[^01]'), pattern); n = n + 1 end
                     assert(n == sizes[i], i .. ': ' .. n)
                 end)" },
             Case { "chroma", R"(assert(ChordRec.getChromaString(ChordRec.getChroma(4, { 60, 64, 67 })) == "100100001000")
                 assert(ChordRec.getChromaString(ChordRec.getChroma(0, { 60, 64, 67 })) == "100010010000"))" },
             Case { "chord recognition", R"(local cases = {
                     { { 60, 64, 67 }, "0 M 0" }, { { 64, 67, 72 }, "0 M 4" }, { { 67, 72, 76 }, "0 M 7" },
                     { { 57, 60, 64 }, "9 m 9" }, { { 60, 64, 67, 70 }, "0 7 0" }, { { 62, 65, 69, 72 }, "2 m7 2" },
                     { { 59, 62, 65, 68 }, "11 dim7 11" }, { { 60, 67 }, "0 5 0" }, { { 60, 62, 67 }, "0 sus2 0" },
                     { { 60, 64, 67, 74 }, "0 Madd9 0" }, { { 60, 64, 67, 69 }, "0 6 0" }, { { 48, 55, 64, 71, 74 }, "0 M9 0" },
                     { { 60 }, "nil nil nil" }, { {}, "nil nil nil" }, { { 60, 61, 62, 63 }, "nil nil nil" },
                 }
                 for _, c in ipairs(cases) do
                     local got = kind(unpack(c[1]))
                     assert(got == c[2], table.concat(c[1], ',') .. ' gave ' .. got)
                 end)" },
             Case { "hand position", R"(local f = board()
                 assert(f:handPosition() == nil)
                 f.fretboard[1].fret = 0; f.fretboard[2].fret = 3; f.fretboard[4].fret = 5
                 local low, high = f:handPosition(); assert(low == 3 and high == 5)
                 f = board(); f.fretboard[2].fret = 2; f.fretboard[3].fret = 0
                 low, high = f:handPosition(); assert(low == 0 and high == 2))" },
             Case { "placing notes", R"(local f = board()
                 assert(f:findFreeStringForNote({ note = 39 }) == nil and f:findFreeStringForNote({ note = 77 }) == nil)
                 assert(f:findFreeStringForNote({ note = 64 }) == 6 and f.fretboard[6].fret == 0)
                 assert(f:findFreeStringForNote({ note = 60 }) == 5 and f.fretboard[5].fret == 1)
                 local e = { note = 55 }; assert(f:findFreeStringForNote(e) == 4); e.note = 1
                 assert(f.fretboard[4].event.note == 55, 'the string keeps a copy of the event')
                 f:release({ note = 60 }); assert(#released == 1 and released[1] == 5 and not f.fretboard[5].on)
                 f:releaseAllNotes(); assert(#released == 3))" },
             Case { "stealing and re-placing", R"(local f = board()
                 for _, n in ipairs({ 40, 45, 50, 55, 59, 64 }) do assert(f:findFreeStringForNote({ note = n })) end
                 -- Every string sounds: a note in reach steals the highest string that can play it.
                 assert(f:findFreeStringForNote({ note = 66 }) == 6 and released[1] == 6 and f.fretboard[6].fret == 2)
                 -- Fret 10 lies beyond the hand: everything is released and the note placed again.
                 released = {}
                 assert(f:findFreeStringForNote({ note = 50 + 10 + 14 }) == 6 and #released == 6)
                 assert(f.fretboard[6].fret == 10 and not f.fretboard[1].on))" },
             Case { "middle free string", R"(local f = board()
                 local pick = f:findFreeString({ note = 45 })
                 assert(pick[1] == 1 and pick[2] == 5, 'two candidates: the lower middle one')
                 pick = f:findFreeString({ note = 52 })
                 assert(pick[1] == 2 and pick[2] == 7))" },
             Case { "guitar chords", R"(require 'qel.GuitarChords'
                 assert(count(GuitarChords) == 732)
                 local telling = { C5 = { -1, 3, 5, 5, -1, -1 }, E5 = { 0, 2, 2, -1, -1, -1 }, CM = { -1, 3, 2, 0, 1, 0 },
                                   EM = { 0, 2, 2, 1, 0, 0 }, GM = { 3, 2, 0, 0, 3, 3 }, DM = { -1, -1, 0, 2, 3, 2 },
                                   Cm = { -1, 3, 5, 5, 4, 3 } }
                 for name, frets in pairs(telling) do assert(same(GuitarChords[name], frets), name) end
                 -- Every fingering has six strings and its root on the lowest string played.
                 local roots = { C = 0, ["C#"] = 1, D = 2, ["D#"] = 3, E = 4, F = 5, ["F#"] = 6, G = 7, ["G#"] = 8, A = 9, ["A#"] = 10, B = 11 }
                 local tuning = { 40, 45, 50, 55, 59, 64 }
                 for name, frets in pairs(GuitarChords) do
                     local root = roots[name:match("^[A-G]#?")]
                     assert(root and #frets == 6, name)
                     local s = 1; while frets[s] < 0 do s = s + 1 end
                     assert((tuning[s] + frets[s]) % 12 == root, name)
                 end
                 -- Triads and sevenths are recognised as what their names say.
                 for _, name in ipairs({ "CM", "Am", "G7", "F#m7", "DM7", "Bdim", "E5" }) do
                     local notes = {}
                     for i, fret in ipairs(GuitarChords[name]) do if fret >= 0 then notes[#notes + 1] = tuning[i] + fret end end
                     local root, kind = ChordRec.chordKind(notes)
                     assert(root == roots[name:match("^[A-G]#?")] and kind == name:gsub("^[A-G]#?", ""), name .. " " .. tostring(kind))
                 end)" },
             Case { "deprecated constructor", R"(local f = Fretboard.new({ 40, 45, 50, 55, 59, 64 }, 12)
                 assert(f.findFreeStringForNote == Fretboard.findFreeStringForNote and f:findFreeStringForNote({ note = 40 }) == 1))" },
         })
        EXPECT_EQ(RunChunk(manager, c.script), "") << c.name;
}

TEST(LuaManager, UserApiTracksVoicesAndChecksArguments)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    ASSERT_EQ(RunChunk(manager, std::string("require 'qel.init'\n") + kFailsHelper),
              "");
    struct Case
    {
        const char* name;
        const char* script;
        std::size_t posted;
    };
    for (const Case c : {
             Case { "a NoteOn gets an id and keeps it", R"(local e = { type = Event.NoteOn, note = 60, velocity = 100 }
                 local id = postEvent(e)
                 assert(type(id) == "userdata" and e.id == id and postEvent(e) == id))",
                    2 },
             Case { "layer lists post per layer and release per layer", R"(
                 local id = postEvent({ type = Event.NoteOn, note = 61, velocity = 1, layer = { 1, 2 } })
                 postEvent({ type = Event.NoteOff, note = 61, id = id, layer = 2 })
                 assert(releaseVoice(id), "still active on layer 1")
                 assert(not releaseVoice(id)))",
                    4 },
             Case { "a killing fade ends the voice", R"(local id = postEvent({ type = Event.NoteOn, note = 62, velocity = 1 })
                 fadeout(id, 10, true)
                 assert(not releaseVoice(id))
                 fade(id, 0.5, 10) -- no longer active: nothing)",
                    2 },
             Case { "fades of unknown voices do nothing", "fadein(__nextVoiceId(), 5); fade2(__nextVoiceId(), 0, 1)", 0 },
             Case { "playNote: table forms, and no duration outside a thread releases at once", R"(
                 playNote({ note = 60, velocity = 90, duration = 0 })
                 playNote({ 60, 90, 0 })
                 playNote(64))",
                    4 },
             Case { "saveData of a function posts nothing", "assert(select('#', saveData(print, 'x')) == 0)", 0 },
             Case { "octave keys", R"(local keys = MidiState.instance.notes
                 keys[25].numNotes = 1
                 assert(isOctaveKeyDown(61) and isOctaveKeyDown(1) and not isOctaveKeyDown(62) and isKeyDown(25))
                 keys[25].numNotes = 0
                 assert(not isOctaveKeyDown(61) and getNoteDuration(5) == 0 and not isNoteHeld()))",
                    0 },
             Case { "argument errors", R"(fails("event should be a table", postEvent, 3)
                 fails("channel should be in the range [0;16]", postEvent, { type = Event.ControlChange, channel = 17 })
                 fails("input should be in the range [0;4]", controlChange, 1, 1, 0, 5)
                 fails("layer should be a table or a number", postEvent, { type = Event.NoteOn, note = 1, layer = "x" })
                 fails("getCC expects an integer argument", getCC, 1.5)
                 fails("expect cc in range 0,127", getCC, 128)
                 fails("isKeyDown expects an integer argument", isKeyDown, "a")
                 fails("rampTime should be a number >= 0", sendScriptModulation, 1, 0.5, -1)
                 fails("bad voiceId", sendScriptModulation, 1, 0.5, 20, 7)
                 fails("bad voiceId", fadeout, 7, 10)
                 fails("layer should be a number", fade, __nextVoiceId(), 1, 10, "x")
                 fails("paramId should be an integer", changeTune, __nextVoiceId(), 100) -- no element classes here
                 qel = { Oscillator = { Pitch = 1 } }
                 fails("bad voiceId", changeTune, 7, 1)
                 qel = nil
                 fails("maxNumTracks should be > 0", createMidiFile, 0, 1, print)
                 fails("callback should be a function", createMidiFile, 1, 1)
                 fails("path should be a string", loadData, 3)
                 fails("data should be a string", saveTextData, {}, "x")
                 -- The error points at the script line that made the call.
                 local ok, message = pcall(function()
                     postEvent(3) end)
                 assert(message:find("[string", 1, true) == 1 and message:find(":22: event should be a table", 1, true), message))",
                    0 },
         })
    {
        const std::size_t before = manager.GetQueuedEventCount();
        EXPECT_EQ(RunChunk(manager, c.script), "") << c.name;
        EXPECT_EQ(manager.GetQueuedEventCount() - before, c.posted) << c.name;
    }
}

TEST(LuaManager, WidgetFactoriesCheckAndLayOutWidgets)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    // Stand-ins for the script UI's constructors and main panel: each records what it was given.
    ASSERT_EQ(RunChunk(manager, R"(created, added = {}, {}
        local panelMeta = { __add = function(p, w) added[#added + 1] = w; return p end }
        local function widget(kind) return function(name, ...)
            created[name] = true
            return setmetatable({ kind = kind, name = name, args = { ... } }, kind == "_Panel" and panelMeta or nil)
        end end
        for _, k in ipairs({ "_PushButton", "_OnOffButton", "_FloatKnob", "_IntKnob", "_FloatSlider", "_IntSlider",
                             "_FloatSpinner", "_IntSpinner", "_Menu", "_MultiStateButton", "_Label", "_Image", "_XY",
                             "_AudioMeter", "_Panel", "_FloatTable", "_IntTable", "_FileSelector" }) do _G[k] = widget(k) end
        __mainPanel = setmetatable({}, panelMeta)
        this = { hasParameter = function(self, name) return created[name] == true end }
        require 'qel.init'
        )" + std::string(kFailsHelper)),
              "");
    struct Case
    {
        const char* name;
        const char* script;
    };
    for (const Case c : {
             Case { "kinds by the integer flag", R"(local k = Knob("gain", 0.5, 0, 1)
                 assert(k.kind == "_FloatKnob" and added[#added] == k and Knob("steps", 1, 0, 8, true).kind == "_IntKnob")
                 assert(Slider("s", 0, 0, 1, false, true).args[4] == true and NumBox("n", 1, 0, 4, true).kind == "_IntSpinner"))" },
             Case { "names are unique except for tables", R"(Knob("dup", 0, 0, 1)
                 fails("parameter name already in use", Knob, "dup", 0, 0, 1)
                 Table("t", 4, 0, 0, 1); Table("t", 4, 0, 0, 1))" },
             Case { "bad names: an error from version 11, a warning before", R"(__SCRIPT_API_VERSION__ = 20
                 fails("'1x' is not a valid parameter name", Knob, "1x", 0, 0, 1)
                 __SCRIPT_API_VERSION__ = 10
                 assert(Knob("2x", 0, 0, 1).name == "2x")
                 __SCRIPT_API_VERSION__ = nil
                 assert(Label("a:b.c_1") and Button("_x")))" },
             Case { "option tables", R"(local k = Knob({ "opt", 0.2, 0, 1, displayName = "Opt" })
                 assert(k.kind == "_FloatKnob" and k.displayName == "Opt" and k.args[1] == 0.2)
                 local m = Menu({ "menu" }); assert(m.args[1][1] == "--" and m.args[2] == 1)
                 assert(#Menu("menu2").args[1] == 0)
                 fails("default should be a boolean", OnOffButton, "b", 1))" },
             Case { "layout", R"(local w = {}
                 moveControl(w, 2, 3); assert(w.pos[1] == 125 and w.pos[2] == 55)
                 fails("xcol should be greater than 0", moveControl, w, 0, 1)
                 fails("yrow should be greater than 0", moveControl, w, 1, 0)
                 fails("widget is nil", moveControl, nil, 1, 1)
                 setSize(720, 400); setHeight(300)
                 assert(__mainPanel.size[2] == 400 and __mainPanel.height == 300 and __mainPanel.backgroundColour == "00000000"))" },
             Case { "panels carry the factories", R"(local p = Panel("p")
                 assert(p.Knob and p.MultiStateButton and not p.AudioMeter and __mainPanel.Knob)
                 local count = #added
                 local k = p:Knob("inPanel", 0, 0, 1)
                 assert(k.kind == "_FloatKnob" and added[count + 1] == k))" },
             Case { "XY, image, meter", R"(local xy = XY("a", "b")
                 assert(xy.name == "XY_a_b" and xy.param1 == "a" and xy.param2 == "b" and Image("bg.png").image == "bg.png")
                 local m = AudioMeter("m", nil); assert(m.args[2] == true and m.args[3] == 0 and m.args[4] == true))" },
             Case { "creation ends after the main chunk", R"(_disableWidgetCreation()
                 local ok, m = pcall(function()
                     Knob("late", 0, 0, 1) end)
                 assert(m:find(":3: Widget creation outside the main script chunk is not allowed.", 1, true), m)
                 fails("not allowed", Table, "late", 1, 0, 0, 1))" },
         })
        EXPECT_EQ(RunChunk(manager, c.script), "") << c.name;
}

} // namespace
