// A host with a Lua of its own, as Ardour is (it carries Lua 5.3): Debian's Lua 5.3 is linked
// whole into this program and exported from it, where the dynamic linker looks first for any
// symbol a plug-in leaves undefined. The plug-in host tests run beside it; the host's Lua must
// work before the plug-ins load and after they are gone.
#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{

/** Runs a script only Lua 5.3 understands (integer division, math.type) in a fresh state of the
    host's Lua; returns what it printed, or the error. */
std::string RunHostScript()
{
    lua_State* L = luaL_newstate();
    if (L == nullptr)
        return "no state";
    luaL_openlibs(L);
    std::string result;
    if (luaL_dostring(L, "return _VERSION .. ' ' .. math.type(7 // 2) .. ' ' .. 7 // 2") == LUA_OK)
        result = lua_tostring(L, -1);
    else
        result = std::string("error: ") + lua_tostring(L, -1);
    lua_close(L);
    return result;
}

class HostLua final : public ::testing::Environment
{
public:
    void SetUp() override { EXPECT_EQ(RunHostScript(), "Lua 5.3 integer 3") << "before the plug-ins load"; }
    void TearDown() override { EXPECT_EQ(RunHostScript(), "Lua 5.3 integer 3") << "after the plug-ins are gone"; }
};

[[maybe_unused]] const auto* const hostLua = ::testing::AddGlobalTestEnvironment(new HostLua);

} // namespace
