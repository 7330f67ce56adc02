#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "ScriptTestTree.h"

namespace
{

using qel::EventType;
using qel::test::Note;
using qel::test::ScriptTestTree;

// The stack of an audio device's thread: JACK's real-time threads and the secondary threads of
// macOS and iOS get 512 KiB, far less than a process's main thread.
constexpr std::size_t kAudioThreadStack = 512 * 1024;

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

} // namespace
