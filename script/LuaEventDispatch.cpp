// The engine side of the traffic between a block's events and the script framework.

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/element/RenderContext.h"
#include "foundation/AsyncCommandManagerChannel.h"
#include "script/AsyncScriptCommand.h"
#include "script/LuaManager.h"

namespace qel
{

namespace luaeventdispatch
{
const char* const kHandlerNames[4] = { "_processUntil", "_processEvent", "_onTransport", "_onAsync" };
constexpr int kProcessUntil = 0;
constexpr int kProcessEvent = 1;
constexpr int kOnTransport = 2;
constexpr int kOnAsync = 3;

bool IsMidiType(int type) noexcept
{
    switch (type)
    {
        case 128: case 144: case 160: case 176: case 192: case 208: case 224: return true;
        default: return false;
    }
}

void SetNumber(lua_State* L, const char* field, lua_Number value)
{
    lua_pushnumber(L, value);
    lua_setfield(L, -2, field);
}

// Optional number field: nil when absent (or not a number).
std::optional<lua_Number> GetNumber(lua_State* L, int table, const char* field)
{
    lua_getfield(L, table, field);
    std::optional<lua_Number> value;
    if (lua_type(L, -1) == LUA_TNUMBER)
        value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// A field that must be a number (luabind's cast failure otherwise).
lua_Number RequireNumber(lua_State* L, int table, const char* field)
{
    lua_getfield(L, table, field);
    const bool isNumber = lua_type(L, -1) == LUA_TNUMBER;
    const lua_Number value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (! isNumber)
        throw lua::CastFailed();
    return value;
}

// A script's one-based number as an index from 0, truncated toward zero as the binding does (the
// lowest index stays where it is).
std::int32_t ZeroBased(lua_Number value) noexcept
{
    const auto index = lua::IntegerOf<std::int32_t>(value);
    return index == std::numeric_limits<std::int32_t>::min() ? index : index - 1;
}

int Clamp127(std::optional<lua_Number> value) noexcept
{
    if (! value || ! (*value > 0.0))
        return 0;
    return *value >= 127.0 ? 127 : static_cast<int>(*value);
}
} // namespace luaeventdispatch

std::optional<std::uint32_t> ToVoiceId(lua_State* L, int index) noexcept
{
    if (lua_type(L, index) != LUA_TUSERDATA || ! lua_getmetatable(L, index))
        return std::nullopt;
    luaL_getmetatable(L, "qel.voiceid");
    const bool isVoiceId = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (! isVoiceId)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(lua_touserdata(L, index));
}

RenderEvent MakeEventFromMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
{
    RenderEvent event {};
    const int kind = status & 0xf0;
    if (kind < 128 || kind > 224)
        return event;
    event.type = static_cast<EventType>(kind == 144 && data2 == 0 ? 128 : kind);
    event.channel = status & 0x0f;
    event.input = -1;
    event.layer = -1;
    event.data1 = data1 & 0x7f;
    if (kind != 192 && kind != 208)
        event.data2 = data2 & 0x7f;
    if (kind == 128 || kind == 144)
        event.vol = 1.0f;
    return event;
}

void LuaManager::PushVoiceId(std::uint32_t id)
{
    lua_getfield(state, LUA_REGISTRYINDEX, "voiceIdsToUserData");
    lua_pushnumber(state, id);
    lua_rawget(state, -2);
    if (lua_type(state, -1) != LUA_TUSERDATA)
    {
        lua_pop(state, 1);
        *static_cast<std::uint32_t*>(lua_newuserdata(state, sizeof(std::uint32_t))) = id;
        luaL_getmetatable(state, "qel.voiceid");
        lua_setmetatable(state, -2);
        lua_pushnumber(state, id);
        lua_pushvalue(state, -2);
        lua_rawset(state, -4);
    }
    lua_remove(state, -2);
}

void LuaManager::BindHandlers()
{
    // Reading a global runs _G's metamethods, which the script may have set.
    Protected(state, [this](lua_State* L) {
        for (std::size_t i = 0; i < handlers.size(); ++i)
        {
            if (handlers[i] != -2)
                luaL_unref(L, LUA_REGISTRYINDEX, handlers[i]);
            handlers[i] = -2;
            lua_getglobal(L, luaeventdispatch::kHandlerNames[i]);
            handlers[i] = luaL_ref(L, LUA_REGISTRYINDEX);
        }
    });
}

void LuaManager::CallHandler(int which, int nargs)
{
    const int reference = handlers[static_cast<std::size_t>(which)];
    if (reference == LUA_REFNIL || reference == -2)
        lua_pushnil(state);
    else
        lua_rawgeti(state, LUA_REGISTRYINDEX, reference);
    lua_insert(state, -1 - nargs);
    ArmBudget(state);
    try
    {
        lua::ProtectedCall(state, nargs, 0);
    }
    catch (...)
    {
        lua_sethook(state, nullptr, 0, 0);
        throw;
    }
    lua_sethook(state, nullptr, 0, 0);
}

void LuaManager::ProcessBlock(EventBuffer& events, std::uint32_t numFrames)
{
    const double end = currentTime + numFrames;
    Protected(state, [&](lua_State*) { RunScriptOverBlock(events, end); });

    events.clear();
    output.SortPending();
    while (! output.IsQuietFor(numFrames))
    {
        events.push_back(output.Front());
        output.PopFront();
    }
    output.Advance(numFrames, EventQueue::Compaction::RemoveRead);
    currentTime = end;
    blockStart = end;
}

void LuaManager::RunScriptOverBlock(const EventBuffer& events, double end)
{
    if (renderContext != nullptr)
    {
        const bool playing = renderContext->GetMusicalContext().playState == PlayState::Playing;
        if (playing != lastPlaying)
        {
            lastPlaying = playing;
            lua_pushboolean(state, playing ? 1 : 0);
            CallHandler(luaeventdispatch::kOnTransport, 1);
        }
    }

    DispatchAsyncResults();
    if (widgetManager != nullptr)
        widgetManager->ProcessPendingChanges();

    for (const RenderEvent& event : events)
    {
        const double t = std::max(currentTime, blockStart + static_cast<double>(event.time));
        lua_pushnumber(state, t);
        CallHandler(luaeventdispatch::kProcessUntil, 1);
        currentTime = t;
        ProcessEvent(event);
    }
    if (currentTime < end)
    {
        lua_pushnumber(state, end);
        CallHandler(luaeventdispatch::kProcessUntil, 1);
    }
}

void LuaManager::ProcessEvent(const RenderEvent& event)
{
    const int type = static_cast<int>(event.type);
    if (! luaeventdispatch::IsMidiType(type))
    {
        // Engine events (parameter changes) keep their own offset, wherever the script's cursor is.
        Queue(event);
        return;
    }

    lua_State* L = state;
    lua_createtable(L, 0, 12);
    using luaeventdispatch::SetNumber;
    switch (type)
    {
        case 128:
        case 144:
            SetNumber(L, "note", event.data1);
            SetNumber(L, "velocity", event.data2);
            SetNumber(L, "vol", event.vol);
            SetNumber(L, "pan", event.pan);
            SetNumber(L, "tune", event.tune);
            if (event.idGiven != 0)
            {
                PushVoiceId(static_cast<std::uint32_t>(event.id));
                lua_setfield(L, -2, "id");
            }
            if (event.oscIndexGiven != 0)
                SetNumber(L, "oscIndex", event.oscIndex);
            if (type == 144 && event.payloadKind == NotePayloadKind::Slice)
                SetNumber(L, "slice", event.slice + 1);
            break;
        case 160:
            SetNumber(L, "note", event.data1);
            SetNumber(L, "value", event.data2);
            break;
        case 176:
            SetNumber(L, "controller", event.data1);
            SetNumber(L, "value", event.data2);
            break;
        case 192: SetNumber(L, "program", event.data1); break;
        case 208: SetNumber(L, "value", event.data1); break;
        case 224:
        {
            const int v = event.data1 + 128 * event.data2;
            SetNumber(L, "bend", v < 8192 ? (v - 8192) / 8192.0 : (v - 8192) / 8191.0);
            break;
        }
        default: break;
    }
    SetNumber(L, "type", type);
    if (event.input != -1)
        SetNumber(L, "input", event.input + 1);
    if (event.channel != -1)
        SetNumber(L, "channel", event.channel + 1);
    if (event.layer != -1)
        SetNumber(L, "layer", event.layer + 1);
    CallHandler(luaeventdispatch::kProcessEvent, 1);
}

bool LuaManager::EventFromTable(lua_State* L, int t, RenderEvent& event)
{
    using namespace luaeventdispatch;
    if (! lua_istable(L, t))
        return false;
    const std::optional<lua_Number> typeValue = GetNumber(L, t, "type");
    const int type = typeValue ? lua::IntegerOf<int>(*typeValue) : 0;
    if (! IsMidiType(type))
        return false;

    event = RenderEvent {};
    event.type = static_cast<EventType>(type);
    auto oneBased = [&](const char* field) {
        const auto v = GetNumber(L, t, field);
        return v ? ZeroBased(*v) : -1;
    };
    event.input = oneBased("input");
    event.channel = oneBased("channel");
    event.layer = oneBased("layer");

    auto readNoteExtras = [&](bool noteOn) {
        lua_getfield(L, t, "id");
        if (const auto id = ToVoiceId(L, -1))
        {
            event.id = static_cast<std::int32_t>(*id);
            event.idGiven = 1;
            if (! noteOn)
            {
                lua_getfield(L, LUA_REGISTRYINDEX, "voiceIdsToUserData");
                lua_pushnumber(L, *id);
                lua_pushnil(L);
                lua_rawset(L, -3);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        event.vol = static_cast<float>(GetNumber(L, t, "vol").value_or(1.0));
        event.pan = static_cast<float>(GetNumber(L, t, "pan").value_or(0.0));
        event.tune = static_cast<float>(GetNumber(L, t, "tune").value_or(0.0));
        const auto slice = noteOn ? GetNumber(L, t, "slice") : std::nullopt;
        if (slice && lua::IntegerOf<std::int32_t>(*slice) != 0)
        {
            event.payloadKind = NotePayloadKind::Slice;
            event.slice = ZeroBased(*slice);
        }
        else if (const auto osc = GetNumber(L, t, "oscIndex"); osc && *osc >= 0.0)
        {
            event.oscIndex = lua::IntegerOf<std::int16_t>(*osc);
            event.oscIndexGiven = 1;
        }
    };

    switch (type)
    {
        case 128:
            event.data1 = Clamp127(GetNumber(L, t, "note"));
            event.data2 = Clamp127(GetNumber(L, t, "velocity"));
            readNoteExtras(false);
            break;
        case 144:
            event.data1 = Clamp127(GetNumber(L, t, "note"));
            event.data2 = Clamp127(RequireNumber(L, t, "velocity"));
            readNoteExtras(true);
            break;
        case 160:
            event.data1 = Clamp127(GetNumber(L, t, "note"));
            event.data2 = Clamp127(GetNumber(L, t, "value"));
            break;
        case 176:
            event.data1 = Clamp127(RequireNumber(L, t, "controller"));
            event.data2 = Clamp127(GetNumber(L, t, "value"));
            break;
        case 192: event.data1 = Clamp127(GetNumber(L, t, "program")); break;
        case 208: event.data1 = Clamp127(GetNumber(L, t, "value")); break;
        case 224:
        {
            const double b = GetNumber(L, t, "bend").value_or(0.0);
            double scaled = b > 0.0 ? b * 8191.0 : b * 8192.0;
            scaled = std::isnan(scaled) ? 0.0 : std::clamp(std::trunc(scaled), -8192.0, 8191.0);
            const int v = static_cast<int>(scaled);
            event.data1 = v & 127;
            event.data2 = (v + 8192) >> 7;
            break;
        }
        default: break;
    }
    return true;
}

void LuaManager::DispatchAsyncResults()
{
    while (channel != nullptr && channel->HasDone())
    {
        boost::intrusive_ptr<AsyncCommandManager::Command> command = channel->PopDone();
        auto* scriptCommand = dynamic_cast<AsyncScriptCommand*>(command.get());
        if (scriptCommand == nullptr || scriptCommand->GetOwner() != this)
            continue;
        // Its own entry, so that the command is released however the call ends.
        Protected(state, [&](lua_State* L) {
            scriptCommand->PushToLua(L);
            CallHandler(luaeventdispatch::kOnAsync, 1);
        });
    }
}

void LuaManager::CallOnLoad(const String& text)
{
    const bool wasReady = ready;
    ready = false;
    try
    {
        Protected(state, [&](lua_State* L) {
            lua_getglobal(L, "_onLoad");
            lua_pushlstring(L, text.CStr(), text.GetLength());
            ArmBudget(L);
            lua::ProtectedCall(L, 1, 0);
        });
    }
    catch (...)
    {
        // A state the script cannot take leaves it running as it was.
        lua_sethook(state, nullptr, 0, 0);
        ready = wasReady;
        throw;
    }
    lua_sethook(state, nullptr, 0, 0);
    ready = true;
}

std::optional<String> LuaManager::CallOnSave()
{
    ready = false;
    std::optional<String> result;
    try
    {
        Protected(state, [&](lua_State* L) {
            lua_getglobal(L, "_onSave");
            ArmBudget(L);
            lua::ProtectedCall(L, 0, 1);
            lua_sethook(L, nullptr, 0, 0);
            if (lua_type(L, -1) == LUA_TSTRING)
            {
                std::size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                result = String(std::string(text, length));
            }
        });
    }
    catch (...)
    {
        lua_sethook(state, nullptr, 0, 0);
        throw;
    }
    ready = true;
    return result;
}

std::uint64_t LuaManager::TimeOffset() const noexcept
{
    const double offset = std::floor(currentTime - blockStart);
    return offset > 0.0 ? static_cast<std::uint64_t>(offset) : 0;
}

void LuaManager::Queue(RenderEvent event) noexcept
{
    output.Push(event);
}

} // namespace qel
