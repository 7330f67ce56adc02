#pragma once

#include <cstddef>

namespace qel
{

/** One built-in script module as the program carries it (the table is generated at build time
    from script/modules). */
struct ScriptModuleText
{
    const char* name;
    const char* text;
    std::size_t length;
};

extern const ScriptModuleText kScriptModuleTexts[];
extern const std::size_t kScriptModuleCount;

} // namespace qel
