#pragma once

#include <lua.hpp>

#include "foundation/AsyncCommandManagerCommand.h"

namespace qel
{

class LuaManager;

/** Base of a script's background commands: a command of the command thread that also knows the
    Lua manager it belongs to. When it comes back, the manager hands it to the script's _onAsync
    as the value PushToLua pushes (the script API decides that value). */
class AsyncScriptCommand : public AsyncCommandManager::Command
{
public:
    explicit AsyncScriptCommand(LuaManager* ownerManager) noexcept : owner(ownerManager) {}

    [[nodiscard]] LuaManager* GetOwner() const noexcept { return owner; }

    /** Pushes the command's Lua value. Audio thread. */
    virtual void PushToLua(lua_State* L) = 0;

private:
    LuaManager* owner;
};

} // namespace qel
