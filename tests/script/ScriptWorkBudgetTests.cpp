#include <gtest/gtest.h>

#include <locale.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScriptCommandTestSupport.h"
#include "ScriptTestTree.h"

namespace
{

using qel::EventType;
using qel::test::Note;
using qel::test::ScriptTestTree;

constexpr const char* kWorkBudgetText = "infinite loop? Too many consecutive instructions";

// The stack of an audio device's thread: JACK's real-time threads and the secondary threads of
// macOS and iOS get 512 KiB, far less than a process's main thread.
// The thread sanitizer's instrumentation makes every frame several times larger than in the
// program: there the host's C stack limit (half of 512 KiB) would leave too little room between
// its checks, so the sanitized test thread gets four times the stack.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t kAudioThreadStack = 4 * 512 * 1024;
#else
constexpr std::size_t kAudioThreadStack = 512 * 1024;
#endif

// Runs body on a thread with the audio thread's stack. A body that does not end within the
// watchdog's time stops the test program: the script held its thread.
void WorkBudgetRunOnAudioStack(const char* what, const std::function<void()>& body, int watchdogSeconds = 60)
{
    struct Shared
    {
        const std::function<void()>* body;
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    } shared { &body };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kAudioThreadStack), 0);
    pthread_t thread;
    auto entry = [](void* data) -> void* {
        auto* s = static_cast<Shared*>(data);
        (*s->body)();
        const std::lock_guard hold(s->mutex);
        s->done = true;
        s->ended.notify_all();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, entry, &shared), 0);
    pthread_attr_destroy(&attributes);
    {
        std::unique_lock hold(shared.mutex);
        if (! shared.ended.wait_for(hold, std::chrono::seconds(watchdogSeconds), [&] { return shared.done; }))
        {
            std::fprintf(stderr, "watchdog: '%s' held its thread for %d s\n", what, watchdogSeconds);
            std::abort();
        }
    }
    pthread_join(thread, nullptr);
}

double WorkBudgetGlobal(ScriptTestTree& tree, const char* name)
{
    lua_State* L = tree.processor->GetLuaManager()->GetState();
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// Runs body as the main chunk, which must fail to load, or inside onNote for one note, which must
// leave the processor in its error state.
void WorkBudgetRunFailing(ScriptTestTree& tree, bool inNote, const std::string& body)
{
    if (! inNote)
    {
        EXPECT_FALSE(tree.Load(body));
        return;
    }
    ASSERT_TRUE(tree.Load("function onNote(e)\n" + body + "\nend")) << tree.processor->GetErrorMessage();
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    tree.Render(256);
    EXPECT_TRUE(tree.processor->HasError());
}

// Scripts that recurse in C (nested script threads, callbacks of C functions, metamethods) on
// the audio thread's stack: each ends in an error of its own, never in the end of the process.
struct DeepCase
{
    const char* name;
    const char* body; // runs inside onNote
    const char* message;
};

const DeepCase kDeepCases[] = {
    { "nested script threads", "local function f() _run(f) end\nf()", "stack overflow" },
    { "nested threads under pcall", "local function f() pcall(_run, f) end\nf()\nerror('ended')", "ended" },
    { "nested threads of threads", "local function f() _run(function() _run(f) end) end\nf()", "stack overflow" },
    { "threads nested in comparators",
      "local function f() table.sort({ 2, 1 }, function() _run(f) return false end) end\nf()", "stack overflow" },
    { "gsub callbacks", "local function f(s) return (s:gsub('.', f)) end\nf('x')", "stack overflow" },
    { "comparators", "local function f() table.sort({ 2, 1 }, function() f() return false end) end\nf()",
      "stack overflow" },
    // The parser asks a reader again after its end: the calls multiply until the budget ends them.
    { "readers", "local function f() load(function() f() end) end\nf()", "Too many consecutive instructions" },
    { "__tostring", "local t = setmetatable({}, { __tostring = function(t) return tostring(t) end })\ntostring(t)",
      "stack overflow" },
    { "__index", "local t = setmetatable({}, {})\ngetmetatable(t).__index = function(t, k) return t[k] end\nlocal x = t.x",
      "stack overflow" },
    { "xpcall", "local function f() xpcall(f, f) end\nf()\nerror('ended')", "ended" },
};

TEST(ScriptWorkBudget, CRecursionOnTheAudioThreadsStackEndsInAnError)
{
    for (const DeepCase& deep : kDeepCases)
    {
        SCOPED_TRACE(deep.name);
        ScriptTestTree tree;
        ASSERT_TRUE(tree.Load(std::string("function onNote(e)\n") + deep.body + "\nend"))
            << tree.processor->GetErrorMessage();
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        WorkBudgetRunOnAudioStack(deep.name, [&] { tree.Render(256); });
        EXPECT_TRUE(tree.processor->HasError());
        const std::string message = tree.processor->GetErrorMessage();
        EXPECT_NE(message.find(deep.message), std::string::npos) << message;

        // The state is whole: the next block renders and the script runs again.
        tree.driver.Queue(Note(EventType::NoteOn, 62, 100, 3));
        WorkBudgetRunOnAudioStack(deep.name, [&] { tree.Render(256); });
        EXPECT_EQ(tree.driver.rendered, 512u);
    }
}

// One script thread may still start another inside it, a few deep, as before.
TEST(ScriptWorkBudget, ShallowNestedThreadsStillRun)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load("depth = 0\n"
                          "local function f(n) depth = math.max(depth, n) if n < 20 then _run(f, n + 1) end end\n"
                          "function onNote(e) f(1) postEvent(e) end"))
        << tree.processor->GetErrorMessage();
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    WorkBudgetRunOnAudioStack("shallow threads", [&] { tree.Render(256); });
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
    EXPECT_EQ(WorkBudgetGlobal(tree, "depth"), 20.0);
    EXPECT_EQ(tree.Musical().size(), 1u);
}

// C functions whose work grows with their arguments, called in a loop. Each loop must end with
// the budget error after at most `limit` turns per 100,000 instructions of budget; without their
// work counted they ran a turn for every few instructions (some for hours).
struct WorkLoop
{
    const char* name;
    const char* setup; // the main chunk's locals the loop uses
    const char* body;  // one turn
    double limit;
};

const WorkLoop kLoops[] = {
    { "table.sort", "local t = {} for i = 1, 32768 do t[i] = i end", "table.sort(t)", 1 },
    { "table.concat", "local t = {} for i = 1, 32768 do t[i] = 'x' end", "table.concat(t)", 1 },
    { "table.concat of numbers", "local t = {} for i = 1, 4096 do t[i] = i * 1e300 end", "table.concat(t, ',')", 1 },
    { "table.insert and remove", "local t = {} for i = 1, 30000 do t[i] = i end",
      "table.insert(t, 1, 0) table.remove(t, 1)", 1 },
    // Every element from 1 up to 2^31 positions below it would move.
    { "table.insert at -2^31", "local t = {}", "table.insert(t, -2147483648, 0)", 1 },
    { "table.maxn", "local t = {} for i = 1, 32768 do t[i] = i end", "table.maxn(t)", 1 },
    { "string.upper", "local s = string.rep('a', 900 * 1024)", "string.upper(s)", 1 },
    { "string.reverse", "local s = string.rep('a', 900 * 1024)", "s:reverse()", 1 },
    { "string.lower", "local s = string.rep('A', 900 * 1024)", "s:lower()", 1 },
    { "string.sub", "local s = string.rep('a', 900 * 1024)", "s:sub(2)", 2 },
    { "string.byte", "local s = string.rep('a', 8000)", "s:byte(1, 7000)", 15 },
    { "string.char", "local t = {} for i = 1, 7999 do t[i] = 65 end", "string.char(unpack(t))", 7 },
    { "loadstring", "local c = string.rep('a = 1\\n', 200 * 1024 / 6)", "loadstring(c)", 1 },
    { "load", "local c = string.rep('a = 1\\n', 200 * 1024 / 6)",
      "local done = false load(function() if done then return nil end done = true return c end)", 1 },
    { "string.format", "", "string.format('%99.99f', 1e308)", 25 },
    { "string.format of many items", "local f, x = string.rep('%99.99f', 2000), {} for i = 1, 2000 do x[i] = 1e308 end",
      "string.format(f, unpack(x))", 1 },
    { "string.format %q", "local s = string.rep('a', 900 * 1024)", "string.format('%q', s)", 1 },
    { "tostring", "", "tostring(1e308)", 120 },
    { "tonumber", "local d = string.rep('1', 900 * 1024)", "tonumber(d)", 1 },
    { "unpack", "local t = {} for i = 1, 7999 do t[i] = i end", "unpack(t)", 13 },
    { "select", "local t = {} for i = 1, 7999 do t[i] = i end", "select(2, unpack(t))", 7 },
    { "math.max", "local t = {} for i = 1, 7999 do t[i] = i end", "math.max(unpack(t))", 7 },
    { "bit.bor", "local t = {} for i = 1, 7999 do t[i] = i end", "bit.bor(unpack(t))", 7 },
    // gmatch's old name (a matcher that backtracks through 24 stars for each position).
    { "string.gfind", "local s, p = string.rep('a', 24), string.rep('a*', 24) .. 'b'",
      "for m in string.gfind(s, p) do end", 1 },
    // What the VM itself does with long strings: comparing, concatenating, reading them as numbers.
    { "comparing long strings", "local a, b = string.rep('a', 900 * 1024), string.rep('a', 900 * 1024 - 1) .. 'b'",
      "local x = a < b", 7 },
    { "concatenating a long string", "local s = string.rep('a', 900 * 1024)", "local x = s .. 'x'", 4 },
    { "arithmetic on a long numeral", "local d = string.rep('1', 900 * 1024)", "local x = d + 0", 1 },
    { "a long numeral as a for limit", "local d = string.rep('1', 900 * 1024)", "for i = d, 0 do end", 1 },
    { "a long numeral to a C function", "local d = string.rep('1', 900 * 1024)", "math.floor(d)", 1 },
};

std::string WorkLoopScript(const WorkLoop& loop, bool inNote)
{
    const std::string turn = std::string("while true do turns = turns + 1\n") + loop.body + "\nend";
    return std::string("turns = 0\n") + loop.setup + "\n"
           + (inNote ? "function onNote(e)\n" + turn + "\nend" : turn);
}

TEST(ScriptWorkBudget, LibraryLoopsInACallbackEndWithTheBudgetError)
{
    for (const WorkLoop& loop : kLoops)
    {
        SCOPED_TRACE(loop.name);
        ScriptTestTree tree;
        tree.processor->settings.instructionBudget = 100000;
        tree.processor->settings.callInstructionBudget = 400000;
        ASSERT_TRUE(tree.Load(WorkLoopScript(loop, true))) << tree.processor->GetErrorMessage();
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        WorkBudgetRunOnAudioStack(loop.name, [&] { tree.Render(256); });
        EXPECT_TRUE(tree.processor->HasError());
        const std::string message = tree.processor->GetErrorMessage();
        EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
        EXPECT_LE(WorkBudgetGlobal(tree, "turns"), loop.limit + 1);
        EXPECT_LE(tree.processor->GetLuaManager()->GetBudget().Used(), 400000u);
    }
}

TEST(ScriptWorkBudget, LibraryLoopsInTheMainChunkEndWithTheBudgetError)
{
    for (const WorkLoop& loop : kLoops)
    {
        SCOPED_TRACE(loop.name);
        ScriptTestTree tree;
        tree.processor->settings.instructionBudget = 100000; // the main chunk gets 50 times this
        bool loaded = true;
        WorkBudgetRunOnAudioStack(loop.name, [&] { loaded = tree.Load(WorkLoopScript(loop, false)); });
        EXPECT_FALSE(loaded);
        const std::string message = tree.processor->GetErrorMessage();
        EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
        EXPECT_LE(tree.processor->GetLuaManager()->GetBudget().Used(), 5000000u);
    }
}

// Work of ordinary size stays far inside the budget, and the libraries answer as Lua's do.
TEST(ScriptWorkBudget, ChargedLibrariesAnswerAsLuaDoes)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(qel::test::LuaChecks(R"lua(
local t = { 5, 3, 9, 1, 7 }
table.sort(t)
check("sort", pack(unpack(t)), "1,3,5,7,9")
table.sort(t, function(a, b) return a > b end)
check("sort comparator", pack(unpack(t)), "9,7,5,3,1")
local words = { "pear", "apple", "fig" }
table.sort(words)
check("sort strings", table.concat(words, " "), "apple fig pear")
check("sort mixed", fails(function() table.sort({ 1, "x", 2 }) end):find("attempt to compare") ~= nil, true)
check("sort bad order", fails(function() table.sort({ 1, 2, 3, 4, 5 }, function() return true end) end), "invalid order function for sorting")
check("concat", table.concat({ 1, "a", 2.5 }, "-"), "1-a-2.5")
check("concat range", table.concat({ "a", "b", "c", "d" }, "", 2, 3), "bc")
check("concat empty", table.concat({}, ","), "")
check("concat bad", fails(function() table.concat({ 1, {}, 3 }) end), "invalid value (table) at index 2 in table for 'concat'")
local u = { 1, 2, 3 }
table.insert(u, 4)
table.insert(u, 1, 0)
check("insert", pack(unpack(u)), "0,1,2,3,4")
check("remove", table.remove(u, 1), 0)
check("remove last", table.remove(u), 4)
check("remove outside", table.remove({}), nil)
check("after remove", pack(unpack(u)), "1,2,3")
check("insert arguments", fails(function() table.insert(u, 1, 2, 3) end), "wrong number of arguments to 'insert'")
check("maxn", table.maxn({ 1, 2, [10] = 3, x = 4 }), 10)
check("getn", table.getn({ 1, 2, 3 }), 3)
check("setn", fails(function() table.setn({}, 1) end), "'setn' is obsolete")
local seen = 0
table.foreachi({ 4, 5, 6 }, function(i, v) seen = seen + i * v end)
check("foreachi", seen, 32)
check("foreach stops", table.foreach({ a = 1 }, function(k, v) return k .. v end), "a1")
check("sort not a table", fails(function() table.sort(1) end), "bad argument #1 to 'sort' (table expected, got number)")
check("upper", ("abc"):upper(), "ABC")
check("lower", string.lower("ABC"), "abc")
check("reverse", ("abc"):reverse(), "cba")
check("sub", ("hello"):sub(2, -2), "ell")
check("byte", pack(("AB"):byte(1, 2)), "65,66")
check("char", string.char(72, 105), "Hi")
check("format", string.format("%5.2f|%d|%s|%q|%x|%g|%e", 3.14159, 42, "s", "a\n", 255, 1e20, 1.5), " 3.14|42|s|\"a\\\n\"|ff|1e+20|1.500000e+00")
check("format huge", #string.format("%99.99f", 1e308), 409)
check("format numeric text", string.format("%.1f", "2.25"), "2.2")
check("format bad", fails(function() string.format("%d", "x") end), "bad argument #2 to 'format' (number expected, got string)")
check("format missing", fails(function() string.format("%d") end), "bad argument #2 to 'format' (no value)")
check("format option", fails(function() string.format("%y", 1) end), "invalid option '%y' to 'format'")
check("upper bad", fails(function() string.upper() end), "bad argument #1 to 'upper' (string expected, got no value)")
check("tostring", tostring(1e308), "1e+308")
check("tostring nil", tostring(nil), "nil")
check("tonumber", tonumber("0x10"), 16)
check("tonumber base", tonumber("ff", 16), 255)
check("tonumber text", tonumber("x"), nil)
check("unpack", pack(unpack({ 1, 2, 3 }, 2)), "2,3")
check("unpack too many", fails(function() unpack({}, 1, 1e7) end), "too many results to unpack")
check("select", pack(select(2, "a", "b", "c")), "b,c")
check("select count", select("#", 1, nil, 3), 3)
check("select bad", fails(function() select(0, 1) end), "bad argument #1 to 'select' (index out of range)")
check("max", math.max(3, 9, 2), 9)
check("min", math.min(3, 9, 2), 2)
check("bor", bit.bor(1, 2, 4), 7)
check("loadstring", loadstring("return 1 + 1")(), 2)
check("loadstring error", select(2, loadstring("x =")):find("unexpected symbol") ~= nil, true)
local piece = "return 5"
check("load", load(function() local p = piece; piece = nil; return p end)(), 5)
check("dump", type(string.dump(function() end)), "string")
check("gfind is gmatch", string.gfind, string.gmatch)
local words = {}
for w in string.gfind("one two", "%a+") do words[#words + 1] = w end
check("gfind", table.concat(words, ","), "one,two")
check("compare", "a" < "b" and not ("ab" < "a") and "a\0b" < "a\0c" and "" <= "", true)
check("concat numbers", 1 .. "" .. 2.5, "12.5")
check("numerals", "0x10" + 1, 17)
check("numeral for", (function() local n = 0 for i = "1", " 3 " do n = n + i end return n end)(), 6)
)lua"))) << tree.processor->GetErrorMessage();
}

// The engine's own functions that copy what a script gives them count the bytes: a block of
// saves of 900 KiB (most of them refused: the script's commands may hold 4 MB) ends with the budget
// error instead of going through every text.
TEST(ScriptWorkBudget, SavesCountTheTextTheyCopy)
{
    qel::test::CommandTestTree tree;
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        local big = string.rep("d", 900 * 1024)
        posts, held = 0, {}
        function onNote(e)
            for i = 1, 256 do held[#held + 1] = _saveData(big, dir .. "save" .. i .. ".txt") posts = posts + 1 end
        end
    )"));
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    WorkBudgetRunOnAudioStack("saves", [&] { tree.Render(256); });
    EXPECT_TRUE(tree.processor->HasError());
    const std::string message = tree.processor->GetErrorMessage();
    EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
    // One run of 1,000,000 instructions pays for about 17 texts of 900 KiB.
    EXPECT_LE(WorkBudgetGlobal(tree, "posts"), 20.0);
}

// A post the full command pool refuses is refused at once: the audio thread does not wait for
// memory the pool cannot give, however busy its processor is.
TEST(ScriptWorkBudget, PostsTheFullPoolRefusesCostTheirCheck)
{
    qel::test::CommandTestTree tree;
    ASSERT_TRUE(tree.LoadWithFolder(R"(
        posts, refused = 0, 0
        function onNote(e)
            for i = 1, 256 do
                local ok, message = pcall(_saveData, "x", dir .. "full" .. i .. ".txt")
                if not ok and message:find("no memory for the command", 1, true) then refused = refused + 1 end
                posts = posts + 1
            end
        end
    )"));
    qel::test::WaitForEarlierCommands();
    std::vector<void*> filling;
    while (void* block = qel::AsyncCommandManager::Allocate(4096))
        filling.push_back(block);
    // Another thread keeps the audio thread's processor busy, as a loaded machine does.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &one);
            break;
        }
    std::atomic<bool> stop { false };
    std::thread busy([&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        while (! stop.load(std::memory_order_relaxed))
        {
        }
    });
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    WorkBudgetRunOnAudioStack("refused posts", [&] {
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        tree.Render(256);
    }, 20);
    stop = true;
    busy.join();
    for (void* block : filling)
        qel::AsyncCommandManager::Free(block);
    EXPECT_FALSE(tree.processor->HasError()) << tree.processor->GetErrorMessage();
    EXPECT_EQ(WorkBudgetGlobal(tree, "posts"), 256.0);
    // Blocks smaller than the filling's may still hold a few commands.
    EXPECT_GT(WorkBudgetGlobal(tree, "refused"), 128.0);
}

// A pattern nested 200,000 deep through gmatch's old name, over as many bytes: the matcher's depth
// limit ends it, in a callback and in the main chunk, on the main thread and on the audio thread's
// stack (it overflowed both).
TEST(ScriptWorkBudget, DeepPatternsThroughGfindEndInAnError)
{
    const std::string deep = "for m in string.gfind(string.rep('a', 200000), string.rep('a?', 200000)) do end";
    for (const bool inNote : { false, true })
        for (const bool onAudioStack : { false, true })
        {
            SCOPED_TRACE(std::string(inNote ? "onNote" : "main chunk") + (onAudioStack ? ", audio stack" : ", main thread"));
            ScriptTestTree tree;
            const auto run = [&] { WorkBudgetRunFailing(tree, inNote, deep); };
            if (onAudioStack)
                WorkBudgetRunOnAudioStack("deep gfind", run, 10);
            else
                run();
            const std::string message = tree.processor->GetErrorMessage();
            EXPECT_NE(message.find("pattern too complex"), std::string::npos) << message;
        }
}

// Kept strings of one length that differ in three bytes, then concatenations that make them again
// until the budget ends the callback; the turns it ran. fillers is a Lua table of the three texts
// before each varied byte, which puts them where Lua's own string hash reads or skips.
double ConcatTurnsOverKeptStrings(int count, int length, const char* fillers, std::uint32_t budget)
{
    ScriptTestTree tree;
    tree.processor->settings.instructionBudget = budget;
    tree.processor->settings.callInstructionBudget = budget;
    const std::string sizes = "local count, length = " + std::to_string(count) + ", " + std::to_string(length) + "\n";
    EXPECT_TRUE(tree.Load(sizes + "local f = " + fillers + R"lua(
local chars = {}
for i = 0, 31 do chars[i] = string.char(65 + i) end
local pad = string.rep('x', length - #f[1] - #f[2] - #f[3] - 3)
local prefixes, kept = {}, {}
for i = 0, count - 1 do
    prefixes[i] = f[1] .. chars[i % 32] .. f[2] .. chars[math.floor(i / 32) % 32] .. f[3] .. chars[math.floor(i / 1024)]
    kept[i] = prefixes[i] .. pad
end
turns = 0
function onNote(e)
    while true do
        for i = 0, count - 1 do
            turns = turns + 1
            local s = prefixes[i] .. pad
        end
    end
end
)lua")) << tree.processor->GetErrorMessage();
    tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
    WorkBudgetRunOnAudioStack(fillers, [&] { tree.Render(256); }, 10);
    const std::string message = tree.processor->GetErrorMessage();
    EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
    return WorkBudgetGlobal(tree, "turns");
}

// 30,720 strings of 64 bytes that Lua's own hash, which reads every third byte of them, gives one
// value (they differ in bytes it skips): each concatenation went through the whole chain of the
// string table, seconds for a block (with a budget large enough to hold it for tens of seconds).
// Now they cost what strings that differ in bytes the hash read cost: as many turns.
TEST(ScriptWorkBudget, StringsOfOneHashCostWhatOthersCost)
{
    const double skipped = ConcatTurnsOverKeptStrings(30720, 64, "{ 'p', '', 'q' }", 3000000);
    const double read = ConcatTurnsOverKeptStrings(30720, 64, "{ 'ppp', 'qq', 'rr' }", 3000000);
    EXPECT_GE(skipped, read * 0.9);
}

// Past the length hashed whole, strings that differ in skipped bytes still share a chain (Lua's
// hash reads every tenth byte of 300): each string a lookup goes past costs, so the flood ends
// with the budget error after a small part of the control's turns.
TEST(ScriptWorkBudget, LongStringsOfOneHashPayForTheirChain)
{
    const double skipped = ConcatTurnsOverKeptStrings(2048, 300, "{ 'p', '', 'q' }", 1000000);
    const double read = ConcatTurnsOverKeptStrings(2048, 300, "{ 'ppppppppp', 'qqqqqqqqq', 'rrrrrrrrr' }", 1000000);
    EXPECT_LT(skipped * 10, read);
}

// Tables whose keys share one main position: each lookup or insert walked the chain free, seconds
// for a block. Past a short chain each node walked costs (and each key a length counts), so the
// colliding work ends with the budget error where the control, the same work on keys that spread,
// ends in time. A table that grows puts its keys in the new parts without walking their chain.
struct ChainCase
{
    const char* name;
    const char* setup; // main chunk: SPREAD tells the control
    const char* work;  // body of onNote
    bool collidingPays;
};

const ChainCase kChainCases[] = {
    // Lua hashes a number by adding the words of its double: 2^52 + j * 16383 all add up to one
    // value modulo 16383, the divisor of a hash part of 16,384 nodes (the largest a script's
    // memory holds); in smaller ones they spread.
    { "number keys inserted", R"lua(
        list = {}
        for j = 1, 16383 do list[j] = 2^52 + j * (SPREAD and 1 or 16383) end
    )lua", R"lua(
        local t = {}
        for j = 1, #list do t[list[j]] = true end
    )lua", true },
    // Strings of 300 bytes that differ only in bytes Lua's hash skips have one hash, and so one
    // main position in any table; the control's differ in bytes it reads.
    { "string keys looked up", R"lua(
        local fill, pad = SPREAD and 'ppppppppp' or '', string.rep('x', 270 + (SPREAD and 0 or 27))
        list, t = {}, {}
        for i = 0, 2047 do
            local key = fill .. string.char(65 + i % 32) .. fill .. string.char(65 + math.floor(i / 32) % 32) .. fill
                .. string.char(65 + math.floor(i / 1024)) .. pad
            list[i + 1], t[key] = key, i
        end
    )lua", R"lua(
        for pass = 1, 80 do
            for j = 1, #list do local v = t[list[j]] end
        end
    )lua", true },
    // The length of a table whose array part is full looks past it, doubling the index while the
    // table holds it; past 2^31 Lua counts from 1, every key a lookup. The keys 32,769 * 2^k
    // (made by the constructor, so that the array part stays at 32,768) send every # there; the
    // control's stop the doubling at once.
    { "lengths counted from 1", R"lua(
        t = SPREAD and { [32769] = 1, [65539] = 1, [131077] = 1, [262153] = 1, [524305] = 1, [1048609] = 1,
                         [2097217] = 1, [4194433] = 1, [8388865] = 1, [16777729] = 1, [33555457] = 1,
                         [67110913] = 1, [134221825] = 1, [268443649] = 1, [536887297] = 1, [1073774593] = 1 }
            or { [32769] = 1, [65538] = 1, [131076] = 1, [262152] = 1, [524304] = 1, [1048608] = 1,
                 [2097216] = 1, [4194432] = 1, [8388864] = 1, [16777728] = 1, [33555456] = 1,
                 [67110912] = 1, [134221824] = 1, [268443648] = 1, [536887296] = 1, [1073774592] = 1 }
        for i = 1, 32768 do t[i] = true end
        assert(#t == 32769)
    )lua", R"lua(
        for i = 1, 2000 do local n = #t end
    )lua", true },
    // 8,191 keys of one main position in a hash part of 8,192 nodes; two go and two come, and the
    // second finds no free node: the table is rebuilt at its size, with one chain of 8,191 keys.
    { "a full table rebuilt", R"lua(
        step = SPREAD and 1 or 8191
        t = {}
        for j = 1, 8191 do t[2^52 + j * step] = true end
    )lua", R"lua(
        t[2^52 + step], t[2^52 + 2 * step] = nil, nil
        t[2^52] = true
        t[2^52 + 8192 * step] = true
    )lua", false },
};

TEST(ScriptWorkBudget, TablesOfCollidingKeysPayForTheirChains)
{
    for (const ChainCase& chain : kChainCases)
        for (const bool spread : { true, false })
        {
            SCOPED_TRACE(std::string(chain.name) + (spread ? " (control)" : ""));
            ScriptTestTree tree;
            tree.processor->settings.instructionBudget = 4'000'000;
            tree.processor->settings.callInstructionBudget = 4'000'000;
            ASSERT_TRUE(tree.Load(std::string("SPREAD = ") + (spread ? "true" : "false") + "\n" + chain.setup
                                  + "\ndone = false\nfunction onNote(e)\n" + chain.work + "\ndone = true\nend"))
                << tree.processor->GetErrorMessage();
            tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
            WorkBudgetRunOnAudioStack(chain.name, [&] { tree.Render(256); }, 60);
            lua_State* L = tree.processor->GetLuaManager()->GetState();
            lua_getglobal(L, "done");
            const bool done = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
            const std::string message = tree.processor->GetErrorMessage();
            if (spread || ! chain.collidingPays)
                EXPECT_TRUE(done) << message;
            else
            {
                EXPECT_FALSE(done);
                EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
            }
        }
}

// A range whose length e - i + 1 passes an int: Lua's unpack tests the wrapped length (n <= 0),
// which a compiler that takes signed overflow for impossible drops, and then wrote its values past
// the Lua stack (the process ended, in a callback or in the main chunk, under pcall too).
TEST(ScriptWorkBudget, UnpackOfARangePastAnIntEndsInAnError)
{
    for (const bool inNote : { false, true })
        for (const char* call : { "unpack({}, -2, 2147483647)", "unpack({}, -2147483648, 2147483647)" })
            for (const bool caught : { false, true })
            {
                const std::string body = caught ? std::string("local ok, m = pcall(function() return ") + call
                                                      + " end)\nerror(ok and 'no error' or m, 0)"
                                                : std::string("local n = select('#', ") + call + ")";
                SCOPED_TRACE(std::string(inNote ? "onNote: " : "main chunk: ") + body);
                ScriptTestTree tree;
                WorkBudgetRunOnAudioStack(call, [&] { WorkBudgetRunFailing(tree, inNote, body); });
                const std::string message = tree.processor->GetErrorMessage();
                EXPECT_NE(message.find("too many results to unpack"), std::string::npos) << message;
            }
}

// Lua's library functions with the ends of the int range and huge doubles for their integer
// arguments: each answers as Lua 5.1 does where the answer is defined, and none reaches undefined
// behaviour (the sanitizer builds stopped on the key -2^31, a constant any script may hold).
TEST(ScriptWorkBudget, ExtremeIntegerArgumentsAnswerAsLuaDoes)
{
    ScriptTestTree tree;
    ASSERT_TRUE(tree.Load(qel::test::LuaChecks(R"lua(
local function count(...) return select("#", ...) end
local top, bottom, huge = 2147483647, -2147483648, 1e300
check("unpack past an int", fails(function() return unpack({}, -2, top) end), "too many results to unpack")
check("unpack of every int", fails(function() return unpack({}, bottom, top) end), "too many results to unpack")
check("unpack backwards", count(unpack({}, top, bottom)), 0)
check("unpack at the top", count(unpack({ [top] = 1 }, top, top)), 1)
local t = {}
t[bottom], t[top], t[top + 1], t[bottom - 1] = 1, 2, 3, 4
check("key -2^31", t[bottom], 1)
check("key 2^31 - 1", t[top], 2)
check("key 2^31", t[top + 1], 3)
check("key -2^31 - 1", t[bottom - 1], 4)
check("next after -2^31", next({ [bottom] = 5 }, bottom), nil)
local r = math.random(bottom, top)
check("random over every int", r >= bottom and r <= top and r == math.floor(r), true)
check("random of one int", math.random(bottom, bottom), bottom)
check("random past an int", fails(function() return math.random(top + 1) end), "bad argument #1 to 'random' (interval is empty)")
check("select -2^31", fails(function() return select(bottom, 1) end), "bad argument #1 to 'select' (index out of range)")
check("select 2^31 - 1", count(select(top, 1, 2)), 0)
check("rep 2^31", fails(function() return string.rep("x", top + 1) end), "resulting string too large")
check("rep -2^31", string.rep("x", bottom), "")
check("rep huge", fails(function() return string.rep("x", huge) end), "resulting string too large")
check("sub of every int", ("abc"):sub(bottom, top), "abc")
check("sub from the top", ("abc"):sub(top), "")
check("sub to the bottom", ("abc"):sub(1, bottom), "")
check("byte of every int", table.concat({ ("abc"):byte(bottom, top) }, ","), "97,98,99")
check("byte at the top", count(("abc"):byte(top)), 0)
check("char 2^31 - 1", fails(function() return string.char(top) end), "bad argument #1 to 'char' (invalid value)")
check("char -2^31", fails(function() return string.char(bottom) end), "bad argument #1 to 'char' (invalid value)")
check("find from -2^31", ("abc"):find("b", bottom), 2)
check("find from 2^31 - 1", ("abc"):find("b", top), nil)
check("gsub of -2^31 matches", select(2, ("abc"):gsub("b", "x", bottom)), 0)
check("%d of -2^31", string.format("%d", bottom), "-2147483648")
check("%d of 2^31", string.format("%d", top + 1), "2147483648")
check("%d of 2^53", string.format("%d", 2^53), "9007199254740992")
check("%99d of -2^31", #string.format("%99d", bottom), 99)
check("%.99d", #string.format("%.99d", 1), 99)
check("%x of -1", string.format("%x", -1), "ffffffffffffffff")
check("%c of 2^31 - 1", #string.format("%c", top), 1)
check("%5.2f of huge", #string.format("%5.2f", -huge), 305)
check("width past two digits", fails(function() return string.format("%100d", 1) end), "invalid format (width or precision too long)")
check("tostring -2^31", tostring(bottom), "-2147483648")
check("tostring 2^31", tostring(top + 1), "2147483648")
check("tostring 2^63", tostring(2^63), "9.2233720368548e+18")
check("tostring -huge", tostring(-huge), "-1e+300")
check("tostring past doubles", tostring(huge * huge), "inf")
local u = {}
table.insert(u, top, "x")
check("insert at 2^31 - 1", u[top], "x")
check("remove at -2^31", count(table.remove({ 1 }, bottom)), 0)
check("remove at 2^31 - 1", count(table.remove({ 1 }, top)), 0)
check("concat of every int", fails(function() return table.concat({}, "", bottom, top) end), "invalid value (nil) at index -2147483648 in table for 'concat'")
check("concat backwards", table.concat({}, "", top, bottom), "")
check("concat at the top", table.concat({ [top] = "z" }, "", top, top), "z")
check("getfenv 2^31 - 1", fails(function() return getfenv(top) end), "bad argument #1 to 'getfenv' (invalid level)")
check("getfenv -2^31", fails(function() return getfenv(bottom) end), "bad argument #1 to 'getfenv' (level must be non-negative)")
check("setfenv 2^31 - 1", fails(function() return setfenv(top, {}) end), "bad argument #1 to 'setfenv' (invalid level)")
check("error at level 2^31 - 1", select(2, pcall(error, "x", top)), "x")
check("error at level -2^31", select(2, pcall(error, "x", bottom)), "x")
check("ldexp 2^31 - 1", math.ldexp(1, top), huge * huge)
check("ldexp -2^31", math.ldexp(1, bottom), 0)
check("floor of huge", math.floor(huge), huge)
check("fmod of -2^31", math.fmod(bottom, -1), 0)
check("bit of -2^31", bit.band(bottom, 0xff), 0)
check("shift by -2^31", bit.lshift(1, bottom), 1)
-- A huge double has no int of its own: what it becomes is the platform's conversion, in Lua as here.
check("sub of huge", type(("abc"):sub(-huge, huge)), "string")
check("%d of huge", type(string.format("%d %d %x %c", huge, -huge, huge, huge)), "string")
check("bit of huge", type(bit.bor(huge, -huge) + bit.lshift(1, huge) + bit.rshift(huge, -huge) + bit.arshift(-huge, 1)), "number")
)lua"))) << tree.processor->GetErrorMessage();
}

// The walks Lua's core makes inside one instruction: an __index or __newindex chain of 99 tables
// (a table's fields, a function's globals through its environment), and the call levels getfenv
// and error go down from a call 7,920 deep. Each step counts against the budget, so a loop of them
// ends with the budget error after at most `limit` turns, and on the rendering thread in about the
// time the same loop without the walk (depth 0) takes to use its budget; they took 20 to 60 times
// that time (0.2 to 1.2 s), held on the rendering thread.
struct CoreWalkCase
{
    const char* name;
    const char* setup; // main chunk, after `depth`, 99 or 0
    const char* turn;  // one turn of `walk`
    const char* after; // main chunk, after `walk`
    const char* start; // what the callback or the main chunk runs
    double limit;      // turns per budget of 10^6
};

const CoreWalkCase kCoreWalks[] = {
    { "__index tables", "local t = {} for i = 1, depth do t = setmetatable({}, { __index = t }) end",
      "local x = t.missing", "", "walk()", 1e6 / (2 * 99) },
    { "__newindex tables", "local t = {} for i = 1, depth do t = setmetatable({}, { __newindex = t }) end", "t.x = 1",
      "", "walk()", 1e6 / (2 * 99) },
    { "globals through an environment",
      "local env = {} for i = 1, depth do env = setmetatable({}, { __index = env }) end", "local x = missing",
      "setfenv(walk, env)", "walk()", 1e6 / (2 * 99) },
    // Lua walks the call levels one by one to the level asked for (four a unit).
    { "getfenv of a deep level", "local function deep(n) if n > 0 then return (deep(n - 1)) end return walk() end",
      "local f = getfenv(depth * 80)", "", "deep(depth * 80)", 1e6 / (99 * 80 / 4) },
    { "error at a deep level", "local function deep(n) if n > 0 then return (deep(n - 1)) end return walk() end",
      "pcall(error, 'x', depth * 80)", "", "deep(depth * 80)", 1e6 / (99 * 80 / 4) },
};

struct CoreWalkRun
{
    double turns;
    double seconds;
};

CoreWalkRun RunCoreWalk(const CoreWalkCase& walk, bool inNote, int depth)
{
    ScriptTestTree tree;
    // Both runs get 10^6 instructions: a main chunk gets 50 times the callback's budget.
    tree.processor->settings.instructionBudget = inNote ? 1'000'000 : 20'000;
    const std::string script = "counter = { turns = 0 }\nlocal counter, depth, walk = counter, " + std::to_string(depth)
                               + "\n" + walk.setup + "\nwalk = function()\nwhile true do counter.turns = counter.turns + 1\n"
                               + walk.turn + "\nend\nend\n" + walk.after + "\n"
                               + (inNote ? std::string("function onNote(e) ") + walk.start + " end" : walk.start);
    double seconds = 0;
    WorkBudgetRunOnAudioStack(walk.name, [&] {
        if (inNote)
        {
            ASSERT_TRUE(tree.Load(script)) << tree.processor->GetErrorMessage();
            tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        }
        const auto begin = std::chrono::steady_clock::now();
        if (inNote)
            tree.Render(256);
        else
            EXPECT_FALSE(tree.Load(script));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    });
    const std::string message = tree.processor->GetErrorMessage();
    EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
    lua_State* L = tree.processor->GetLuaManager()->GetState();
    lua_getglobal(L, "counter");
    lua_getfield(L, -1, "turns");
    const double turns = lua_tonumber(L, -1);
    lua_pop(L, 2);
    return { turns, seconds };
}

TEST(ScriptWorkBudget, WalksInsideOneInstructionPayForEachStep)
{
    for (const CoreWalkCase& walk : kCoreWalks)
        for (const bool inNote : { true, false })
        {
            SCOPED_TRACE(std::string(walk.name) + (inNote ? " in onNote" : " in the main chunk"));
            const CoreWalkRun control = RunCoreWalk(walk, inNote, 0);
            const CoreWalkRun deep = RunCoreWalk(walk, inNote, 99);
            EXPECT_LE(deep.turns, walk.limit + 1);
            EXPECT_LT(deep.seconds, 3 * control.seconds + 0.05) << control.seconds;
        }
}

// Under the host's locale, a UTF-8 one as GTK hosts set: Lua compared strings through it
// (strcoll), at hundreds of times the cost the budget counts for comparing their bytes (a block of
// compares of 900 KiB strings held the rendering thread 1.7 s), and in another order than in other
// hosts. A system without en_US.UTF-8 runs the compares under C.UTF-8, whose strcoll orders and
// costs as the bytes do.
TEST(ScriptWorkBudget, StringComparesUnderAUtf8LocaleCostAndOrderAsTheirBytes)
{
    const char* utf8Name = nullptr;
    locale_t utf8 = nullptr;
    for (const char* name : { "en_US.UTF-8", "C.UTF-8" })
        if ((utf8 = newlocale(LC_ALL_MASK, name, nullptr)) != nullptr)
        {
            utf8Name = name;
            break;
        }
    if (utf8 == nullptr)
        GTEST_SKIP() << "no UTF-8 locale here";
    if (std::strcmp(utf8Name, "en_US.UTF-8") != 0)
        std::printf("[   NOTE   ] no en_US.UTF-8 here: the compares ran under %s\n", utf8Name);
    const locale_t plain = newlocale(LC_ALL_MASK, "C", nullptr);
    ASSERT_NE(plain, nullptr);
    struct Compares
    {
        double turns;
        double seconds;
        std::string order;
    };
    const auto run = [](locale_t locale) {
        ScriptTestTree tree;
        EXPECT_TRUE(tree.Load(R"lua(
local a, b = string.rep('a', 900 * 1024), string.rep('a', 900 * 1024 - 1) .. 'b'
local words = { 'b', 'B', 'a', 'A', '_', 'e\204\129', '\195\169', 'z', 'Z' }
turns, order = 0, ''
function onNote(e)
    table.sort(words)
    order = table.concat(words, ' ') .. (('a' < 'B') and ' a<B' or ' B<a')
    while true do turns = turns + 1 local x = a < b end
end
)lua")) << tree.processor->GetErrorMessage();
        tree.driver.Queue(Note(EventType::NoteOn, 60, 100, 3));
        double seconds = 0;
        WorkBudgetRunOnAudioStack("compares", [&] {
            const locale_t previous = uselocale(locale);
            const auto begin = std::chrono::steady_clock::now();
            tree.Render(256);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            uselocale(previous);
        });
        const std::string message = tree.processor->GetErrorMessage();
        EXPECT_NE(message.find(kWorkBudgetText), std::string::npos) << message;
        lua_State* L = tree.processor->GetLuaManager()->GetState();
        lua_getglobal(L, "order");
        const std::string order = lua_tostring(L, -1);
        lua_pop(L, 1);
        return Compares { WorkBudgetGlobal(tree, "turns"), seconds, order };
    };
    const Compares inC = run(plain);
    const Compares inUtf8 = run(utf8);
    freelocale(plain);
    freelocale(utf8);
    // 900 KiB compared cost 14,400 of the budget's 10^6.
    EXPECT_LE(inUtf8.turns, 70.0);
    EXPECT_LT(inUtf8.seconds, 3 * inC.seconds + 0.05) << inC.seconds;
    EXPECT_EQ(inC.order, "A B Z _ a b e\xcc\x81 z \xc3\xa9 B<a");
    EXPECT_EQ(inUtf8.order, inC.order);
}

} // namespace
