#include <cstddef>
#include <mutex>

#include "script/ModuleLoaders.h"
#include "script/ScriptProcessor.h"

namespace qel
{

struct ScriptModuleText
{
    const char* name;
    const char* text;
    std::size_t length;
};

extern const ScriptModuleText kScriptModuleTexts[];
extern const std::size_t kScriptModuleCount;

void RegisterBuiltInScriptModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kScriptModuleCount; ++i)
            RegisterMemoryModule(kScriptModuleTexts[i].name, kScriptModuleTexts[i].text, kScriptModuleTexts[i].length);
    });
}

} // namespace qel
