#pragma once

// A small header-only binding of C++ classes and functions into a Lua 5.1 state.
//
// Classes are registered once per state with their methods (overloaded by arity and argument
// types), properties, constants and bases; instances reach Lua as full userdata holding a plain
// pointer (not owned) or a shared pointer (owned by Lua). Every bound call runs its C++ body
// inside a try block: a C++ exception becomes a Lua error after the body's objects are destroyed,
// because Lua 5.1 is C and unwinds with longjmp. Calls from C++ into Lua go through ProtectedCall,
// which runs the process-wide message handler and throws lua::Error on failure.
//
// Thread safety: a state is used by one thread at a time; the handler is set at start-up.

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qel::lua
{

/** A failed call into Lua. The message lies on top of the state's stack when thrown. */
class Error : public std::exception
{
public:
    explicit Error(lua_State* s) noexcept : state(s) {}
    [[nodiscard]] const char* what() const noexcept override
    {
        const char* text = state != nullptr ? lua_tostring(state, -1) : nullptr;
        return text != nullptr ? text : "lua error";
    }
    [[nodiscard]] lua_State* GetState() const noexcept { return state; }

private:
    lua_State* state;
};

/** A bound argument could not be converted ("unable to make cast" reaches the script). */
class CastFailed : public std::exception
{
public:
    [[nodiscard]] const char* what() const noexcept override { return "unable to make cast"; }
};

/** The message handler given to every ProtectedCall; one for the whole process. */
inline lua_CFunction& PcallHandler() noexcept
{
    static lua_CFunction handler = nullptr;
    return handler;
}

inline void SetPcallHandler(lua_CFunction handler) noexcept { PcallHandler() = handler; }

/** lua_pcall with the process-wide handler below the function; throws Error (message on top). */
inline void ProtectedCall(lua_State* L, int nargs, int nresults)
{
    const int functionIndex = lua_gettop(L) - nargs;
    int handlerIndex = 0;
    if (PcallHandler() != nullptr)
    {
        lua_pushcfunction(L, PcallHandler());
        lua_insert(L, functionIndex);
        handlerIndex = functionIndex;
    }
    const int status = lua_pcall(L, nargs, nresults, handlerIndex);
    if (handlerIndex != 0)
        lua_remove(L, handlerIndex);
    if (status != 0)
        throw Error(L);
}

// ----------------------------------------------------------------------------------------------
// Class identity and holders.

/** Per-class record stored once per state in the registry (key: address of ClassId<T>::tag). */
struct ClassInfo
{
    const char* name = "";
    const void* tag = nullptr;
    // Casts from this class to a base: the base's tag and the pointer adjustment.
    struct BaseCast
    {
        const void* tag;
        void* (*cast)(void*);
    };
    std::vector<BaseCast> bases;
};

template <typename T>
struct ClassId
{
    static inline const char tag = 0;
};

/** What a class instance userdata holds: the object pointer, its most derived registered class,
    and, for owned objects, the shared pointer that keeps it alive. */
struct Holder
{
    void* object = nullptr;
    const ClassInfo* info = nullptr;
    std::shared_ptr<void> owner;
};

inline const char* const kHolderMeta = "qel.lua.holder";
/** Registry table whose keys are the instance metatables of the registered classes: only these
    mark a userdata as a holder (a field inside a metatable could be copied). */
inline const char* const kHolderMetatables = "qel.lua.holdermetatables";
inline const char* const kClassInfoMeta = "qel.lua.classinfo";
inline const char* const kOverloadsMeta = "qel.lua.overloads";

/** Pushes the registry table of the given name, creating it when missing. */
inline void PushRegistryTable(lua_State* L, const char* name)
{
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

/** Sets metatable.__metatable (metatable at index) to a table holding only __name, so that
    scripts see the class name but never reach the metamethods (a hand-called __gc would free
    the object under its userdata). */
inline void ProtectMetatable(lua_State* L, int index, const char* className)
{
    const int meta = index > 0 ? index : lua_gettop(L) + index + 1;
    lua_newtable(L);
    lua_pushstring(L, className);
    lua_setfield(L, -2, "__name");
    lua_setfield(L, meta, "__metatable");
}

inline ClassInfo* FindClassInfo(lua_State* L, const void* tag) noexcept
{
    lua_pushlightuserdata(L, const_cast<void*>(tag));
    lua_rawget(L, LUA_REGISTRYINDEX); // class metatable
    ClassInfo* info = nullptr;
    if (lua_istable(L, -1))
    {
        lua_pushstring(L, "__classinfo");
        lua_rawget(L, -2);
        info = static_cast<ClassInfo*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return info;
}

inline Holder* ToHolder(lua_State* L, int index) noexcept
{
    if (lua_type(L, index) != LUA_TUSERDATA || ! lua_getmetatable(L, index))
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, kHolderMetatables);
    if (! lua_istable(L, -1))
    {
        lua_pop(L, 2);
        return nullptr;
    }
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    const bool isHolder = lua_toboolean(L, -1) != 0;
    lua_pop(L, 3);
    return isHolder ? static_cast<Holder*>(lua_touserdata(L, index)) : nullptr;
}

/** The held object as a pointer to the class with the given tag, walking the registered bases
    (each found in this state's registry); null when it is not one. */
inline void* CastHolder(lua_State* L, const Holder& holder, const void* tag, int depth = 0) noexcept
{
    if (holder.info == nullptr || holder.object == nullptr || depth > 16)
        return nullptr;
    if (holder.info->tag == tag)
        return holder.object;
    for (const auto& base : holder.info->bases)
    {
        void* adjusted = base.cast(holder.object);
        if (base.tag == tag)
            return adjusted;
        if (const ClassInfo* baseInfo = FindClassInfo(L, base.tag))
            if (void* found = CastHolder(L, Holder { adjusted, baseInfo, nullptr }, tag, depth + 1))
                return found;
    }
    return nullptr;
}

// ----------------------------------------------------------------------------------------------
// Stack conversions.

/** A Lua number as an integer type: truncated toward zero, NaN as 0, and a number past the
    type's range as its nearest end (a cast of one is undefined). */
template <typename T>
[[nodiscard]] T IntegerOf(lua_Number n) noexcept
{
    static_assert(std::is_integral_v<T>);
    constexpr auto lowest = static_cast<lua_Number>(std::numeric_limits<T>::min());
    constexpr auto highest = static_cast<lua_Number>(std::numeric_limits<T>::max());
    if (std::isnan(n))
        return T {};
    if (n <= lowest)
        return std::numeric_limits<T>::min();
    if (n >= highest)
        return std::numeric_limits<T>::max();
    return static_cast<T>(n);
}

template <typename T, typename Enable = void>
struct Stack;

template <>
struct Stack<bool>
{
    static bool Match(lua_State*, int) noexcept { return true; }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
    static const char* Name() noexcept { return "boolean"; }
};

template <typename T>
struct Stack<T, std::enable_if_t<std::is_arithmetic_v<T> && ! std::is_same_v<T, bool>>>
{
    static bool Match(lua_State* L, int i) noexcept { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i)
    {
        if (lua_type(L, i) != LUA_TNUMBER)
            throw CastFailed();
        if constexpr (std::is_integral_v<T>)
            return IntegerOf<T>(lua_tonumber(L, i));
        else
            return static_cast<T>(lua_tonumber(L, i));
    }
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static const char* Name() noexcept { return "number"; }
};

template <>
struct Stack<const char*>
{
    static bool Match(lua_State* L, int i) noexcept { return lua_type(L, i) == LUA_TSTRING; }
    static const char* Get(lua_State* L, int i)
    {
        if (lua_type(L, i) != LUA_TSTRING)
            throw CastFailed();
        return lua_tostring(L, i);
    }
    static void Push(lua_State* L, const char* v) { lua_pushstring(L, v != nullptr ? v : ""); }
    static const char* Name() noexcept { return "string"; }
};

template <>
struct Stack<std::string>
{
    static bool Match(lua_State* L, int i) noexcept { return lua_type(L, i) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int i)
    {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        if (s == nullptr || lua_type(L, i) != LUA_TSTRING)
            throw CastFailed();
        return std::string(s, n);
    }
    static void Push(lua_State* L, const std::string& v) { lua_pushlstring(L, v.data(), v.size()); }
    static const char* Name() noexcept { return "string"; }
};

/** Any Lua value, passed through by stack index (for methods that read tables or voice ids). */
struct Value
{
    lua_State* state = nullptr;
    int index = 0;
};

template <>
struct Stack<Value>
{
    static bool Match(lua_State*, int) noexcept { return true; }
    static Value Get(lua_State* L, int i) { return { L, lua_absindex_compat(L, i) }; }
    static const char* Name() noexcept { return "value"; }
    static int lua_absindex_compat(lua_State* L, int i) noexcept
    {
        return i > 0 || i <= LUA_REGISTRYINDEX ? i : lua_gettop(L) + i + 1;
    }
};

template <>
struct Stack<lua_State*>
{
    static constexpr bool consumesArgument = false;
    static bool Match(lua_State*, int) noexcept { return true; }
    static lua_State* Get(lua_State* L, int) { return L; }
    static const char* Name() noexcept { return "lua_State"; }
};

/** Pointers to registered classes. */
template <typename T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T> && ! std::is_same_v<std::remove_cv_t<T>, lua_State>>>
{
    using Plain = std::remove_cv_t<T>;
    static bool Match(lua_State* L, int i) noexcept
    {
        if (lua_isnil(L, i))
            return true;
        const Holder* h = ToHolder(L, i);
        return h != nullptr && CastHolder(L, *h, &ClassId<Plain>::tag) != nullptr;
    }
    static T* Get(lua_State* L, int i)
    {
        if (lua_isnil(L, i))
            return nullptr;
        const Holder* h = ToHolder(L, i);
        void* p = h != nullptr ? CastHolder(L, *h, &ClassId<Plain>::tag) : nullptr;
        if (p == nullptr)
            throw CastFailed();
        return static_cast<T*>(p);
    }
    static void Push(lua_State* L, T* object);
    static const char* Name() noexcept { return "object"; }
};

template <typename T>
struct Stack<T&, std::enable_if_t<std::is_class_v<std::remove_cv_t<T>>>>
{
    using Plain = std::remove_cv_t<T>;
    static bool Match(lua_State* L, int i) noexcept
    {
        const Holder* h = ToHolder(L, i);
        return h != nullptr && CastHolder(L, *h, &ClassId<Plain>::tag) != nullptr;
    }
    static T& Get(lua_State* L, int i)
    {
        T* p = Stack<T*>::Get(L, i);
        if (p == nullptr)
            throw CastFailed();
        return *p;
    }
    static const char* Name() noexcept { return "object"; }
};

template <typename T>
struct Stack<std::shared_ptr<T>>
{
    static bool Match(lua_State* L, int i) noexcept { return Stack<T*>::Match(L, i); }
    static void Push(lua_State* L, std::shared_ptr<T> object);
    static const char* Name() noexcept { return "object"; }
};

/** Pushes a holder userdata of the registered class T; nil for a null pointer or an unregistered
    class. */
template <typename T>
inline void PushHolder(lua_State* L, T* object, std::shared_ptr<void> owner)
{
    const ClassInfo* info = object != nullptr ? FindClassInfo(L, &ClassId<std::remove_cv_t<T>>::tag) : nullptr;
    if (info == nullptr)
    {
        lua_pushnil(L);
        return;
    }
    void* memory = lua_newuserdata(L, sizeof(Holder));
    new (memory) Holder { const_cast<std::remove_cv_t<T>*>(object), info, std::move(owner) };
    lua_pushlightuserdata(L, const_cast<void*>(info->tag));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
}

template <typename T>
void Stack<T*, std::enable_if_t<std::is_class_v<T> && ! std::is_same_v<std::remove_cv_t<T>, lua_State>>>::Push(
    lua_State* L, T* object)
{
    PushHolder(L, object, nullptr);
}

template <typename T>
void Stack<std::shared_ptr<T>>::Push(lua_State* L, std::shared_ptr<T> object)
{
    T* raw = object.get();
    PushHolder(L, raw, std::shared_ptr<void>(std::move(object)));
}

template <typename T>
constexpr bool ConsumesArgument() noexcept
{
    if constexpr (requires { Stack<T>::consumesArgument; })
        return Stack<T>::consumesArgument;
    else
        return true;
}

// ----------------------------------------------------------------------------------------------
// Callables.

/** One overload: a matcher of the Lua arguments (from stack index 1) and its body. */
struct Overload
{
    int arity = 0; // Lua arguments consumed (the object counts for methods)
    std::string signature;
    bool (*match)(lua_State*, const void*) = nullptr;
    int (*call)(lua_State*, const void*) = nullptr;
    std::shared_ptr<void> callable;
};

namespace detail
{
template <typename... Args>
struct ArgList
{
};

template <typename Arg>
using Decayed = std::conditional_t<std::is_reference_v<Arg> && std::is_class_v<std::remove_cvref_t<Arg>>
                                       && ! std::is_same_v<std::remove_cvref_t<Arg>, std::string>,
                                   Arg, std::remove_cvref_t<Arg>>;

template <typename... Args>
constexpr int CountConsumed() noexcept
{
    return (0 + ... + (ConsumesArgument<Decayed<Args>>() ? 1 : 0));
}

template <typename... Args>
bool MatchAll([[maybe_unused]] lua_State* L, int first) noexcept
{
    [[maybe_unused]] int index = first;
    bool ok = true;
    (
        [&] {
            using A = Decayed<Args>;
            if constexpr (ConsumesArgument<A>())
            {
                ok = ok && Stack<A>::Match(L, index);
                ++index;
            }
        }(),
        ...);
    return ok;
}

template <typename... Args>
std::tuple<Decayed<Args>...> GetAll([[maybe_unused]] lua_State* L, int first)
{
    [[maybe_unused]] int index = first;
    [[maybe_unused]] auto next = [&]<typename A>(std::type_identity<A>) -> A {
        if constexpr (ConsumesArgument<A>())
            return Stack<A>::Get(L, index++);
        else
            return Stack<A>::Get(L, index);
    };
    return std::tuple<Decayed<Args>...> { next(std::type_identity<Decayed<Args>> {})... };
}

template <typename... Args>
std::string Signature(const char* name, const char* self)
{
    std::string text = std::string(name) + "(";
    [[maybe_unused]] bool first = true;
    if (self != nullptr)
    {
        text += self;
        first = false;
    }
    (
        [&] {
            if constexpr (ConsumesArgument<Decayed<Args>>())
            {
                text += first ? "" : ", ";
                text += Stack<Decayed<Args>>::Name();
                first = false;
            }
        }(),
        ...);
    return text + ")";
}

template <typename R>
int PushResult(lua_State* L, R&& value)
{
    using Plain = std::remove_cvref_t<R>;
    if constexpr (requires { std::tuple_size<Plain>::value; })
    {
        std::apply([&](auto&&... parts) { (Stack<std::remove_cvref_t<decltype(parts)>>::Push(L, parts), ...); },
                   value);
        return static_cast<int>(std::tuple_size_v<Plain>);
    }
    else
    {
        Stack<Plain>::Push(L, std::forward<R>(value));
        return 1;
    }
}

// Runs body; a C++ exception becomes the Lua error text after every C++ object of the body is gone.
template <typename Body>
int Guarded(lua_State* L, Body&& body) noexcept
{
    char message[512];
    message[0] = 0;
    int results = -1;
    try
    {
        results = body();
    }
    catch (const Error&)
    {
        std::snprintf(message, sizeof message, "%s", lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "");
    }
    catch (const std::runtime_error& e)
    {
        std::snprintf(message, sizeof message, "std::runtime_error: '%s'", e.what());
    }
    catch (const std::exception& e)
    {
        std::snprintf(message, sizeof message, "std::exception: '%s'", e.what());
    }
    catch (...)
    {
        std::snprintf(message, sizeof message, "%s", "unknown exception");
    }
    if (results >= 0)
        return results;
    lua_pushstring(L, message);
    return lua_error(L);
}
} // namespace detail

/** An overload of a free function R(Args...). */
template <typename R, typename... Args>
Overload MakeOverload(const char* name, R (*function)(Args...))
{
    using Fn = R (*)(Args...);
    Overload o;
    o.arity = detail::CountConsumed<Args...>();
    o.signature = detail::Signature<Args...>(name, nullptr);
    o.callable = std::make_shared<Fn>(function);
    o.match = [](lua_State* L, const void*) noexcept { return detail::MatchAll<Args...>(L, 1); };
    o.call = [](lua_State* L, const void* c) -> int {
        Fn fn = *static_cast<const Fn*>(c);
        auto args = detail::GetAll<Args...>(L, 1);
        if constexpr (std::is_void_v<R>)
        {
            std::apply(fn, std::move(args));
            return 0;
        }
        else
            return detail::PushResult(L, std::apply(fn, std::move(args)));
    };
    return o;
}

namespace detail
{
template <typename T, typename Fn, typename R, typename... Args>
Overload MethodOverload(const char* name, const char* className, Fn method)
{
    Overload o;
    o.arity = 1 + CountConsumed<Args...>();
    o.signature = Signature<Args...>(name, className);
    o.callable = std::make_shared<Fn>(method);
    o.match = [](lua_State* L, const void*) noexcept { return Stack<T&>::Match(L, 1) && MatchAll<Args...>(L, 2); };
    o.call = [](lua_State* L, const void* c) -> int {
        Fn fn = *static_cast<const Fn*>(c);
        T& self = Stack<T&>::Get(L, 1);
        auto args = GetAll<Args...>(L, 2);
        auto invoke = [&](auto&&... a) -> decltype(auto) { return (self.*fn)(std::forward<decltype(a)>(a)...); };
        if constexpr (std::is_void_v<R>)
        {
            std::apply(invoke, std::move(args));
            return 0;
        }
        else
            return PushResult(L, std::apply(invoke, std::move(args)));
    };
    return o;
}
} // namespace detail

/** An overload of a member function; the object is Lua argument 1 (colon syntax). */
template <typename T, typename R, typename... Args>
Overload MakeMethodOverload(const char* name, const char* className, R (T::*method)(Args...))
{
    return detail::MethodOverload<T, R (T::*)(Args...), R, Args...>(name, className, method);
}

template <typename T, typename R, typename... Args>
Overload MakeMethodOverload(const char* name, const char* className, R (T::*method)(Args...) const)
{
    return detail::MethodOverload<T, R (T::*)(Args...) const, R, Args...>(name, className, method);
}

/** A set of overloads behind one Lua function. Lives in a userdata upvalue with a __gc. */
struct OverloadSet
{
    std::vector<Overload> overloads;

    static int Dispatch(lua_State* L) noexcept
    {
        const auto* set = static_cast<const OverloadSet*>(lua_touserdata(L, lua_upvalueindex(1)));
        if (set == nullptr)
            return luaL_error(L, "No matching overload found");
        const int top = lua_gettop(L);
        const Overload* chosen = nullptr;
        for (const Overload& o : set->overloads)
            if (o.arity == top && o.match(L, o.callable.get()))
            {
                chosen = &o;
                break;
            }
        if (chosen == nullptr)
        {
            // Built in Lua memory so that the error path allocates nothing outside the pool.
            luaL_Buffer b;
            luaL_buffinit(L, &b);
            luaL_addstring(&b, "No matching overload found, candidates:");
            for (const Overload& o : set->overloads)
            {
                luaL_addstring(&b, "\n");
                luaL_addstring(&b, o.signature.c_str());
            }
            luaL_pushresult(&b);
            return lua_error(L);
        }
        return detail::Guarded(L, [&] { return chosen->call(L, chosen->callable.get()); });
    }

    // Empties the set instead of destroying it, so a second call finds a valid, empty set.
    static int Collect(lua_State* L) noexcept
    {
        auto* set = static_cast<OverloadSet*>(luaL_checkudata(L, 1, kOverloadsMeta));
        std::vector<Overload>().swap(set->overloads);
        return 0;
    }
};

/** Pushes a Lua function dispatching over the overloads. Off the audio thread (allocates). */
inline void PushOverloads(lua_State* L, std::vector<Overload> overloads)
{
    void* memory = lua_newuserdata(L, sizeof(OverloadSet));
    new (memory) OverloadSet { std::move(overloads) };
    if (luaL_newmetatable(L, kOverloadsMeta) != 0)
    {
        lua_pushcfunction(L, &OverloadSet::Collect);
        lua_setfield(L, -2, "__gc");
        ProtectMetatable(L, -1, "function");
    }
    lua_setmetatable(L, -2);
    lua_pushcclosure(L, &OverloadSet::Dispatch, 1);
}

/** Sets a global function (or adds overloads to a table field with table index). */
template <typename... Fns>
void DefGlobal(lua_State* L, const char* name, Fns... functions)
{
    PushOverloads(L, { MakeOverload(name, functions)... });
    lua_setglobal(L, name);
}

// ----------------------------------------------------------------------------------------------
// Class registration.

namespace detail
{
// Releases the held object and leaves an empty holder behind, so that the collector's own call,
// after any other, finds nothing to release; the empty holder's methods raise "No matching
// overload". Any other value raises an error.
inline int HolderGc(lua_State* L) noexcept
{
    Holder* holder = ToHolder(L, 1);
    if (holder == nullptr)
        return luaL_error(L, "not a class instance");
    holder->object = nullptr;
    holder->info = nullptr;
    std::shared_ptr<void>().swap(holder->owner);
    return 0;
}

inline int ClassInfoGc(lua_State* L) noexcept
{
    auto* info = static_cast<ClassInfo*>(luaL_checkudata(L, 1, kClassInfoMeta));
    std::vector<ClassInfo::BaseCast>().swap(info->bases);
    return 0;
}

// __index: methods and constants of the class table chain first, then property getters.
inline int HolderIndex(lua_State* L) noexcept
{
    lua_getmetatable(L, 1);
    for (int depth = 0; depth < 32; ++depth)
    {
        lua_getfield(L, -1, "__methods");
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (! lua_isnil(L, -1))
            return 1;
        lua_pop(L, 2);
        lua_getfield(L, -1, "__getters");
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (! lua_isnil(L, -1))
        {
            lua_pushvalue(L, 1);
            lua_call(L, 1, 1);
            return 1;
        }
        lua_pop(L, 2);
        lua_getfield(L, -1, "__base");
        if (! lua_istable(L, -1))
            break;
        lua_remove(L, -2);
    }
    lua_pushnil(L);
    return 1;
}

// Pushes the entry for the key at index 2 in the member table named field of the first metatable
// up the base chain that has one; false (nothing pushed) when none has.
inline bool PushChainMember(lua_State* L, const char* field) noexcept
{
    lua_getmetatable(L, 1);
    for (int depth = 0; depth < 32; ++depth)
    {
        lua_getfield(L, -1, field);
        lua_pushvalue(L, 2);
        lua_rawget(L, -2);
        if (! lua_isnil(L, -1))
        {
            lua_replace(L, -3);
            lua_pop(L, 1);
            return true;
        }
        lua_pop(L, 2);
        lua_getfield(L, -1, "__base");
        lua_remove(L, -2);
        if (! lua_istable(L, -1))
            break;
    }
    lua_pop(L, 1);
    return false;
}

inline int HolderNewIndex(lua_State* L) noexcept
{
    if (PushChainMember(L, "__setters"))
    {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    // A property with a getter but no setter anywhere up the chain is read only.
    if (PushChainMember(L, "__getters"))
    {
        lua_pushfstring(L, "property '%s' is read only", lua_tostring(L, 2));
        return lua_error(L);
    }
    return luaL_error(L, "no writable member '%s'", lua_tostring(L, 2) != nullptr ? lua_tostring(L, 2) : "?");
}

inline int HolderEq(lua_State* L) noexcept
{
    const Holder* a = ToHolder(L, 1);
    const Holder* b = ToHolder(L, 2);
    lua_pushboolean(L, a != nullptr && b != nullptr && a->object == b->object);
    return 1;
}
} // namespace detail

/** Registers class T under a global name (or a field of a table at tableIndex), with the listed
    registered bases. Methods with the same name add overloads. Off the audio thread. */
template <typename T, typename... Bases>
class Class
{
public:
    Class(lua_State* state, const char* className) : L(state), name(className)
    {
        auto* info = new ClassInfo;
        info->name = className;
        info->tag = &ClassId<T>::tag;
        (info->bases.push_back({ &ClassId<Bases>::tag, [](void* p) -> void* {
                                    return static_cast<Bases*>(static_cast<T*>(p));
                                } }),
         ...);
        infoOwner.reset(info);
    }

    template <typename R, typename... Args>
    Class& Def(const char* method, R (T::*fn)(Args...))
    {
        Add(method, MakeMethodOverload<T>(method, name, fn));
        return *this;
    }

    template <typename R, typename... Args>
    Class& Def(const char* method, R (T::*fn)(Args...) const)
    {
        Add(method, MakeMethodOverload<T>(method, name, fn));
        return *this;
    }

    /** A free function called with the object as its first argument. */
    template <typename R, typename... Args>
    Class& Def(const char* method, R (*fn)(Args...))
    {
        Add(method, MakeOverload(method, fn));
        return *this;
    }

    /** Properties over free functions taking the object first (T& or T*). */
    template <typename R, typename... Args>
    Class& Property(const char* property, R (*getter)(Args...))
    {
        getters.emplace_back(property, MakeOverload(property, getter));
        return *this;
    }

    template <typename R, typename... Args, typename R2, typename... Args2>
    Class& Property(const char* property, R (*getter)(Args...), R2 (*setter)(Args2...))
    {
        getters.emplace_back(property, MakeOverload(property, getter));
        setters.emplace_back(property, MakeOverload(property, setter));
        return *this;
    }

    template <typename Getter>
    Class& Property(const char* property, Getter getter)
    {
        getters.emplace_back(property, MakeMethodOverload<T>(property, name, getter));
        return *this;
    }

    template <typename Getter, typename Setter>
    Class& Property(const char* property, Getter getter, Setter setter)
    {
        getters.emplace_back(property, MakeMethodOverload<T>(property, name, getter));
        setters.emplace_back(property, MakeMethodOverload<T>(property, name, setter));
        return *this;
    }

    Class& Constant(const char* constant, lua_Number value)
    {
        constants.emplace_back(constant, value);
        return *this;
    }

    /** Builds the metatable and the class table and sets the global. */
    void Commit()
    {
        // Metatable of instances, stored in the registry under the class tag.
        lua_pushlightuserdata(L, const_cast<char*>(&ClassId<T>::tag));
        lua_newtable(L);
        const int meta = lua_gettop(L);

        auto* infoMemory = static_cast<ClassInfo*>(lua_newuserdata(L, sizeof(ClassInfo)));
        new (infoMemory) ClassInfo(std::move(*infoOwner));
        if (luaL_newmetatable(L, kClassInfoMeta) != 0)
        {
            lua_pushcfunction(L, &detail::ClassInfoGc);
            lua_setfield(L, -2, "__gc");
            ProtectMetatable(L, -1, "ClassInfo");
        }
        lua_setmetatable(L, -2);
        lua_setfield(L, meta, "__classinfodata");
        lua_pushlightuserdata(L, infoMemory);
        lua_setfield(L, meta, "__classinfo");

        lua_pushboolean(L, 1);
        lua_setfield(L, meta, "__holder");
        lua_pushstring(L, name);
        lua_setfield(L, meta, "__name");

        lua_newtable(L); // methods and constants
        for (auto& [method, overloads] : methods)
        {
            PushOverloads(L, std::move(overloads));
            lua_setfield(L, -2, method);
        }
        for (const auto& [constant, value] : constants)
        {
            lua_pushnumber(L, value);
            lua_setfield(L, -2, constant);
        }
        lua_pushvalue(L, -1);
        lua_setfield(L, meta, "__methods");
        const int methodTable = lua_gettop(L);

        lua_newtable(L);
        for (auto& [property, overload] : getters)
        {
            PushOverloads(L, { std::move(overload) });
            lua_setfield(L, -2, property);
        }
        lua_setfield(L, meta, "__getters");
        lua_newtable(L);
        for (auto& [property, overload] : setters)
        {
            PushOverloads(L, { std::move(overload) });
            lua_setfield(L, -2, property);
        }
        lua_setfield(L, meta, "__setters");

        // First base's metatable continues the lookup chain.
        if constexpr (sizeof...(Bases) > 0)
        {
            using First = std::tuple_element_t<0, std::tuple<Bases...>>;
            lua_pushlightuserdata(L, const_cast<char*>(&ClassId<First>::tag));
            lua_rawget(L, LUA_REGISTRYINDEX);
            lua_setfield(L, meta, "__base");
        }

        lua_pushcfunction(L, &detail::HolderGc);
        lua_setfield(L, meta, "__gc");
        lua_pushcfunction(L, &detail::HolderIndex);
        lua_setfield(L, meta, "__index");
        lua_pushcfunction(L, &detail::HolderNewIndex);
        lua_setfield(L, meta, "__newindex");
        lua_pushcfunction(L, &detail::HolderEq);
        lua_setfield(L, meta, "__eq");
        ProtectMetatable(L, meta, name);
        PushRegistryTable(L, kHolderMetatables);
        lua_pushvalue(L, meta);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);

        // The global class table: constants and static access to the methods.
        lua_pushvalue(L, methodTable);
        lua_setglobal(L, name);
        lua_pop(L, 1); // method table

        lua_rawset(L, LUA_REGISTRYINDEX); // registry[tag] = meta
    }

private:
    void Add(const char* method, Overload overload)
    {
        for (auto& [existing, overloads] : methods)
            if (std::strcmp(existing, method) == 0)
            {
                overloads.push_back(std::move(overload));
                return;
            }
        methods.emplace_back(method, std::vector<Overload> { std::move(overload) });
    }

    lua_State* L;
    const char* name;
    std::unique_ptr<ClassInfo> infoOwner;
    std::vector<std::pair<const char*, std::vector<Overload>>> methods;
    std::vector<std::pair<const char*, Overload>> getters;
    std::vector<std::pair<const char*, Overload>> setters;
    std::vector<std::pair<const char*, lua_Number>> constants;
};

/** Sets a global to an object held by pointer (not owned by Lua). */
template <typename T>
void SetGlobalObject(lua_State* L, const char* name, T* object)
{
    Stack<T*>::Push(L, object);
    lua_setglobal(L, name);
}

} // namespace qel::lua
