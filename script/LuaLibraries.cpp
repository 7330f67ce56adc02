/*
 * Builds the script's "bit" table and its replacements for loadstring and load. A bit function
 * reads its arguments through Operand, works on 64-bit integers and returns through Result, which
 * cuts the value to 53 bits. The two loaders carry the charge callback as an upvalue, fetch it
 * with ChargeOf and pay for text before the parser sees it. Both turn down a chunk by its first
 * byte and report failure as nil plus a message.
 */
#include "script/LuaLibraries.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "script/LuaBinding.h"

namespace qel
{

namespace lualibraries
{
constexpr std::int64_t kMask53 = (std::int64_t { 1 } << 53) - 1;

std::int64_t Operand(lua_State* L, int index)
{
    return lua::IntegerOf<std::int64_t>(luaL_checknumber(L, index));
}

// The unsigned modulo keeps the count in 0..63, since C++ leaves a shift by 64 or more undefined:
// 64 becomes 0 and -1 becomes 63.
unsigned ShiftCount(lua_State* L, int index)
{
    return static_cast<unsigned>(static_cast<std::uint64_t>(Operand(L, index)) % 64u);
}

// The mask also clears the sign, so a script never gets a negative result: -1 comes back as
// 9007199254740991.
int Result(lua_State* L, std::int64_t value)
{
    lua_pushnumber(L, static_cast<lua_Number>(value & kMask53));
    return 1;
}

int Cast(lua_State* L) { return Result(L, Operand(L, 1)); }
int Not(lua_State* L) { return Result(L, ~Operand(L, 1)); }

// Folds left to right and needs at least one number: band(12, 10, 6) gives 12 & 10 = 8, then 8 & 6
// = 0.
template <typename Op>
int Fold(lua_State* L, Op op)
{
    std::int64_t value = Operand(L, 1);
    const int n = lua_gettop(L);
    for (int i = 2; i <= n; ++i)
        value = op(value, Operand(L, i));
    return Result(L, value);
}

int And(lua_State* L) { return Fold(L, [](std::int64_t a, std::int64_t b) { return a & b; }); }
int Or(lua_State* L) { return Fold(L, [](std::int64_t a, std::int64_t b) { return a | b; }); }
int Xor(lua_State* L) { return Fold(L, [](std::int64_t a, std::int64_t b) { return a ^ b; }); }

int LeftShift(lua_State* L)
{
    return Result(L, static_cast<std::int64_t>(static_cast<std::uint64_t>(Operand(L, 1)) << ShiftCount(L, 2)));
}

int RightShift(lua_State* L)
{
    // Masked before the shift, or bits above 52 would slide into the result: rshift(-1, 1) gives
    // 4503599627370495.
    const auto x = static_cast<std::uint64_t>(Operand(L, 1) & kMask53);
    return Result(L, static_cast<std::int64_t>(x >> ShiftCount(L, 2)));
}

// The sign is bit 63, not bit 52: arshift(-8, 1) is -4 before masking, but an already masked
// result is positive and shifts in zeros.
int ArithmeticRightShift(lua_State* L)
{
    return Result(L, Operand(L, 1) >> ShiftCount(L, 2));
}

const luaL_Reg kBitFunctions[] = {
    { "cast", Cast },         { "bnot", Not },          { "band", And },
    { "bor", Or },            { "bxor", Xor },          { "lshift", LeftShift },
    { "rshift", RightShift }, { "arshift", ArithmeticRightShift }, { nullptr, nullptr },
};

// The parser runs no instruction: loading counts kParsePerByte for each byte of the chunk, and
// kPerLoad for setting the parser up and reporting what it found (a few hundred instructions' time).
constexpr std::uint64_t kParsePerByte = 4;
constexpr std::uint64_t kPerLoad = 256;

InstructionCharge ChargeOf(lua_State* L)
{
    InstructionCharge charge = nullptr;
    if (void* held = lua_touserdata(L, lua_upvalueindex(1)); held != nullptr)
        std::memcpy(&charge, held, sizeof charge);
    return charge;
}

// Reader over a Lua function giving pieces (load(func)): the first piece decides text or binary.
struct FunctionReader
{
    InstructionCharge charge = nullptr;
    bool first = true;
    bool binary = false;
};

// Relies on SafeLoad's stack: slot 1 holds the function, slot 3 the current piece.
const char* ReadFromFunction(lua_State* L, void* data, std::size_t* size)
{
    auto* reader = static_cast<FunctionReader*>(data);
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1))
    {
        *size = 0;
        return nullptr;
    }
    if (! lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    lua_replace(L, 3); // keeps the piece alive while lua_load reads it
    // A number is converted in place, so the pointer belongs to the string held in slot 3.
    const char* piece = lua_tolstring(L, 3, size);
    if (reader->charge != nullptr)
        reader->charge(L, kParsePerByte * *size);
    // An empty piece leaves first set, so the signature test waits for a real byte.
    if (reader->first && *size > 0)
    {
        reader->first = false;
        if (piece[0] == LUA_SIGNATURE[0])
        {
            reader->binary = true;
            *size = 0;
            return nullptr;
        }
    }
    return piece;
}

int LoadResult(lua_State* L, int status)
{
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// The charge precedes compilation: 100 bytes cost 256 + 4 * 100 = 656.
int SafeLoadString(lua_State* L)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* name = luaL_optstring(L, 2, text);
    if (const InstructionCharge charge = ChargeOf(L); charge != nullptr)
        charge(L, kPerLoad + kParsePerByte * length);
    return LoadResult(L, LoadTextChunk(L, text, length, name));
}

int SafeLoad(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(L, 2, "=(load)");
    // Creates slot 3 for the reader's lua_replace and drops extra arguments.
    lua_settop(L, 3);
    FunctionReader reader;
    reader.charge = ChargeOf(L);
    if (reader.charge != nullptr)
        reader.charge(L, kPerLoad);
    const int status = lua_load(L, &ReadFromFunction, &reader, name);
    if (reader.binary)
    {
        // The reader ended the input early, so lua_load may have compiled an empty chunk; that
        // function is discarded.
        if (status == 0)
            lua_pop(L, 1);
        lua_pushnil(L);
        lua_pushliteral(L, "binary chunks are not allowed");
        return 2;
    }
    return LoadResult(L, status);
}
} // namespace lualibraries

int OpenBitLibrary(lua_State* L)
{
    luaL_register(L, "bit", lualibraries::kBitFunctions);
    lua_pushnumber(L, 53);
    lua_setfield(L, -2, "bits");
    return 1;
}

int LoadTextChunk(lua_State* L, const char* text, std::size_t length, const char* chunkName)
{
    if (length > 0 && text[0] == LUA_SIGNATURE[0])
    {
        lua_pushliteral(L, "binary chunks are not allowed");
        return LUA_ERRSYNTAX;
    }
    return luaL_loadbuffer(L, text, length, chunkName);
}

// Must run after the base library is opened, which would otherwise overwrite these globals. A null
// charge is stored too, and the loaders then skip charging.
void InstallSafeLoaders(lua_State* L, InstructionCharge charge)
{
    for (const auto& [name, loader] : { std::pair { "loadstring", &lualibraries::SafeLoadString },
                                        std::pair { "load", &lualibraries::SafeLoad } })
    {
        std::memcpy(lua_newuserdata(L, sizeof charge), &charge, sizeof charge);
        lua_pushcclosure(L, loader, 1);
        lua_setglobal(L, name);
    }
}

} // namespace qel
