#include "script/ModuleLoaders.h"

#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "foundation/InputStream.h"
#include "script/LuaLibraries.h"
#include "script/LuaManager.h"
#include "vfs/Path.h"

namespace qel
{

namespace moduleloaders
{
struct Buffer
{
    const char* text;
    std::size_t length;
};

std::map<std::string, Buffer, std::less<>>& Registry()
{
    static std::map<std::string, Buffer, std::less<>> registry;
    return registry;
}

bool IsProtectedName(const char* name)
{
    return std::strncmp(name, "qel.", 4) == 0;
}

bool InsideAudioBlock(lua_State* L)
{
    const LuaManager* manager = LuaManager::FromState(L);
    return manager != nullptr && manager->renderContext != nullptr;
}

int MemoryLoader(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const auto& registry = Registry();
    const auto found = registry.find(std::string_view(name));
    if (found == registry.end())
    {
        lua_pushfstring(L, "\n\tno built-in module '%s'", name);
        return 1;
    }
    if (LoadTextChunk(L, found->second.text, found->second.length, name) != 0)
        return luaL_error(L, "error loading module '%s' from buffer '%s':\n\t%s", name, name, lua_tostring(L, -1));
    return 1;
}

int PreloadLoader(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    if (IsProtectedName(name))
    {
        lua_pushfstring(L, "\n\tno preload for built-in name '%s'", name);
        return 1;
    }
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    if (! lua_istable(L, -1))
        return luaL_error(L, "'package.preload' must be a table");
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1))
        lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

struct StreamReader
{
    InputStream* stream;
    char piece[1024];
    bool first = true;
    bool binary = false;
};

const char* ReadStream(lua_State*, void* data, std::size_t* size)
{
    auto* reader = static_cast<StreamReader*>(data);
    const std::int32_t n = reader->stream->Read(reader->piece, static_cast<std::int32_t>(sizeof reader->piece));
    if (n <= 0)
    {
        *size = 0;
        return nullptr;
    }
    if (reader->first)
    {
        reader->first = false;
        if (reader->piece[0] == LUA_SIGNATURE[0])
        {
            reader->binary = true;
            *size = 0;
            return nullptr;
        }
    }
    *size = static_cast<std::size_t>(n);
    return reader->piece;
}

// Compiles the candidate file; returns lua_load's status (message on top on failure).
int LoadCandidate(lua_State* L, const std::string& candidate)
{
    std::unique_ptr<InputStream> stream;
    try
    {
        stream = Path(candidate.c_str()).CreateInputStream();
    }
    catch (...)
    {
        stream.reset();
    }
    if (stream == nullptr)
    {
        lua_pushliteral(L, "cannot open the file");
        return LUA_ERRFILE;
    }
    StreamReader reader { stream.get(), {} };
    const int status = lua_load(L, &ReadStream, &reader, candidate.c_str());
    if (reader.binary)
    {
        if (status == 0)
            lua_pop(L, 1);
        lua_pushliteral(L, "binary chunks are not allowed");
        return LUA_ERRSYNTAX;
    }
    return status;
}

int ResourceLoader(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    if (IsProtectedName(name))
    {
        lua_pushfstring(L, "\n\tbuilt-in module name '%s' is not searched in files", name);
        return 1;
    }
    if (InsideAudioBlock(L))
    {
        lua_pushfstring(L, "\n\tno file search for '%s' while processing audio (require modules in the main chunk)",
                        name);
        return 1;
    }
    lua_getfield(L, LUA_REGISTRYINDEX, kModulePathKey);
    if (! lua_isstring(L, -1))
    {
        lua_pop(L, 1);
        lua_pushliteral(L, "");
    }

    // Lua errors unwind with longjmp: every C++ object of the search lives in this block, and
    // the error is raised after it has closed.
    bool failed = false;
    {
        std::string base(name);
        for (char& c : base)
            if (c == '.')
                c = '/';
        const std::string path = lua_tostring(L, -1);
        std::string message;
        std::string found;
        std::size_t start = 0;
        while (start <= path.size() && found.empty())
        {
            std::size_t end = path.find(';', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string entry = path.substr(start, end - start);
            start = end + 1;
            if (entry.empty())
                continue;
            std::string candidate;
            for (char c : entry)
                candidate += c == '?' ? base : std::string(1, c);
            Path::Info info;
            try
            {
                info = Path(candidate.c_str()).GetInfo();
            }
            catch (...)
            {
            }
            if (info.exists && info.isFile && ! info.isDirectory)
                found = candidate;
            else
                message += "\n\tno file '" + candidate + "'";
        }
        if (found.empty())
            lua_pushlstring(L, message.data(), message.size());
        else if (LoadCandidate(L, found) != 0)
        {
            lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", name, found.c_str(),
                            lua_tostring(L, -1));
            failed = true;
        }
    }
    return failed ? lua_error(L) : 1;
}

const luaL_Reg kMemoryLoader[] = { { "loader", MemoryLoader }, { nullptr, nullptr } };
const luaL_Reg kResourceLoader[] = { { "loader", ResourceLoader }, { nullptr, nullptr } };
} // namespace moduleloaders

bool RegisterMemoryModule(const char* name, const char* text, std::size_t length)
{
    return moduleloaders::Registry().emplace(name, moduleloaders::Buffer { text, length }).second;
}

std::vector<std::string>& LuaSearchPaths()
{
    static std::vector<std::string> paths;
    return paths;
}

void InstallModuleLoaders(lua_State* L)
{
    luaL_register(L, "ResourceLoader", moduleloaders::kResourceLoader);
    lua_pop(L, 1);
    luaL_register(L, "LuaMemoryLoader", moduleloaders::kMemoryLoader);
    lua_pop(L, 1);

    lua_getglobal(L, "package");
    lua_newtable(L);
    lua_getglobal(L, "LuaMemoryLoader");
    lua_getfield(L, -1, "loader");
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);
    lua_pushcfunction(L, &moduleloaders::PreloadLoader);
    lua_rawseti(L, -2, 2);
    lua_getglobal(L, "ResourceLoader");
    lua_getfield(L, -1, "loader");
    lua_rawseti(L, -3, 3);
    lua_pop(L, 1);
    lua_setfield(L, -2, "loaders");
    lua_pop(L, 1);
}

} // namespace qel
