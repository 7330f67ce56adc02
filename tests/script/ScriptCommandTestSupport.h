#pragma once

// Helpers for the background-command tests: a script tree whose scripts may write below a
// temporary folder, a file chooser that answers when the test says, and a loop that renders
// blocks and pumps the message thread until a script global becomes true.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "foundation/AsyncCommandManagerChannel.h"
#include "foundation/AsyncCommandManagerCommand.h"
#include "script/ScriptCommandHooks.h"
#include "vfs/VFSHolder.h"
#include "tests/script/ScriptTestTree.h"

namespace qel::test
{

/** A chooser whose dialog stays open until Answer is called (or answers at once). */
class ScriptedChooser : public ScriptFileChooser
{
public:
    void Browse(Mode mode, const String& title, const Path& initial, const String&,
                std::function<void(const String&)> done) override
    {
        {
            const std::lock_guard hold(mutex);
            lastMode = mode;
            lastTitle = title.ToStdString();
            lastInitial = initial.GetString().ToStdString();
            pending = std::move(done);
            ++opened;
        }
        if (answerAtOnce)
            Answer(immediateAnswer);
    }

    void Answer(const std::string& chosen)
    {
        std::function<void(const String&)> done;
        {
            const std::lock_guard hold(mutex);
            done = std::move(pending);
            pending = nullptr;
        }
        if (done)
            done(String(chosen));
    }

    bool answerAtOnce = false;
    std::string immediateAnswer;
    Mode lastMode = Mode::open;
    std::string lastTitle, lastInitial;
    std::atomic<int> opened { 0 };

private:
    std::mutex mutex;
    std::function<void(const String&)> pending;
};

/** Returns once the command thread has let go of every command posted before: it runs its list
    in the order it took them, and a command it runs after them has come back. A test waits so
    before it changes what the commands read (the hooks) or counts the pool: an earlier test's
    commands (900 KiB saves among them) may still be running. Stops the program if the thread
    never gets there. */
inline void WaitForEarlierCommands()
{
    struct Marker : AsyncCommandManager::Command
    {
        void Execute() override {}
    };
    AsyncCommandManager::GetInstance();
    const auto channel = std::make_shared<AsyncCommandManager::Channel>();
    if (! channel->Post(boost::intrusive_ptr<AsyncCommandManager::Command>(new Marker)))
    {
        std::fprintf(stderr, "the command thread took no marker command\n");
        std::abort();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (! channel->HasDone())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf(stderr, "watchdog: the command thread did not run a command in 60 s\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void) channel->PopDone();
}

/** A script tree with a fresh temporary folder as the one place scripts may write. */
struct CommandTestTree : ScriptTestTree
{
    CommandTestTree()
    {
        folder = std::filesystem::temp_directory_path()
                 / ("qel_cmd_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter()));
        std::filesystem::create_directories(folder);
        folder = std::filesystem::canonical(folder);
        VFSHolder::GetInstance().MountNativeRoot();
        WaitForEarlierCommands(); // the hooks are read by the commands still running
        ScriptCommandHooks& hooks = ScriptCommandHooks::Get();
        hooks = ScriptCommandHooks {};
        hooks.allowedRoots = { Path(String(folder.string())) };
        chooser = std::make_shared<ScriptedChooser>();
        hooks.fileChooser = chooser;
    }

    ~CommandTestTree()
    {
        chooser->Answer(""); // never leave the command thread waiting
        WaitForEarlierCommands();
        ScriptCommandHooks::Get() = ScriptCommandHooks {};
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static int& Counter()
    {
        static int counter = 0;
        return counter;
    }

    std::string File(const std::string& name) const { return (folder / name).string(); }

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(File(name), std::ios::binary);
        out << bytes;
    }

    std::string Read(const std::string& name) const
    {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    lua_State* State() const { return processor->GetLuaManager()->GetState(); }

    bool Global(const char* name) const
    {
        lua_getglobal(State(), name);
        const bool value = lua_toboolean(State(), -1) != 0;
        lua_pop(State(), 1);
        return value;
    }

    std::string Text(const char* name) const
    {
        lua_getglobal(State(), name);
        const char* text = lua_tostring(State(), -1);
        std::string value = text != nullptr ? text : "<nil>";
        lua_pop(State(), 1);
        return value;
    }

    /** Waits until the command thread has opened the chooser n times in all. */
    bool WaitForChooser(int n = 1) const
    {
        for (int i = 0; i < 5000 && chooser->opened.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return chooser->opened.load() >= n;
    }

    /** tableName[key] as text ("<nil>" when absent). */
    std::string Field(const char* tableName, const char* key) const
    {
        lua_getglobal(State(), tableName);
        lua_getfield(State(), -1, key);
        const char* text = lua_tostring(State(), -1);
        std::string value = text != nullptr ? text : "<nil>";
        lua_pop(State(), 2);
        return value;
    }

    /** Renders blocks and pumps the message thread until the script global is true. */
    bool RunUntil(const char* global, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            Render(64);
            if (processor->HasError())
            {
                ADD_FAILURE() << "script error: " << processor->GetErrorMessage();
                return false;
            }
            if (Global(global))
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        }
        return false;
    }

    /** Loads a script with the folder as global dir (ending in '/'). */
    bool LoadWithFolder(const std::string& script)
    {
        return Load("dir = [[" + folder.string() + "/]]\n" + script);
    }

    std::filesystem::path folder;
    std::shared_ptr<ScriptedChooser> chooser;
};

} // namespace qel::test
