#include "script/LuaManager.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <stdexcept>

#include "engine/element/VoiceIdCounter.h"
#include "foundation/MidiEvent.h"
#include "foundation/AsyncCommandManagerChannel.h"
#include "script/BoundedStringLibrary.h"
#include "script/BoundedTableLibrary.h"
#include "script/ChargedLibraryFunctions.h"
#include "script/LuaClass.h"
#include "script/LuaLibraries.h"
#include "script/ModuleLoaders.h"
#include "script/ScriptProcessor.h"

#include <qel_luawork.h>

namespace qel
{

namespace luamanager
{
const char* const kManagerKey = "__LuaManager";

// A count hook of 0 would switch the watchdog off, so the budget has a floor.
int HookCount(std::uint64_t instructions) noexcept
{
    return static_cast<int>(std::clamp<std::uint64_t>(instructions, 1000, INT_MAX));
}

// Puts the source position of the given stack level in front of a message that has none.
int DecorateError(lua_State* L, int level)
{
    const char* text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tostring(L, 1) : "";
    if (const char* colon = std::strchr(text, ':'); colon != nullptr && colon[1] >= '0' && colon[1] <= '9')
    {
        lua_pushstring(L, text);
        return 1;
    }
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0 || lua_getinfo(L, "Sln", &ar) == 0 || ar.currentline < 0)
    {
        lua_pushstring(L, text);
        return 1;
    }
    if (ar.name != nullptr)
        lua_pushfstring(L, "%s:%d(%s %s) %s", ar.short_src, ar.currentline, ar.namewhat, ar.name, text);
    else
        lua_pushfstring(L, "%s:%d %s", ar.short_src, ar.currentline, text);
    return 1;
}

int ErrorHandlerForCalls(lua_State* L)
{
    return DecorateError(L, 1);
}

int ErrorHandlerForChunks(lua_State* L)
{
    return DecorateError(L, 2);
}

// The budget hook runs every kHookSlice instructions and charges them; once the budget is used
// up it runs at every instruction, so a script that catches the error meets it again at once.
constexpr int kHookSlice = 1000;

void BudgetHook(lua_State* L, lua_Debug*);

void RaiseBudgetError(lua_State* L)
{
    lua_sethook(L, &BudgetHook, LUA_MASKCOUNT, 1);
    lua_Debug ar;
    for (int level = 0; level < 2; ++level)
        if (lua_getstack(L, level, &ar) != 0 && lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline >= 0)
        {
            lua_pushfstring(L, "[%s]:%d: infinite loop? Too many consecutive instructions", ar.short_src,
                            ar.currentline);
            lua_error(L);
        }
    lua_pushstring(L, "Too many consecutive instructions (infinite loop?)");
    lua_error(L);
}

// The runaway-loop stop: fires when a call or a resume used up its instruction budget.
void BudgetHook(lua_State* L, lua_Debug*)
{
    LuaManager* manager = LuaManager::FromState(L);
    if (manager == nullptr)
    {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    manager->CheckCStack(L);
    InstructionBudget& budget = manager->GetBudget();
    const int counted = lua_gethookcount(L);
    // With the instructions, the table work the core did on this thread without the state at hand.
    const std::uint64_t deferred = qel_lua_takedeferredwork();
    if (budget.IsExhausted() || ! budget.Charge(static_cast<std::uint64_t>(counted) + deferred))
        RaiseBudgetError(L);
    else if (counted != kHookSlice)
        lua_sethook(L, &BudgetHook, LUA_MASKCOUNT, kHookSlice);
}

// __resume(co, ...): coroutine.resume with a fresh run budget for the coroutine, inside the budget
// of the whole call. A used-up budget ends the call, not only the coroutine.
int ResumeWithBudget(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
    const int narg = lua_gettop(L) - 1;
    if (! lua_checkstack(co, narg + LUA_MINSTACK))
    {
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "too many arguments to resume");
        return 2;
    }
    if (lua_status(co) == 0 && lua_gettop(co) == 0)
    {
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "cannot resume dead coroutine");
        return 2;
    }
    LuaManager* manager = LuaManager::FromState(L);
    if (manager == nullptr)
        return luaL_error(L, "no script host");
    InstructionBudget& budget = manager->GetBudget();
    const auto run = static_cast<std::uint64_t>(HookCount(manager->getInstructionBudget()));
    if (lua_gethook(L) != &BudgetHook) // a caller that armed no budget: the resume brings its own
        manager->StartCall(run, run);
    LuaManager::ChargeInstructions(L, 0);
    lua_xmove(L, co, narg);
    // The coroutine runs on the caller's C stack: it starts from the caller's C-call depth, as
    // coroutine.resume does, so nested threads end in Lua's "C stack overflow".
    lua_setlevel(L, co);
    const std::int64_t outer = budget.BeginRun(run);
    lua_sethook(co, &BudgetHook, LUA_MASKCOUNT, kHookSlice);
    const int status = lua_resume(co, narg);
    lua_sethook(co, nullptr, 0, 0);
    budget.EndRun(outer);
    if (budget.IsExhausted())
    {
        if (status != 0 && status != LUA_YIELD)
        {
            lua_xmove(co, L, 1);
            lua_sethook(L, &BudgetHook, LUA_MASKCOUNT, 1);
            return lua_error(L);
        }
        RaiseBudgetError(L);
    }
    if (status == 0 || status == LUA_YIELD)
    {
        const int nres = lua_gettop(co);
        if (! lua_checkstack(L, nres + 1))
            return luaL_error(L, "too many results to resume");
        lua_pushboolean(L, 1);
        lua_xmove(co, L, nres);
        return nres + 1;
    }
    lua_pushboolean(L, 0);
    lua_xmove(co, L, 1);
    return 2;
}

// debug.getinfo([thread,] level [, what]) for the framework's messages: only the source ("S"),
// line ("l") and name ("n") fields of a stack level; never a function, an upvalue or a local.
int GetInfo(lua_State* L)
{
    int arg = 0;
    lua_State* target = L;
    if (lua_type(L, 1) == LUA_TTHREAD)
    {
        target = lua_tothread(L, 1);
        arg = 1;
    }
    const int level = luaL_checkint(L, arg + 1);
    const char* options = luaL_optstring(L, arg + 2, "Sln");
    char what[4] = {};
    int n = 0;
    for (const char option : { 'S', 'l', 'n' })
        if (std::strchr(options, option) != nullptr)
            what[n++] = option;
    lua_Debug ar;
    if (lua_getstack(target, level, &ar) == 0 || lua_getinfo(target, what, &ar) == 0)
    {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 8);
    if (std::strchr(what, 'S') != nullptr)
    {
        lua_pushstring(L, ar.source);
        lua_setfield(L, -2, "source");
        lua_pushstring(L, ar.short_src);
        lua_setfield(L, -2, "short_src");
        lua_pushstring(L, ar.what);
        lua_setfield(L, -2, "what");
        lua_pushinteger(L, ar.linedefined);
        lua_setfield(L, -2, "linedefined");
        lua_pushinteger(L, ar.lastlinedefined);
        lua_setfield(L, -2, "lastlinedefined");
    }
    if (std::strchr(what, 'l') != nullptr)
    {
        lua_pushinteger(L, ar.currentline);
        lua_setfield(L, -2, "currentline");
    }
    if (std::strchr(what, 'n') != nullptr)
    {
        lua_pushstring(L, ar.name);
        lua_setfield(L, -2, "name");
        lua_pushstring(L, ar.namewhat);
        lua_setfield(L, -2, "namewhat");
    }
    return 1;
}

// xpcall(f, handler): Lua 5.1 runs the handler inside the failing call, with hooks off when the
// error came from a hook (the budget's own error among them), so a handler could run unbounded.
// Here the handler runs after the failed call has unwound, as plain code under the budget; a
// failing handler gives "error in error handling", as in Lua.
int ProtectedCallWithHandler(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) == 0)
    {
        lua_pushboolean(L, 1);
        lua_insert(L, 3);
        return lua_gettop(L) - 2;
    }
    lua_pushvalue(L, 2);
    lua_insert(L, 3);
    if (lua_pcall(L, 1, 1, 0) != 0)
    {
        lua_pop(L, 1);
        lua_pushliteral(L, "error in error handling");
    }
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
}

// collectgarbage: a full collection or a step costs its share of the budget (its work grows with
// the heap, not with instructions); the collector's tuning stays the host's.
int CollectGarbage(lua_State* L)
{
    static const char* const options[] = { "stop", "restart", "collect", "count", "step", "setpause", "setstepmul", nullptr };
    static const int codes[] = { LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP };
    const int option = luaL_checkoption(L, 1, "collect", options);
    if (option >= 5)
        return luaL_error(L, "collectgarbage option '%s' is not available", options[option]);
    if (codes[option] == LUA_GCCOUNT)
    {
        lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0);
        return 1;
    }
    if (codes[option] == LUA_GCCOLLECT || codes[option] == LUA_GCSTEP)
        LuaManager::ChargeInstructions(L, static_cast<std::uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 16 + 1);
    const int result = lua_gc(L, codes[option], static_cast<int>(luaL_optinteger(L, 2, 0)));
    if (codes[option] == LUA_GCSTEP)
    {
        lua_pushboolean(L, result);
        return 1;
    }
    lua_pushinteger(L, result);
    return 1;
}

} // namespace luamanager

// ---------------------------------------------------------------------------------------------

LuaAllocator::LuaAllocator(LuaManager& manager) : TlsfAllocator(kRegionSize), owner(manager)
{
}

void* LuaAllocator::Reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept
{
    void* result = TlsfAllocator::Reallocate(block, oldSize, newSize);
    if (result == nullptr && newSize != 0)
    {
        ScriptLog::Append("out of memory");
        if (owner.GetOwner() != nullptr)
            owner.GetOwner()->Log("out of memory");
    }
    return result;
}

void LuaLogger::logMessage(const char* text) noexcept
{
    // The ring keeps a line's first kLineBytes: a longer text is not measured to its end.
    if (text != nullptr)
        pending.Push(text, ::strnlen(text, LogLineRing::kLineBytes), 0);
}

const std::string& LuaLogger::Collect()
{
    std::string line;
    std::time_t stamp = 0;
    while (pending.Pop(line, stamp))
        collected += line;
    return collected;
}

void LuaLogger::Clear()
{
    std::string line;
    std::time_t stamp = 0;
    while (pending.Pop(line, stamp))
    {
    }
    collected.clear();
}

// ---------------------------------------------------------------------------------------------

LuaManager::LuaManager(ScriptProcessor* ownerProcessor, ScriptSettings scriptSettings)
    : owner(ownerProcessor), settings(scriptSettings)
{
    if (owner != nullptr) // a new script starts with plain keys
        for (int key = 0; key < KeyColourStore::numKeys; ++key)
            owner->GetKeyColourStore().Clear(key);
    ScriptLog::Flush(); // starts the log writer off the audio thread
    channel = std::make_shared<AsyncCommandManager::Channel>();

    allocator = std::make_unique<LuaAllocator>(*this);
    allocator->SetRegionLimit(settings.maxMemoryRegions);
    state = lua_newstate(&TlsfAllocator::LuaAlloc, allocator.get());
    if (state == nullptr)
        throw std::bad_alloc();

    // One handler for the whole process, set once: a state is built while others run scripts.
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] {
        lua::SetPcallHandler(&luamanager::ErrorHandlerForCalls);
        qel_lua_setworkcharge(&LuaManager::ChargeCoreWork);
    });
    InstallPanicHandler(state);
    try
    {
        Protected(state, [this](lua_State* L) {
            lua_pushlightuserdata(L, this);
            lua_setfield(L, LUA_REGISTRYINDEX, luamanager::kManagerKey);
            OpenLibraries();
            lua::OpenLuaClasses(L);
            InstallModuleLoaders(L);
            InstallSandbox();
            RegisterEngineFunctions();
        });
    }
    catch (const lua::Error& error)
    {
        // The state goes with the half-built manager; the message must outlive it.
        const std::string text = error.what();
        lua_close(state);
        state = nullptr;
        throw std::runtime_error(text);
    }
}

LuaManager::~LuaManager()
{
    for (int& reference : handlers)
    {
        if (reference != -2)
            luaL_unref(state, LUA_REGISTRYINDEX, reference);
        reference = -2;
    }
    channel.reset();
    if (state != nullptr)
        lua_close(state);
    state = nullptr;
    allocator.reset();
}

LuaManager* LuaManager::FromState(lua_State* L) noexcept
{
    lua_getfield(L, LUA_REGISTRYINDEX, luamanager::kManagerKey);
    auto* manager = lua_islightuserdata(L, -1) ? static_cast<LuaManager*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return manager;
}

void LuaManager::OpenLibraries()
{
    const std::pair<const char*, lua_CFunction> libraries[] = {
        { "", luaopen_base },       { LUA_LOADLIBNAME, luaopen_package }, { LUA_TABLIBNAME, luaopen_table },
        { LUA_STRLIBNAME, luaopen_string }, { LUA_MATHLIBNAME, luaopen_math }, { "bit", OpenBitLibrary },
    };
    for (const auto& [name, open] : libraries)
    {
        lua_pushcfunction(state, open);
        lua_pushstring(state, name);
        lua_call(state, 1, 0);
    }
}

void LuaManager::InstallSandbox()
{
    // Files, processes and native code stay out of reach: io and os are never opened; the file
    // loaders go, and text loaders refuse precompiled chunks (malformed bytecode breaks the VM).
    lua_pushnil(state);
    lua_setglobal(state, "dofile");
    lua_pushnil(state);
    lua_setglobal(state, "loadfile");
    lua_getglobal(state, "package");
    lua_pushnil(state);
    lua_setfield(state, -2, "loadlib");
    lua_pop(state, 1);
    InstallSafeLoaders(state, &LuaManager::ChargeInstructions);

    // The debug library is never opened (hooks, the registry, upvalues, metatables): the
    // framework's messages get a getinfo that tells source positions only. Lua runs finalizers
    // with hooks off, so scripts cannot make userdata with a finalizer (newproxy). coroutine keeps
    // what the framework uses; its threads run only through __resume, inside the budget.
    lua_newtable(state);
    lua_pushcfunction(state, &luamanager::GetInfo);
    lua_setfield(state, -2, "getinfo");
    lua_setglobal(state, "debug");
    lua_pushnil(state);
    lua_setglobal(state, "newproxy");
    lua_pushcfunction(state, &luamanager::CollectGarbage);
    lua_setglobal(state, "collectgarbage");
    lua_pushcfunction(state, &luamanager::ProtectedCallWithHandler);
    lua_setglobal(state, "xpcall");
    lua_getglobal(state, LUA_COLIBNAME);
    for (const char* name : { "resume", "wrap", "running" })
    {
        lua_pushnil(state);
        lua_setfield(state, -2, name);
    }
    lua_pop(state, 1);
    lua_getfield(state, LUA_REGISTRYINDEX, "_LOADED");
    for (const char* name : { LUA_COLIBNAME, LUA_DBLIBNAME })
    {
        lua_pushnil(state);
        lua_setfield(state, -2, name);
    }
    lua_pop(state, 1);
    InstallBoundedStringFunctions(state, &LuaManager::ChargeInstructions);
    InstallBoundedTableFunctions(state, &LuaManager::ChargeInstructions);
    InstallChargedLibraryFunctions(state, &LuaManager::ChargeInstructions);

    luaL_newmetatable(state, "qel.voiceid");
    lua_pushliteral(state, "voice id");
    lua_setfield(state, -2, "__metatable");
    lua_pop(state, 1);

    lua_pushcfunction(state, &luamanager::ResumeWithBudget);
    lua_setglobal(state, "__resume");
}

void LuaManager::SetPackagePaths(const String& path)
{
    Protected(state, [&path](lua_State* L) {
        lua_getglobal(L, "package");
        lua_pushstring(L, path.CStr());
        lua_setfield(L, -2, "path");
        lua_pushliteral(L, "");
        lua_setfield(L, -2, "cpath");
        lua_pop(L, 1);
        // The file searcher reads this copy: a script may change package.path, but not where its
        // modules come from.
        lua_pushstring(L, path.CStr());
        lua_setfield(L, LUA_REGISTRYINDEX, kModulePathKey);
    });
}

void LuaManager::ArmBudget(lua_State* L) noexcept
{
    const auto run = static_cast<std::uint64_t>(luamanager::HookCount(settings.instructionBudget));
    StartCall(run, settings.callInstructionBudget);
    lua_sethook(L, &luamanager::BudgetHook, LUA_MASKCOUNT, luamanager::kHookSlice);
}

void LuaManager::StartCall(std::uint64_t run, std::uint64_t call) noexcept
{
    budget.Start(run, call);
    qel_lua_takedeferredwork();
    cStackMark = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

void LuaManager::CheckCStack(lua_State* L)
{
    if (cStackMark == 0)
        return;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t used = here < cStackMark ? cStackMark - here : here - cStackMark;
    if (used > kCStackLimit)
        luaL_error(L, "C stack overflow");
}

void LuaManager::BudgetedCall(lua_State* L, int nargs, int nresults)
{
    LuaManager* manager = lua_gethook(L) != &luamanager::BudgetHook ? FromState(L) : nullptr;
    if (manager == nullptr)
    {
        lua::ProtectedCall(L, nargs, nresults);
        return;
    }
    manager->ArmBudget(L);
    try
    {
        lua::ProtectedCall(L, nargs, nresults);
    }
    catch (...)
    {
        lua_sethook(L, nullptr, 0, 0);
        throw;
    }
    lua_sethook(L, nullptr, 0, 0);
}

void LuaManager::ChargeInstructions(lua_State* L, std::uint64_t instructions)
{
    // Only a thread that runs under the budget hook is counted; the engine arms it for each call.
    if (lua_gethook(L) != &luamanager::BudgetHook)
        return;
    LuaManager* manager = FromState(L);
    if (manager == nullptr)
        return;
    manager->CheckCStack(L);
    if (manager->budget.IsExhausted() || ! manager->budget.Charge(instructions))
        luamanager::RaiseBudgetError(L);
}

void LuaManager::ChargeCoreWork(lua_State* L, std::size_t instructions) noexcept
{
    // Only threads under the budget hook are counted, and only LuaManager's states set it: their
    // allocator's data is the manager's LuaAllocator.
    if (lua_gethook(L) != &luamanager::BudgetHook)
        return;
    void* data = nullptr;
    lua_getallocf(L, &data);
    InstructionBudget& budget = static_cast<LuaAllocator*>(data)->GetOwner().budget;
    if (! budget.Charge(instructions))
        lua_sethook(L, &luamanager::BudgetHook, LUA_MASKCOUNT, 1);
}

void LuaManager::DoString(const String& text, const char* chunkName)
{
    const char* name = chunkName != nullptr ? chunkName : text.CStr();
    // A main chunk builds the script's tables, so it gets a larger budget than one resume.
    const auto chunkBudget = static_cast<std::uint64_t>(
        luamanager::HookCount(std::uint64_t { settings.instructionBudget } * 50));
    try
    {
        Protected(state, [&](lua_State* L) {
            if (LoadTextChunk(L, text.CStr(), text.GetLength(), name) != 0)
                throw lua::Error(L);
            lua_pushcfunction(L, &luamanager::ErrorHandlerForChunks);
            lua_insert(L, -2);
            StartCall(chunkBudget, chunkBudget);
            lua_sethook(L, &luamanager::BudgetHook, LUA_MASKCOUNT, luamanager::kHookSlice);
            if (lua_pcall(L, 0, 0, -2) != 0)
                throw lua::Error(L);
        });
    }
    catch (...)
    {
        lua_sethook(state, nullptr, 0, 0);
        throw;
    }
    lua_sethook(state, nullptr, 0, 0);
}

void LuaManager::ReportError(lua_State* L) noexcept
{
    const bool hasValue = lua_gettop(L) > 0;
    const char* text = hasValue && lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
    ScriptLog::Append(text);
    if (text != nullptr)
        if (LuaManager* manager = FromState(L); manager != nullptr && manager->owner != nullptr)
            manager->owner->Log(text);
    // The report takes the error value: callers that report in a loop keep their stack.
    if (hasValue)
        lua_pop(L, 1);
}

std::size_t LuaManager::GetQueuedEventCount() const noexcept
{
    return output.GetNumPending();
}

} // namespace qel
