#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ScriptTestTree.h"

namespace
{

using qel::EventType;
using qel::test::Note;
using qel::test::ScriptTestTree;

constexpr const char* kBudgetText = "infinite loop? Too many consecutive instructions";

struct Escape
{
    const char* name;
    const char* body;    // runs inside onNote, in the audio block
    const char* message; // a part of the processor's error text; empty: the text may be empty
    std::uint32_t budget = 100000; // the call's run budget; the call's total is four times this
};

// What a script might try to get out of its sandbox or past its budget. Each runs in a block;
// the block must end with the script in its error state, the next block must render, and a new
// script must load in place of the broken one (the old state closes).
const Escape kEscapes[] = {
    // The instruction budget.
    { "endless loop", "while true do end", kBudgetText },
    { "pcall catches the budget error", "while true do pcall(function() while true do end end) end", kBudgetText },
    { "going on after the caught error",
      "local ok, m = pcall(function() while true do end end)\nerror('still running: ' .. tostring(m))", kBudgetText },
    { "error handler loops", "xpcall(function() while true do end end, function() while true do end end)", kBudgetText },
    { "error handler swallows",
      "while true do xpcall(function() while true do end end, function() return 'fine' end) end", kBudgetText },
    // Each thread stays inside its own run and starts the next: only the call's total stops them.
    { "chain of script threads", "local function f() for j = 1, 60000 do end spawn(f) end\nspawn(f)", kBudgetText },
    { "threads started in a loop", "for i = 1, 1e6 do spawn(function() end) end", kBudgetText },
    { "comparator loops", "local t = { 3, 2, 1 }\ntable.sort(t, function() while true do end end)", kBudgetText },
    { "reader loops", "load(function() while true do end end)", kBudgetText },
    { "string metatable", "getmetatable('').__index = function() while true do end end\nlocal n = ('x'):len()",
      kBudgetText },
    // A full collection works through the whole heap (here a string of 512 KiB) without instructions.
    { "collections cost their heap", "local s = 'x'\nfor i = 1, 19 do s = s .. s end\nfor i = 1, 30 do collectgarbage() end",
      kBudgetText },
    { "collector tuning", "collectgarbage('setpause', 0)", "'setpause' is not available" },

    // C functions that loop without running instructions.
    { "rep of nothing", "while true do string.rep('', 2^31 - 1) end", kBudgetText },
    { "rep too large", "string.rep('x', 2^31)", "resulting string too large" },
    { "rep the budget cannot pay", "string.rep('abc', 2^29)", kBudgetText },
    { "find backtracks", "string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b')", kBudgetText },
    { "match backtracks", "string.match(string.rep('a', 40), string.rep('a-', 40) .. 'b')", kBudgetText },
    { "gmatch backtracks", "for m in string.gmatch(string.rep('a', 40), string.rep('a?', 40) .. 'b') do end",
      kBudgetText },
    { "gsub backtracks", "string.gsub(string.rep('a', 40), string.rep('a*', 40) .. 'b', '')", kBudgetText },
    { "method syntax", "local s = ('a'):rep(40)\ns:find(('a*'):rep(40) .. 'b')", kBudgetText },
    { "plain find", "local s = string.rep('a', 200000)\nstring.find(s, string.rep('a', 100000) .. 'b', 1, true)",
      kBudgetText },
    { "balanced match", "string.find(string.rep('(', 200000), '%b()')", kBudgetText },
    { "deep pattern", "string.find(string.rep('a', 1000), string.rep('a?', 1000))", "pattern too complex" },
    { "gsub callback catches", "string.gsub(('x'):rep(100), '.', function() pcall(function() while true do end end) end)",
      kBudgetText },

    // Libraries and functions that are not there.
    { "io", "io.open('/etc/passwd')", "attempt to index global 'io'" },
    { "os", "os.execute('true')", "attempt to index global 'os'" },
    { "dofile", "dofile('/etc/passwd')", "attempt to call global 'dofile'" },
    { "loadfile", "loadfile('/etc/passwd')", "attempt to call global 'loadfile'" },
    { "loadlib", "package.loadlib('libc.so.6', 'puts')", "attempt to call field 'loadlib'" },
    { "native module", "require 'io'", "module 'io' not found" },
    { "binary chunk", "assert(loadstring(string.dump(function() end)))", "binary chunks are not allowed" },
    { "binary chunk from a reader",
      "local s = string.dump(function() end)\nassert(load(function() local p = s; s = nil; return p end))",
      "binary chunks are not allowed" },
    { "debug global", "debug.sethook()", "attempt to index global 'debug'" },
    { "debug module", "require('debug').sethook()", "module 'debug' not found" },
    { "debug loaded", "package.loaded.debug.getregistry()", "attempt to index field 'debug'" },
    { "coroutine global", "coroutine.wrap(function() while true do end end)()", "attempt to index global 'coroutine'" },
    { "coroutine module", "require('coroutine')", "module 'coroutine' not found" },
    { "coroutine loaded", "package.loaded.coroutine.resume()", "attempt to index field 'coroutine'" },
    { "finalizer", "local p = newproxy(true)\ngetmetatable(p).__gc = function() while true do end end",
      "attempt to call global 'newproxy'" },
    { "hand-called finalizer", "getmetatable(this).__gc(this)", "attempt to call field '__gc'" },
    { "changed metatable", "setmetatable(this, {})", "table expected, got userdata" },

    // Environments.
    { "hostile globals", "setfenv(1, setmetatable({}, { __index = function() while true do end end }))\nlocal x = y",
      kBudgetText },
    { "hostile thread globals",
      "setfenv(0, setmetatable({}, { __index = function() while true do end end }))\nloadstring('return x')()",
      kBudgetText },
    { "environment of a C function", "setfenv(tostring, {})", "cannot change environment of given object" },
    { "environment of the framework", "setfenv(spawn, {})\nspawn(function() end)", "attempt to call global" },

    // Memory.
    { "doubling string", "local s = 'x'\nwhile true do s = s .. s end", "not enough memory" },
    // Filling the pool copies 16 MiB, which costs more than the usual budget.
    { "many large strings", "local t, s = {}, ('x'):rep(2^19)\nfor i = 1, 100 do t[i] = s .. i end",
      "not enough memory", 1000000 },
    { "memory errors caught",
      "local t, s = {}, ('x'):rep(2^19)\nwhile true do pcall(function() t[#t + 1] = s .. #t end) end", kBudgetText },

    // Recursion.
    // The Lua stack outgrows the largest block of the pool before Lua's call limit.
    { "deep recursion", "local function f() return 1 + f() end\nf()", "not enough memory" },
    { "metamethod recursion", "local t = setmetatable({}, {})\ngetmetatable(t).__index = function(t, k) return t[k] end\n"
                              "local x = t.x", "stack overflow" },
    { "gsub recursion", "local function f(s) return (s:gsub('.', f)) end\nf('x')", "stack overflow" },

    // Odd error objects: the text of a value that is not a string is empty; nothing converts it.
    { "nil error", "error(nil)", "" },
    { "table error", "error({})", "" },
    { "error with a looping tostring", "error(setmetatable({}, { __tostring = function() while true do end end }))", "" },
    { "element as error", "error(this)", "" },
    { "number error", "error(42)", "42" },
    { "long error text", "error(string.rep('e', 100000))", "eeeeeeee" },
};

TEST(ScriptSandbox, EveryEscapeEndsInsideItsBlockWithAnErrorAndTheNextBlockRenders)
{
    for (const Escape& escape : kEscapes)
    {
        SCOPED_TRACE(escape.name);
        ScriptTestTree tree;
        tree.processor->settings.instructionBudget = escape.budget;
        tree.processor->settings.callInstructionBudget = 4 * escape.budget;
        ASSERT_TRUE(tree.Load(std::string("function onNote(e)\n") + escape.body + "\nend"))
            << tree.processor->GetErrorMessage();

        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        tree.Render(256);
        EXPECT_TRUE(tree.processor->HasError());
        const std::string message = tree.processor->GetErrorMessage();
        EXPECT_NE(message.find(escape.message), std::string::npos) << message;
        // The failing call ran inside the budget of one call, every thread it woke counted.
        EXPECT_LE(tree.processor->GetLuaManager()->GetBudget().Used(), 4u * escape.budget);

        tree.driver.Queue(Note(EventType::NoteOn, 62, 100, 3));
        tree.Render(256);
        EXPECT_EQ(tree.driver.rendered, 512u);

        ASSERT_TRUE(tree.Load("function onNote(e) postEvent(e) end")) << tree.processor->GetErrorMessage();
        tree.recorder->received.clear();
        tree.driver.Queue(Note(EventType::NoteOn, 64, 100, 3));
        tree.Render(256);
        EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
        EXPECT_EQ(tree.Musical().size(), 1u);
    }
}

// The budget error ends the whole call: a script that catches it in one of its own threads does
// not go on in another, and the next call starts with a full budget.
TEST(ScriptSandbox, TheBudgetIsWholeAgainForTheNextCall)
{
    ScriptTestTree tree;
    tree.processor->settings.instructionBudget = 100000;
    ASSERT_TRUE(tree.Load("function onNote(e)\n"
                          "  for i = 1, 30000 do end\n" // about 60% of one run's budget
                          "  postEvent(e)\n"
                          "end"))
        << tree.processor->GetErrorMessage();
    for (int note = 60; note < 64; ++note)
    {
        tree.driver.Queue(Note(EventType::NoteOn, note, 100, 3));
        tree.Render(256);
    }
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
    EXPECT_EQ(tree.Musical().size(), 4u);
}

// Scripts keep what the framework gives them: patterns answer as Lua 5.1's do, and the bounded
// forms leave ordinary work inside the budget.
TEST(ScriptSandbox, BoundedStringFunctionsAnswerAsLuaDoes)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(qel::test::LuaChecks(R"lua(
check("find", pack(string.find("hello world", "o w")), "5,7")
check("find plain", pack(("a.b"):find(".", 1, true)), "2,2")
check("find init", pack(("abcabc"):find("b", 3)), "5,5")
check("find negative init", pack(("abcabc"):find("b", -2)), "5,5")
check("find captures", pack(("key = value"):find("(%w+)%s*=%s*(%w+)")), "1,11,key,value")
check("find anchored", ("xab"):find("^ab"), nil)
check("find empty", pack(("abc"):find("")), "1,0")
check("match", ("  trim  "):match("^%s*(.-)%s*$"), "trim")
check("match position", pack(("abc"):match("()b()")), "2,3")
check("match balanced", ("f(a(b)c)d"):match("%b()"), "(a(b)c)")
check("match frontier", ("THE (quick) fox"):match("%f[%a]%a+", 5), "quick")
check("match back reference", ("say 'hi' now"):match("(['\"])(.-)%1", 1), "'")
check("match class set", ("x-12.5y"):match("[%d%.%-]+"), "-12.5")
check("match negated set", ("abc123"):match("[^%a]+"), "123")
local words = {}
for w in ("one two  three"):gmatch("%a+") do words[#words + 1] = w end
check("gmatch", table.concat(words, "|"), "one|two|three")
local pairs_ = {}
for k, v in ("a=1, b=2"):gmatch("(%w+)=(%w+)") do pairs_[#pairs_ + 1] = k .. v end
check("gmatch captures", table.concat(pairs_, "|"), "a1|b2")
local empties = 0
for _ in ("abc"):gmatch("x*") do empties = empties + 1 end
check("gmatch empty matches", empties, 4)
check("gsub", pack(("hello world"):gsub("o", "0")), "hell0 w0rld,2")
check("gsub limit", pack(("aaa"):gsub("a", "b", 2)), "bba,2")
check("gsub captures", (("hello world"):gsub("(%w+) (%w+)", "%2 %1")), "world hello")
check("gsub whole match", (("abc"):gsub("%w", "%0%0")), "aabbcc")
check("gsub function", (("1 2 3"):gsub("%d", function(d) return d * 2 end)), "2 4 6")
check("gsub table", (("$a $b"):gsub("%$(%w)", { a = "x" })), "x $b")
check("gsub anchored", (("aaa"):gsub("^a", "b")), "baa")
check("gsub empty pattern", (("ab"):gsub("", "-")), "-a-b-")
check("rep", ("ab"):rep(3), "ababab")
check("rep zero", ("ab"):rep(0), "")
check("rep negative", ("ab"):rep(-1), "")
check("long subject", #(string.rep("x", 100000):gsub("x", "y")), 100000)
check("bad pattern", select(2, pcall(string.find, "a", "%")), "malformed pattern (ends with '%')")
check("bad class", select(2, pcall(string.find, "a", "[a")), "malformed pattern (missing ']')")
check("bad capture", select(2, pcall(string.gsub, "a", "(a)", "%2")), "invalid capture index")
check("bad replacement", select(2, pcall(string.gsub, "a", "a", true)):find("string/function/table expected", 1, true) ~= nil, true)
)lua"))) << tree.processor->GetErrorMessage();
}

} // namespace
