// The files scripts read back: state files ("QEL4" documents) and data files (JSON text that the
// script framework decodes). The first byte picks the reader, the rest is the file. A state file
// that is accepted must print and parse again to an accepted document; a data file must decode
// or fail with a Lua error, within a bounded budget, never crash.

#include "script/ScriptModuleText.h"
#include "script/ScriptStateCommands.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
lua_State* JsonState()
{
    static lua_State* state = [] {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        for (std::size_t i = 0; i < qel::kScriptModuleCount; ++i)
            if (std::strcmp(qel::kScriptModuleTexts[i].name, "qel.json") == 0)
            {
                if (luaL_loadbuffer(L, qel::kScriptModuleTexts[i].text, qel::kScriptModuleTexts[i].length, "json") != 0
                    || lua_pcall(L, 0, 1, 0) != 0)
                    std::abort();
                lua_setglobal(L, "json");
            }
        return L;
    }();
    return state;
}

void CountInstructions(lua_State* L, lua_Debug*)
{
    luaL_error(L, "budget");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    if ((data[0] & 1) == 0)
    {
        const auto document = qel::scriptstate::ParseStateFile(text, length);
        if (document == nullptr)
            return 0;
        // A pending state document printed into a new state file must be accepted again.
        tinyxml2::XMLDocument file;
        tinyxml2::XMLElement* root = file.NewElement(qel::scriptstate::kRoot);
        file.InsertEndChild(root);
        root->InsertEndChild(document->RootElement()->DeepClone(&file));
        const std::string printed = qel::scriptstate::PrintStateDocument(file);
        if (qel::scriptstate::ParseStateFile(printed.data(), printed.size()) == nullptr)
            std::abort();
        return 0;
    }

    // The data command hands the script the text up to its first NUL byte.
    lua_State* L = JsonState();
    lua_getglobal(L, "json");
    lua_getfield(L, -1, "decode");
    lua_pushlstring(L, text, ::strnlen(text, length));
    lua_sethook(L, &CountInstructions, LUA_MASKCOUNT, 5'000'000);
    lua_pcall(L, 1, 1, 0);
    lua_sethook(L, nullptr, 0, 0);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
