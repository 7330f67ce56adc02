#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <lua.hpp>

#include "engine/element/EventBuffer.h"
#include "engine/element/EventQueue.h"
#include "engine/element/RenderEvent.h"
#include "foundation/AsyncCommandManager.h"
#include "foundation/String.h"
#include "foundation/TlsfAllocator.h"
#include "script/InstructionBudget.h"
#include "script/LuaBinding.h"
#include "script/ScriptCommandBudget.h"
#include "script/ScriptLog.h"
#include "script/ScriptWidgetManager.h"

namespace qel
{

class LuaManager;
class RenderContext;
class ScriptProcessor;

/** Settings of a script host. */
struct ScriptSettings
{
    /** Lua VM instructions one resume of a script thread (or one call from the engine into the
        script) may run before it is stopped as a runaway loop. */
    std::uint32_t instructionBudget = 1'000'000;
    /** Lua VM instructions one call from the engine into the script may run in all, the resumes
        of every script thread it wakes included (at least instructionBudget). */
    std::uint32_t callInstructionBudget = 4'000'000;
    /** The state's memory may grow to this many 1 MiB regions; beyond, allocation fails and the
        script gets Lua's memory error. */
    std::size_t maxMemoryRegions = 16;
};

/** The Lua state's memory pool: 1 MiB regions from the system heap. A failed request is reported
    ("out of memory") to the script log and the script's message log before Lua raises its memory
    error. The owner's thread (the thread running the script). */
class LuaAllocator : public TlsfAllocator
{
public:
    static constexpr std::size_t kRegionSize = 1'048'576;

    explicit LuaAllocator(LuaManager& owner);
    void* Reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept override;

    [[nodiscard]] LuaManager& GetOwner() const noexcept { return owner; }

private:
    LuaManager& owner;
};

/** A script's per-process message log (what a script log view shows): lines from println, error
    reports and the allocator, queued without blocking by the thread running the script and read
    by the message thread. */
class LuaLogger
{
public:
    /** Appends text as it is (no separator). Any thread; no allocation, no lock. */
    void logMessage(const char* text) noexcept;

    /** Moves everything logged since the last call to the end of the collected text and returns
        it. Message thread. */
    const std::string& Collect();

    /** Drops the collected and pending text. Message thread. */
    void Clear();

private:
    LogLineRing pending;
    std::string collected;
};

/** One script's Lua 5.1 state and what lives exactly as long: its memory pool, the posted-event
    queue, the script's time cursor, voice ids, key colours and the handler references.

    The state is entered by one thread at a time, always under the owning processor's script lock
    (ScriptProcessor::GetScriptLock), which the audio thread only tries; the manager itself takes
    no lock. Every engine call into Lua goes through ProtectedCall and throws lua::Error.
*/
class LuaManager
{
public:
    /** Builds the state (libraries, sandbox, loaders, engine functions). Loading thread; allocates. */
    explicit LuaManager(ScriptProcessor* owner, ScriptSettings settings = {});
    ~LuaManager();

    LuaManager(const LuaManager&) = delete;
    LuaManager& operator=(const LuaManager&) = delete;

    [[nodiscard]] lua_State* GetState() const noexcept { return state; }
    [[nodiscard]] ScriptProcessor* GetOwner() const noexcept { return owner; }

    /** package.path = path; package.cpath = "". */
    void SetPackagePaths(const String& path);

    /** Compiles and runs text (chunk name: the text, or chunkName); throws lua::Error. */
    void DoString(const String& text, const char* chunkName = nullptr);

    /** Writes the error on top of the stack to the script log and the owner's message log, then
        pops it. Never writes files itself; any thread. */
    static void ReportError(lua_State* state) noexcept;

    /** Full path of the script log file. Not the audio thread. */
    static std::string GetLogFile() { return ScriptLog::GetLogFile(); }

    /** The manager of a state (registry field "__LuaManager"), or null. */
    static LuaManager* FromState(lua_State* state) noexcept;

    /** What an engine entry does inside the state; it may throw (lua::Error with its message on
        top, or any other exception). */
    using ProtectedBody = void (*)(lua_State* state, void* data);

    /** The one entry into a state: runs body under Lua's protection, so that every error it
        raises, a metamethod's or a memory error of a plain push included, comes back as
        lua::Error with the message as text on top of the stack. The body's own stack slots are
        gone afterwards; it returns results through data. Thread holding the script lock. */
    static void ProtectedCall(lua_State* state, ProtectedBody body, void* data);

    /** ProtectedCall for a callable taking the lua_State*. */
    template <typename Body>
    static void Protected(lua_State* state, Body&& body)
    {
        using Callable = std::remove_reference_t<Body>;
        ProtectedCall(state, [](lua_State* L, void* data) { (*static_cast<Callable*>(data))(L); }, &body);
    }

    // ---- Event dispatch (audio thread, inside the block) ----

    /** Takes references to _processUntil, _processEvent, _onTransport and _onAsync. */
    void BindHandlers();

    /** Runs the script over one block and replaces events with its output. Throws lua::Error. */
    void ProcessBlock(EventBuffer& events, std::uint32_t numFrames);

    /** One incoming event: non-MIDI events pass through to the output queue. Throws lua::Error. */
    void ProcessEvent(const RenderEvent& event);

    /** Reads a Lua event table at index into event; false when its type is not a MIDI type.
        Throws lua::CastFailed for a note-on velocity or controller that is not a number. */
    bool EventFromTable(lua_State* L, int index, RenderEvent& event);

    /** Delivers finished background commands of this script to _onAsync. */
    void DispatchAsyncResults();

    /** _onLoad(text) with the ready flag cleared during the call. Throws lua::Error, leaving the
        ready flag as it was before the call: a state the script cannot take changes nothing. */
    void CallOnLoad(const String& text);

    /** _onSave(); the result when it is a string. Throws lua::Error. */
    std::optional<String> CallOnSave();

    // ---- Engine functions (the methods of the script class "LuaManager") ----

    void setVoiceParameter(std::uint32_t parameterId, lua::Value voice, float value, bool relative, bool immediate);
    void fadeIn(lua::Value voice, double duration, bool reset, int layer, int note, int velocity);
    void fadeOut(lua::Value voice, double duration, bool killVoice, bool reset, int layer, int note, int velocity);
    void fade(lua::Value voice, double target, double duration, int layer, int note, int velocity);
    void fade2(lua::Value voice, double start, double target, double duration, int layer, int note, int velocity);
    void setHasProgramUI(bool flag) noexcept { hasProgramUI = flag; }
    double getBarDuration();
    double getBeatDuration();
    double getSamplingRate();
    double getTempo();
    std::tuple<int, int> getTimeSignature();
    double getTime() const noexcept { return currentTime < 0.0 ? 0.0 : currentTime; }
    double getBeatTime();
    double getRunningBeatTime();
    void setTime(double time) noexcept { currentTime = time; }
    void postEvent(lua::Value table, double delay);
    void println(const char* text);
    void setKeyColour(int key, const char* colour);
    void sendScriptModulation(int source, double target, double rampTime, lua::Value voice);
    void sendScriptModulation2(int source, double start, double target, double rampTime, lua::Value voice);
    std::uint32_t getInstructionBudget() const noexcept { return settings.instructionBudget; }

    // ---- State read by the script processor ----

    /** Set by the processor for the length of its block; null otherwise. */
    RenderContext* renderContext = nullptr;
    /** Set when the set-up finished; cleared while _onLoad or _onSave run. */
    bool ready = false;
    bool hasProgramUI = false;
    ScriptWidgetManager* widgetManager = nullptr; // filled by the script UI when it is present


    [[nodiscard]] double GetBlockStart() const noexcept { return blockStart; }
    [[nodiscard]] std::size_t GetQueuedEventCount() const noexcept;
    [[nodiscard]] TlsfPoolStats GetPoolStats() const noexcept { return allocator->GetStats(); }
    /** The channel the script's background commands are posted to. */
    [[nodiscard]] AsyncCommandManager::Channel& GetCommandChannel() const noexcept { return *channel; }
    /** What the script's commands may hold of the command pool in payloads. */
    [[nodiscard]] const std::shared_ptr<ScriptCommandBudget>& GetCommandBudget() const noexcept
    {
        return commandBudget;
    }

    /** Queues an event at the script's current time. */
    void PostAtCurrentTime(RenderEvent event) noexcept
    {
        event.time = TimeOffset();
        Queue(event);
    }

    /** The per-call instruction budget is armed on the main state by every engine call. */
    void ArmBudget(lua_State* L) noexcept;

    /** A call from C++ into Lua (function and nargs arguments on top of L) under the state's
        budget, for callers outside the manager's own entries (widget callbacks): arms the budget
        unless the thread already runs under it (a call nested in a script's call counts against
        that call) and disarms only what it armed. Throws lua::Error as lua::ProtectedCall does. */
    static void BudgetedCall(lua_State* L, int nargs, int nresults);

    /** Counts work of a C function against the running call's budget; raises the budget error
        when it is used up (also when it already was: a script cannot catch it and go on). No
        effect on a thread running without the budget or a state without a manager. The thread
        inside the script. */
    static void ChargeInstructions(lua_State* L, std::uint64_t instructions);

    /** Counts the string and table work of Lua's core (qel_luawork.h) against the running call's
        budget as ChargeInstructions does, but raises nothing there: a charge that uses the budget
        up makes the thread's next instruction raise the budget error. Finds the manager through
        the state's allocator (no Lua call: the core is inside its own work). */
    static void ChargeCoreWork(lua_State* L, std::size_t instructions) noexcept;

    /** The budget of the running (or last) call. */
    [[nodiscard]] InstructionBudget& GetBudget() noexcept { return budget; }

    /** What a call into the script may use of the C stack below its entry: the script's C
        functions, metamethods and nested script threads recurse on the calling thread's stack,
        and an audio device's thread may have no more than 512 KiB. */
    static constexpr std::size_t kCStackLimit = 256 * 1024;

    /** Starts a call: the budget's run and call limits (InstructionBudget::Start), none of the
        work the thread's core deferred before (it belongs to no call), and the caller's stack
        position as the call's entry. */
    void StartCall(std::uint64_t run, std::uint64_t call) noexcept;

    /** Raises "C stack overflow" when the running call is more than kCStackLimit below its
        entry. The thread inside the script. */
    void CheckCStack(lua_State* L);

private:
    friend class LuaAllocator;

    static void InstallPanicHandler(lua_State* state) noexcept;
    void OpenLibraries();
    void InstallSandbox();
    void RegisterEngineFunctions();
    void CallHandler(int reference, int nargs);
    void RunScriptOverBlock(const EventBuffer& events, double end);
    void PushVoiceId(std::uint32_t id);
    std::uint64_t TimeOffset() const noexcept;
    void Queue(RenderEvent event) noexcept;
    RenderContext& RequireContext() const;
    void QueueFade(lua::Value voice, std::optional<float> start, float target, double duration, bool kill,
                   int layer, int note, int velocity);
    void QueueModulation(int source, std::optional<double> start, double target, double rampTime,
                         lua::Value voice);

    ScriptProcessor* owner;
    ScriptSettings settings;
    std::unique_ptr<LuaAllocator> allocator;
    lua_State* state = nullptr;
    double currentTime = 0.0;
    double blockStart = 0.0;
    EventQueue output { 4096 };
    std::array<int, 4> handlers { -2, -2, -2, -2 };
    bool lastPlaying = false;
    std::shared_ptr<AsyncCommandManager::Channel> channel;
    std::shared_ptr<ScriptCommandBudget> commandBudget = std::make_shared<ScriptCommandBudget>();
    InstructionBudget budget;
    std::uintptr_t cStackMark = 0;
};

/** An engine event from MIDI bytes: note-on with velocity 0 becomes note-off; notes get gain 1;
    input and layer -1; a status outside 128..239 gives a type-0 event with every field 0. */
RenderEvent MakeEventFromMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept;

/** Reads a voice-id userdata; empty for any other value. */
std::optional<std::uint32_t> ToVoiceId(lua_State* L, int index) noexcept;

} // namespace qel
