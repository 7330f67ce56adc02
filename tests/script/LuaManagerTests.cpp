#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/LuaManager.h"
#include "script/ScriptProcessor.h"
#include "ScriptTestTree.h"

namespace
{

// Runs a chunk; returns "" on success, else the error text.
std::string RunChunk(qel::LuaManager& manager, const std::string& text)
{
    try
    {
        manager.DoString(qel::String(text));
        return "";
    }
    catch (const qel::lua::Error& error)
    {
        std::string message = error.what();
        lua_settop(manager.GetState(), 0);
        return message;
    }
}

double Number(qel::LuaManager& manager, const std::string& expression)
{
    EXPECT_EQ(RunChunk(manager, "__result = " + expression), "") << expression;
    lua_getglobal(manager.GetState(), "__result");
    const double value = lua_tonumber(manager.GetState(), -1);
    lua_pop(manager.GetState(), 1);
    return value;
}

// Every test of this program logs into its own folder.
const bool kLogFolderSet = [] {
    qel::ScriptLog::SetFolder(qel::test::ScriptLogTestFolder());
    return true;
}();

TEST(LuaManager, BitLibraryKeepsFiftyThreeBits)
{
    qel::LuaManager manager(nullptr);
    const double all = 9007199254740991.0; // 2^53 - 1
    struct Case
    {
        const char* expression;
        double expected;
    };
    for (const Case c : { Case { "bit.band(255)", 255 }, Case { "bit.bnot(0)", all }, Case { "bit.lshift(1, 64)", 1 },
                          Case { "bit.rshift(-1, 1)", 4503599627370495.0 }, Case { "bit.arshift(-2, 1)", all },
                          Case { "bit.bits", 53 }, Case { "bit.bor(1, 2, 4)", 7 }, Case { "bit.bxor(7, 2)", 5 },
                          Case { "bit.band(12, 10, 8)", 8 }, Case { "bit.cast(3.9)", 3 } })
        EXPECT_EQ(Number(manager, c.expression), c.expected) << c.expression;
}

TEST(LuaManager, ChunkErrorsCarryOnePosition)
{
    qel::LuaManager manager(nullptr);
    EXPECT_EQ(RunChunk(manager, "error('boom', 0)"), "[string \"error('boom', 0)\"]:1 boom");
    EXPECT_EQ(RunChunk(manager, "error('a:12 b', 0)"), "a:12 b");
    // A runtime error of the VM already carries Lua's own position.
    EXPECT_EQ(RunChunk(manager, "local t = nil; t.x = 1"), "[string \"local t = nil; t.x = 1\"]:1: attempt to index local 't' (a nil value)");
}

TEST(LuaManager, CallsThroughTheBindingReportBindingTexts)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    struct Case
    {
        const char* script;
        const char* expectedStart;
    };
    for (const Case c : {
             Case { "__LuaManager:setTime('x')", "No matching overload found, candidates:\nsetTime(LuaManager, number)" },
             Case { "__LuaManager:getTempo()", "std::runtime_error: 'cannot access RenderContext outside of the audio thread'" },
             Case { "__LuaManager:postEvent({ type = 0 }, 0)", "std::runtime_error: 'doesn't understand event'" },
             Case { "__LuaManager:postEvent({ type = 144, note = 1 }, 0)", "std::exception: 'unable to make cast'" },
             Case { "__LuaManager = nil; postMidiEvent({ status = 144 })", "std::runtime_error: 'Cannot post MIDI event'" },
         })
    {
        const std::string error = RunChunk(manager, c.script);
        EXPECT_NE(error.find(c.expectedStart), std::string::npos) << c.script << "\n" << error;
    }
}

TEST(LuaManager, OutOfMemoryIsACleanScriptErrorAndIsLogged)
{
    const auto folder = std::filesystem::temp_directory_path() / ("qel_script_log_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    qel::ScriptLog::SetFolder(folder.string());

    qel::ScriptProcessor processor;
    ASSERT_FALSE(processor.SetScript("local s = string.rep('x', 2 * 1024 * 1024)"));
    EXPECT_TRUE(processor.HasError());
    EXPECT_NE(std::string(processor.GetErrorMessage()).find("not enough memory"), std::string::npos)
        << processor.GetErrorMessage();
    EXPECT_NE(processor.GetLogger().Collect().find("out of memory"), std::string::npos);

    qel::ScriptLog::Flush();
    std::ifstream file(folder / "ScriptProcessor.log");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find(": out of memory\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(": not enough memory\n"), std::string::npos) << text.str();
    qel::ScriptLog::SetFolder(qel::test::ScriptLogTestFolder());
    std::filesystem::remove_all(folder);
}

TEST(LuaManager, LogLinesHaveTheDateShape)
{
    const std::string line = qel::ScriptLog::FormatLine(0, "text");
    // "1 Jan 1970 0:00:00: text" in UTC; the local zone may move the day and hour.
    EXPECT_NE(line.find(" 19"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 6), ": text");
}

TEST(LuaManager, FrameworkModulesWork)
{
    qel::RegisterBuiltInScriptModules();
    qel::LuaManager manager(nullptr);
    ASSERT_EQ(RunChunk(manager, "require 'qel.init'"), "");
    struct Case
    {
        const char* name;
        const char* script;
    };
    for (const Case c : {
             Case { "json round trip", R"(local json = require 'qel.json'
                 local t = json.decode(json.encode({ a = 1, b = { 1, 2, "x\n" }, c = true }))
                 assert(t.a == 1 and t.b[3] == "x\n" and t.c == true and #t.b == 3))" },
             Case { "json rejects garbage", "assert(not pcall(require('qel.json').decode, '{\"a\":'))" },
             Case { "random cycle", R"(local RandomCycle = require 'RandomCycle'
                 local r = RandomCycle(3)
                 assert(r:gen() == 1)
                 local a, b = r:gen(), r:gen()
                 assert(a ~= b and a ~= 1 and b ~= 1)
                 -- Later cycles hold every value but the one drawn last.
                 for i = 1, 20 do local last = r.last; local seen = {}
                     for j = 1, 2 do local v = r:gen(); assert(not seen[v]); seen[v] = true; if j == 1 then assert(v ~= last) end end
                 end)" },
             Case { "findLayer without program", "assert(findLayer('x') == nil)" },
             Case { "pairs of a number", "assert(select('#', pairs(3)) == 0)" },
             Case { "strict is not active", "undeclaredGlobal = 1" },
             Case { "event module defines nothing", "require 'qel.event'" },
         })
        EXPECT_EQ(RunChunk(manager, c.script), "") << c.name;
}

} // namespace
