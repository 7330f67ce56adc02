#include "script/LuaManager.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/element/VoiceIdCounter.h"
#include "foundation/MidiEvent.h"
#include "foundation/AsyncCommandManagerChannel.h"
#include "script/LuaClass.h"
#include "script/LuaLibraries.h"
#include "script/ModuleLoaders.h"
#include "script/ScriptProcessor.h"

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

// The runaway-loop stop: fires when a call or a resume used up its instruction budget.
void BudgetHook(lua_State* L, lua_Debug*)
{
    lua_sethook(L, nullptr, 0, 0);
    lua_Debug ar;
    if (lua_getstack(L, 0, &ar) != 0 && lua_getinfo(L, "Sl", &ar) != 0 && ar.currentline >= 0)
        lua_pushfstring(L, "[%s]:%d: infinite loop? Too many consecutive instructions", ar.short_src, ar.currentline);
    else
        lua_pushstring(L, "Too many consecutive instructions (infinite loop?)");
    lua_error(L);
}

// __resume(co, ...): coroutine.resume with a fresh instruction budget for the coroutine.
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
    lua_xmove(L, co, narg);
    const LuaManager* manager = LuaManager::FromState(L);
    const int budget = HookCount(manager != nullptr ? manager->getInstructionBudget() : 1'000'000);
    lua_sethook(co, &BudgetHook, LUA_MASKCOUNT, budget);
    const int status = lua_resume(co, narg);
    lua_sethook(co, nullptr, 0, 0);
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
    if (text != nullptr)
        pending.Push(text, std::strlen(text), 0);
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

    lua::SetPcallHandler(&luamanager::ErrorHandlerForCalls);
    lua_pushlightuserdata(state, this);
    lua_setfield(state, LUA_REGISTRYINDEX, luamanager::kManagerKey);
    OpenLibraries();
    lua::OpenLuaClasses(state);
    InstallModuleLoaders(state);
    InstallSandbox();
    RegisterEngineFunctions();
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
        { LUA_DBLIBNAME, luaopen_debug }, { LUA_STRLIBNAME, luaopen_string }, { LUA_MATHLIBNAME, luaopen_math },
        { "bit", OpenBitLibrary },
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
    InstallSafeLoaders(state);

    luaL_newmetatable(state, "qel.voiceid");
    lua_pushliteral(state, "voice id");
    lua_setfield(state, -2, "__metatable");
    lua_pop(state, 1);

    lua_pushcfunction(state, &luamanager::ResumeWithBudget);
    lua_setglobal(state, "__resume");
}

void LuaManager::SetPackagePaths(const String& path)
{
    lua_getglobal(state, "package");
    lua_pushstring(state, path.CStr());
    lua_setfield(state, -2, "path");
    lua_pushliteral(state, "");
    lua_setfield(state, -2, "cpath");
    lua_pop(state, 1);
    // The file searcher reads this copy: a script may change package.path, but not where its
    // modules come from.
    lua_pushstring(state, path.CStr());
    lua_setfield(state, LUA_REGISTRYINDEX, kModulePathKey);
}

void LuaManager::ArmBudget(lua_State* L) noexcept
{
    lua_sethook(L, &luamanager::BudgetHook, LUA_MASKCOUNT, luamanager::HookCount(settings.instructionBudget));
}

void LuaManager::DoString(const String& text, const char* chunkName)
{
    const char* name = chunkName != nullptr ? chunkName : text.CStr();
    if (LoadTextChunk(state, text.CStr(), text.GetLength(), name) != 0)
        throw lua::Error(state);
    lua_pushcfunction(state, &luamanager::ErrorHandlerForChunks);
    lua_insert(state, -2);
    // A main chunk builds the script's tables, so it gets a larger budget than one resume.
    lua_sethook(state, &luamanager::BudgetHook, LUA_MASKCOUNT,
                luamanager::HookCount(std::uint64_t { settings.instructionBudget } * 50));
    const int status = lua_pcall(state, 0, 0, -2);
    lua_sethook(state, nullptr, 0, 0);
    lua_remove(state, status != 0 ? -2 : -1);
    if (status != 0)
        throw lua::Error(state);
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
