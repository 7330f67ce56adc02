// The script class qel.MidiEvent: a MIDI channel message with a time stamp. Calling the class
// builds an event the Lua value owns; sequences hand out references to their own events under the
// same class. The data bytes stay 7-bit: every write goes through the event's constructor.

#include <cmath>
#include <cstdint>
#include <memory>

#include "foundation/MidiEvent.h"
#include "script/ElementApi.h"
#include "script/LuaBinding.h"

namespace qel
{

namespace midieventapi
{
// Lua numbers become the bound integer types by truncation toward zero; the byte arguments keep
// their low eight bits.
std::uint8_t LowByte(lua_Number n) noexcept
{
    if (! std::isfinite(n))
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(std::fmod(std::trunc(n), 256.0)) & 0xFF);
}

int Byte1(MidiEvent& e) { return e.GetData1(); }
int Byte2(MidiEvent& e) { return e.GetData2(); }
int Channel(MidiEvent& e) { return e.GetChannel(); }
int Type(MidiEvent& e) { return e.GetStatus() & 0xF0; }
double Timestamp(MidiEvent& e) { return static_cast<double>(e.GetTime()); }

void SetByte1(MidiEvent& e, double v) { e = MidiEvent(e.GetTime(), e.GetStatus(), LowByte(v), e.GetData2()); }
void SetByte2(MidiEvent& e, double v) { e = MidiEvent(e.GetTime(), e.GetStatus(), e.GetData1(), LowByte(v)); }

void SetChannel(MidiEvent& e, double v)
{
    const auto status = static_cast<std::uint8_t>((e.GetStatus() & 0xF0) | (LowByte(v) & 0x0F));
    e = MidiEvent(e.GetTime(), status, e.GetData1(), e.GetData2());
}

void SetType(MidiEvent& e, double v)
{
    const auto status = static_cast<std::uint8_t>((LowByte(v) & 0xF0) | (e.GetStatus() & 0x0F));
    e = MidiEvent(e.GetTime(), status, e.GetData1(), e.GetData2());
}

// qel.MidiEvent(timestamp, channel, type, byte1, byte2): exactly five numbers.
int Construct(lua_State* L) noexcept
{
    bool numbers = lua_gettop(L) == 6;
    for (int i = 2; numbers && i <= 6; ++i)
        numbers = lua_type(L, i) == LUA_TNUMBER;
    if (! numbers)
    {
        lua_pushstring(L, "No matching overload found, candidates:\n"
                          "MidiEvent(long long, unsigned char, unsigned char, unsigned char, unsigned char)");
        return lua_error(L);
    }
    const lua_Number time = std::trunc(lua_tonumber(L, 2));
    const std::int64_t stamp = time > -9.2e18 && time < 9.2e18 ? static_cast<std::int64_t>(time) : 0;
    const MidiEvent event(stamp, LowByte(lua_tonumber(L, 3)), LowByte(lua_tonumber(L, 4)), LowByte(lua_tonumber(L, 5)),
                          LowByte(lua_tonumber(L, 6)));
    return lua::detail::Guarded(L, [&] {
        lua::Stack<std::shared_ptr<MidiEvent>>::Push(L, std::make_shared<MidiEvent>(event));
        return 1;
    });
}
} // namespace midieventapi

namespace elementapi
{
void RegisterMidiEventClass(lua_State* L)
{
    namespace m = midieventapi;
    lua::Class<MidiEvent>(L, "MidiEvent")
        .Property("byte1", &m::Byte1, &m::SetByte1)
        .Property("byte2", &m::Byte2, &m::SetByte2)
        .Property("channel", &m::Channel, &m::SetChannel)
        .Property("type", &m::Type, &m::SetType)
        .Property("status", &m::Type, &m::SetType)
        .Property("timestamp", &m::Timestamp)
        .Commit();

    // The binding sets a global; the class belongs to the namespace table, callable to construct.
    PushQelNamespace(L);
    lua_getglobal(L, "MidiEvent");
    lua_newtable(L);
    lua_pushcfunction(L, &m::Construct);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setfield(L, -2, "MidiEvent");
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setglobal(L, "MidiEvent");
}
} // namespace elementapi

} // namespace qel
