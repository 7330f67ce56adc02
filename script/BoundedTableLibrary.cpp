// The bodies follow ltablib.c of Lua 5.1 (Copyright (C) 1994-2008 Lua.org, PUC-Rio, MIT licence),
// quicksort included, with the work charged against the instruction budget. Their results and
// messages are those of Lua 5.1.

#include "script/BoundedTableLibrary.h"

#include <cstdint>
#include <cstring>

#include "script/ChargedLibraryFunctions.h"

namespace qel
{

namespace boundedtables
{
constexpr std::uint64_t kPerComparison = 4;
constexpr std::uint64_t kPerMove = 3;
constexpr std::uint64_t kPerEntry = 4;
constexpr std::uint64_t kPerCall = 2;
constexpr std::uint64_t kChargeEvery = 1024;

// Work counted in steps and charged in batches (a charge looks the state's manager up).
struct Meter
{
    // Belongs to a single library call. Work piles up in pending and is charged once it reaches
    // 1024; Flush charges a smaller remainder.
    lua_State* L;
    InstructionCharge charge;
    std::uint64_t pending = 0;

    void Add(std::uint64_t instructions)
    {
        pending += instructions;
        if (pending >= kChargeEvery)
            Flush();
    }

    void Flush()
    {
        const std::uint64_t n = pending;
        // Cleared before the charge because that call may raise an error and not come back.
        pending = 0;
        charge(L, n);
    }
};

// The zero charge makes a call fail at once when the budget is already used up, before any
// argument is checked.
Meter MeterOf(lua_State* L)
{
    InstructionCharge charge = nullptr;
    std::memcpy(&charge, lua_touserdata(L, lua_upvalueindex(1)), sizeof charge);
    charge(L, 0);
    return Meter { L, charge };
}

int CheckedLength(lua_State* L, int index)
{
    luaL_checktype(L, index, LUA_TTABLE);
    return static_cast<int>(lua_objlen(L, index));
}

// Visits 1 to n, with n read once before the loop, so entries the callback appends are not
// visited. The first non-nil result ends the loop and is returned.
int ForEachIndex(lua_State* L)
{
    Meter meter = MeterOf(L);
    const int n = CheckedLength(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    for (int i = 1; i <= n; i++)
    {
        meter.Add(kPerCall);
        lua_pushvalue(L, 2);
        lua_pushinteger(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (! lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int ForEach(lua_State* L)
{
    Meter meter = MeterOf(L);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        meter.Add(kPerCall);
        lua_pushvalue(L, 2);
        // The same index reads two different values: the first push copies the key, which moves
        // the value into place -3 for the second.
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (! lua_isnil(L, -1))
            return 1;
        // Removes the callback's result and the value but keeps the key, which lua_next needs to
        // find the next entry.
        lua_pop(L, 2);
    }
    return 0;
}

int MaxIndex(lua_State* L)
{
    Meter meter = MeterOf(L);
    lua_Number max = 0;
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, 1) != 0)
    {
        meter.Add(kPerEntry);
        lua_pop(L, 1);
        // Checks the key's actual type, so a string key that looks like a number is not counted.
        // As max starts at 0, a table without positive numeric keys gives 0.
        if (lua_type(L, -1) == LUA_TNUMBER)
        {
            const lua_Number v = lua_tonumber(L, -1);
            if (v > max)
                max = v;
        }
    }
    lua_pushnumber(L, max);
    return 1;
}

int GetLength(lua_State* L)
{
    lua_pushinteger(L, CheckedLength(L, 1));
    return 1;
}

int SetLength(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    return luaL_error(L, LUA_QL("setn") " is obsolete");
}

int Insert(lua_State* L)
{
    Meter meter = MeterOf(L);
    int e = CheckedLength(L, 1) + 1; // first empty element
    int pos = 0;
    switch (lua_gettop(L))
    {
    case 2:
        pos = e;
        break;
    case 3:
    {
        pos = luaL_checkint(L, 2);
        // Beyond the end nothing is shifted: with length 3 and position 10, e becomes 10, the loop
        // does not run and the value goes straight to index 10.
        if (pos > e)
            e = pos; // grows the array
        // The whole shift is paid for before the table is touched, so a budget error cannot leave
        // it half moved. Length 5 and position 2 mean 4 moves and a charge of 12. The 64-bit
        // difference does not overflow for a very negative position.
        if (e > pos)
            meter.charge(L, kPerMove * static_cast<std::uint64_t>(static_cast<std::int64_t>(e) - pos));
        // Runs from the top down so that each entry is copied before its slot is overwritten.
        for (int i = e; i > pos; i--)
        {
            lua_rawgeti(L, 1, i - 1);
            lua_rawseti(L, 1, i);
        }
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments to " LUA_QL("insert"));
    }
    lua_rawseti(L, 1, pos);
    return 0;
}

int Remove(lua_State* L)
{
    Meter meter = MeterOf(L);
    const int e = CheckedLength(L, 1);
    int pos = luaL_optint(L, 2, e);
    // An empty table or a position out of range returns no value and changes nothing.
    if (! (1 <= pos && pos <= e))
        return 0;
    meter.charge(L, kPerMove * static_cast<std::uint64_t>(e - pos));
    // The removed value is pushed first and stays beneath the moves, to be returned at the end.
    lua_rawgeti(L, 1, pos);
    for (; pos < e; pos++)
    {
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    // After the shift the last entry exists twice, or is the removed one itself, so its slot is
    // cleared.
    lua_pushnil(L);
    lua_rawseti(L, 1, e);
    return 1;
}

// Appends element i, which must be a string or a number. The cost is added before luaL_addvalue
// formats or copies the value and pops it.
void AddField(lua_State* L, luaL_Buffer* b, int i, Meter& meter)
{
    lua_rawgeti(L, 1, i);
    if (lua_type(L, -1) == LUA_TNUMBER)
        meter.Add(kPerEntry + NumberFormatCost(lua_tonumber(L, -1), 14, 'g'));
    else if (lua_type(L, -1) == LUA_TSTRING)
        meter.Add(kPerEntry + lua_objlen(L, -1) / 16);
    else
        luaL_error(L, "invalid value (%s) at index %d in table for " LUA_QL("concat"), luaL_typename(L, -1), i);
    luaL_addvalue(b);
}

int Concat(lua_State* L)
{
    Meter meter = MeterOf(L);
    std::size_t lsep = 0;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 3, 1);
    const int last = luaL_opt(L, luaL_checkint, 4, static_cast<int>(lua_objlen(L, 1)));
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The last element is added outside the loop, so separators stand only between elements. When
    // i starts beyond last, neither part runs.
    for (; i < last; i++)
    {
        AddField(L, &b, i, meter);
        meter.Add(lsep / 16);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last)
        AddField(L, &b, i, meter);
    meter.Flush();
    luaL_pushresult(&b);
    return 1;
}

// ---- Quicksort (Sedgewick, as in Lua 5.1) ----

void Set2(lua_State* L, int i, int j)
{
    // The top of the stack goes to index i and the value beneath it to j. Callers push two
    // elements in an order that makes this a swap.
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

bool SortLess(lua_State* L, int a, int b, Meter& meter)
{
    meter.Add(kPerComparison);
    if (! lua_isnil(L, 2))
    {
        lua_pushvalue(L, 2);
        // a and b are negative stack indexes. They are lowered by one for the function just
        // pushed, and b by one more for the copy of a.
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        const bool result = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return result;
    }
    return lua_lessthan(L, a, b) != 0;
}

// Sorts elements l to u in place. Each round orders the first, middle and last elements,
// partitions around the middle one, recurses into one part and loops on the other.
void AuxSort(lua_State* L, int l, int u, Meter& meter)
{
    while (l < u)
    {
        // sorts a[l], a[(l+u)/2] and a[u]
        lua_rawgeti(L, 1, l);
        lua_rawgeti(L, 1, u);
        if (SortLess(L, -1, -2, meter)) // a[u] < a[l]?
            Set2(L, l, u);
        else
            lua_pop(L, 2);
        if (u - l == 1)
            break;
        int i = (l + u) / 2;
        lua_rawgeti(L, 1, i);
        lua_rawgeti(L, 1, l);
        if (SortLess(L, -2, -1, meter)) // a[i] < a[l]?
            Set2(L, i, l);
        else
        {
            lua_pop(L, 1);
            lua_rawgeti(L, 1, u);
            if (SortLess(L, -1, -2, meter)) // a[u] < a[i]?
                Set2(L, i, u);
            else
                lua_pop(L, 2);
        }
        if (u - l == 2)
            break;
        // One copy of the pivot stays on the stack for the comparisons while the other is swapped
        // into u - 1, out of the partition's way.
        lua_rawgeti(L, 1, i); // pivot
        lua_pushvalue(L, -1);
        lua_rawgeti(L, 1, u - 1);
        Set2(L, i, u - 1);
        // a[l] <= P == a[u-1] <= a[u], only l+1 .. u-2 remain
        i = l;
        int j = u - 1;
        for (;;)
        {
            while (lua_rawgeti(L, 1, ++i), SortLess(L, -1, -2, meter))
            {
                // With a consistent order the pivot at u - 1 stops this scan. A comparison that
                // returns true for equal values can run past it, so leaving the range is reported
                // as an error.
                if (i > u)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            while (lua_rawgeti(L, 1, --j), SortLess(L, -3, -1, meter))
            {
                if (j < l)
                    luaL_error(L, "invalid order function for sorting");
                lua_pop(L, 1);
            }
            if (j < i)
            {
                // The scans have crossed: the pivot copy and the two elements read last come off
                // the stack.
                lua_pop(L, 3);
                break;
            }
            Set2(L, i, j);
        }
        // Swaps the pivot from u - 1 into its final place at i, between the two parts.
        lua_rawgeti(L, 1, u - 1);
        lua_rawgeti(L, 1, i);
        Set2(L, u - 1, i);
        // the smaller half goes to the recursion, the larger one round the loop
        if (i - l < u - i)
        {
            // Sets j to i as the part to recurse into and l to u as the one to loop on. With l =
            // 1, u = 10 and the pivot at 4, that is 1 to 3 and 5 to 10. Recursing only into the
            // smaller part keeps the depth logarithmic.
            j = l;
            i = i - 1;
            l = i + 2;
        }
        else
        {
            // The mirrored case: with the pivot at 8, the recursion gets 9 to 10 and the loop 1 to
            // 7.
            j = i + 1;
            i = u;
            u = j - 2;
        }
        AuxSort(L, j, i, meter);
    }
}

int Sort(lua_State* L)
{
    Meter meter = MeterOf(L);
    const int n = CheckedLength(L, 1);
    luaL_checkstack(L, 40, "");
    if (! lua_isnoneornil(L, 2))
        luaL_checktype(L, 2, LUA_TFUNCTION);
    // Guarantees that index 2 exists, as nil when no function was given; SortLess tests it to
    // choose the built-in order.
    lua_settop(L, 2);
    AuxSort(L, 1, n, meter);
    meter.Flush();
    return 0;
}

const luaL_Reg kFunctions[] = {
    { "concat", Concat }, { "foreach", ForEach }, { "foreachi", ForEachIndex },
    { "getn", GetLength }, { "maxn", MaxIndex },  { "insert", Insert },
    { "remove", Remove },  { "setn", SetLength }, { "sort", Sort },
};
} // namespace boundedtables

// Replaces the functions in the existing table library and leaves a state without that library as
// it is. Each closure carries the charge pointer as upvalue 1, where MeterOf expects it.
void InstallBoundedTableFunctions(lua_State* L, InstructionCharge charge)
{
    lua_getglobal(L, LUA_TABLIBNAME);
    if (! lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    for (const luaL_Reg& f : boundedtables::kFunctions)
    {
        std::memcpy(lua_newuserdata(L, sizeof charge), &charge, sizeof charge);
        lua_pushcclosure(L, f.func, 1);
        lua_setfield(L, -2, f.name);
    }
    lua_pop(L, 1);
}

} // namespace qel
