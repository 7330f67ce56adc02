#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "foundation/AsyncCommandManager.h"
#include "script/AsyncScriptCommand.h"
#include "script/LuaBinding.h"

namespace qel
{

class ScriptProcessor;

/** A 1,024-byte text field of a command: keeps the first 1,023 bytes of what it is given and is
    always NUL-terminated. Filled on the script's thread, read by the command thread. */
class CommandText
{
public:
    static constexpr std::size_t kCapacity = 1024;

    CommandText() noexcept = default;
    explicit CommandText(const char* text) noexcept { Assign(text); }

    void Assign(const char* text) noexcept
    {
        const std::size_t length = text != nullptr ? ::strnlen(text, kCapacity - 1) : 0;
        std::memcpy(bytes, text != nullptr ? text : "", length);
        std::memset(bytes + length, 0, kCapacity - length);
    }

    [[nodiscard]] const char* CStr() const noexcept { return bytes; }
    [[nodiscard]] bool IsEmpty() const noexcept { return bytes[0] == 0; }

private:
    char bytes[kCapacity] {};
};

/** Memory for Lua holders and command-owned buffers from the command pool, so that posting on the
    audio thread never reaches the system allocator. Throws std::bad_alloc when the pool is busy
    or full (the poster's Lua call then fails cleanly). */
template <typename T>
struct CommandPoolAllocator
{
    using value_type = T;
    CommandPoolAllocator() noexcept = default;
    template <typename U>
    CommandPoolAllocator(const CommandPoolAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        void* memory = AsyncCommandManager::TryAllocate(n * sizeof(T));
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t) noexcept { AsyncCommandManager::Free(p); }
    template <typename U>
    bool operator==(const CommandPoolAllocator<U>&) const noexcept
    {
        return true;
    }
};

/** Pushes a command as a Lua value of its registered class; the value holds one reference.
    Nil for a null command. Audio thread: allocates only from the command pool and Lua's pool. */
template <typename CommandType>
void PushCommand(lua_State* L, CommandType* command)
{
    if (command == nullptr)
    {
        lua_pushnil(L);
        return;
    }
    intrusive_ptr_add_ref(command);
    std::shared_ptr<void> owner(
        static_cast<AsyncCommandManager::Command*>(command),
        [](AsyncCommandManager::Command* held) noexcept { intrusive_ptr_release(held); },
        CommandPoolAllocator<char>());
    lua::PushHolder(L, command, std::move(owner));
}

/** The common form of the script commands: the owner, and how the command reaches Lua as its own
    class. */
template <typename Derived>
class ScriptCommand : public AsyncScriptCommand
{
public:
    using AsyncScriptCommand::AsyncScriptCommand;

    void PushToLua(lua_State* L) override { PushCommand(L, static_cast<Derived*>(this)); }
};

/** The weak reference a command keeps to the processor that posted it; empty when it has none. */
std::weak_ptr<ScriptProcessor> WeakProcessorOf(LuaManager* manager) noexcept;

} // namespace qel
