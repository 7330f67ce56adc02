#include "script/ChargedLibraryFunctions.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace qel
{

namespace chargedlibraryfunctions
{
// What a wrapped function costs before it runs, from its arguments (never raising an error or
// converting an argument in place: the function itself reports bad arguments as Lua does).
using Estimate = std::uint64_t (*)(lua_State* L);

// What is charged after the function returns, for work known only from its results.
enum class After
{
    nothing,
    values,      // one for each value it returned
    copiedBytes, // one for each 16 bytes of the string it returned
};

struct Wrapped
{
    lua_CFunction original;
    Estimate estimate;
    After after;
    InstructionCharge charge;
};

std::uint64_t StringLength(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING ? static_cast<std::uint64_t>(lua_objlen(L, index)) : 0;
}

std::uint64_t EachByte(lua_State* L) { return 1 + StringLength(L, 1); }
std::uint64_t EachArgument(lua_State* L) { return 1 + static_cast<std::uint64_t>(lua_gettop(L)); }
std::uint64_t Once(lua_State*) { return 1; }

std::uint64_t NumberText(lua_State* L)
{
    return lua_type(L, 1) == LUA_TNUMBER ? NumberFormatCost(lua_tonumber(L, 1), 14, 'g') : 1;
}

// string.format: the format's own bytes, then each item by what it makes, read the way Lua's
// format reads its items (flags, at most two digits of width and of precision, the letter).
std::uint64_t Format(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return 1;
    std::size_t length = 0;
    const char* p = lua_tolstring(L, 1, &length);
    const char* const end = p + length;
    const int top = lua_gettop(L);
    std::uint64_t cost = 1 + length / 4;
    int arg = 1;
    const auto digits = [&p, end](int& value) {
        for (int k = 0; k < 2 && p < end && std::isdigit(static_cast<unsigned char>(*p)) != 0; ++k)
            value = value * 10 + (*p++ - '0');
    };
    while (p < end)
    {
        if (*p++ != '%')
            continue;
        if (p < end && *p == '%')
        {
            ++p;
            continue;
        }
        while (p < end && *p != '\0' && std::strchr("-+ #0", *p) != nullptr)
            ++p;
        int width = 0;
        digits(width);
        int precision = -1;
        if (p < end && *p == '.')
        {
            ++p;
            precision = 0;
            digits(precision);
        }
        if (p >= end || ++arg > top)
            break;
        const char conversion = *p++;
        cost += 1 + static_cast<std::uint64_t>(width) / 16;
        switch (conversion)
        {
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            if (lua_isnumber(L, arg) != 0)
                cost += NumberFormatCost(lua_tonumber(L, arg), precision < 0 ? 6 : precision, conversion);
            break;
        case 'q':
            cost += StringLength(L, arg);
            break;
        case 's':
            cost += StringLength(L, arg) / 16;
            break;
        default:
            break;
        }
    }
    return cost;
}

int CallCharged(lua_State* L)
{
    Wrapped wrapped {};
    std::memcpy(&wrapped, lua_touserdata(L, lua_upvalueindex(1)), sizeof wrapped);
    wrapped.charge(L, wrapped.estimate(L));
    const int results = wrapped.original(L);
    switch (wrapped.after)
    {
    case After::values:
        wrapped.charge(L, static_cast<std::uint64_t>(results));
        break;
    case After::copiedBytes:
        wrapped.charge(L, results > 0 ? StringLength(L, -results) / 16 : 0);
        break;
    case After::nothing:
        break;
    }
    return results;
}

struct Entry
{
    const char* library; // "" for a global
    const char* name;
    Estimate estimate;
    After after;
};

const Entry kEntries[] = {
    { "", "tonumber", EachByte, After::nothing },
    { "", "tostring", NumberText, After::nothing },
    { "", "unpack", Once, After::values },
    { "", "select", Once, After::values },
    { LUA_STRLIBNAME, "byte", Once, After::values },
    { LUA_STRLIBNAME, "char", EachArgument, After::nothing },
    { LUA_STRLIBNAME, "dump", Once, After::copiedBytes },
    { LUA_STRLIBNAME, "format", Format, After::nothing },
    { LUA_STRLIBNAME, "lower", EachByte, After::nothing },
    { LUA_STRLIBNAME, "upper", EachByte, After::nothing },
    { LUA_STRLIBNAME, "reverse", EachByte, After::nothing },
    { LUA_STRLIBNAME, "sub", Once, After::copiedBytes },
    { LUA_MATHLIBNAME, "max", EachArgument, After::nothing },
    { LUA_MATHLIBNAME, "min", EachArgument, After::nothing },
    { "bit", "band", EachArgument, After::nothing },
    { "bit", "bor", EachArgument, After::nothing },
    { "bit", "bxor", EachArgument, After::nothing },
};

// The table holding the entry's function (the globals for ""), pushed; false when absent.
bool PushLibrary(lua_State* L, const char* library)
{
    if (*library == '\0')
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    else
        lua_getglobal(L, library);
    if (lua_istable(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}
} // namespace chargedlibraryfunctions

std::uint64_t NumberFormatCost(lua_Number value, int precision, char conversion) noexcept
{
    if (! std::isfinite(value) || value == 0)
        return 1;
    const double magnitude = std::fabs(value);
    const double exponent = std::fabs(std::floor(std::log10(magnitude)));
    // %f writes every digit of the integer part; %e and %g reach the exponent's digits faster.
    double digits = precision;
    if (conversion == 'f' || conversion == 'F')
        digits += magnitude >= 1 ? exponent : 0;
    else
        digits += exponent / 2;
    return 1 + static_cast<std::uint64_t>(digits * digits / 32);
}

void InstallChargedLibraryFunctions(lua_State* L, InstructionCharge charge)
{
    using namespace chargedlibraryfunctions;
    for (const Entry& entry : kEntries)
    {
        if (! PushLibrary(L, entry.library))
            continue;
        lua_getfield(L, -1, entry.name);
        const lua_CFunction original = lua_tocfunction(L, -1);
        lua_pop(L, 1);
        if (original == nullptr)
        {
            lua_pop(L, 1);
            continue;
        }
        const Wrapped wrapped { original, entry.estimate, entry.after, charge };
        std::memcpy(lua_newuserdata(L, sizeof wrapped), &wrapped, sizeof wrapped);
        lua_pushcclosure(L, &CallCharged, 1);
        lua_setfield(L, -2, entry.name);
        lua_pop(L, 1);
    }
}

} // namespace qel
