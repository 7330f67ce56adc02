#include <cstddef>
#include <mutex>

#include "script/ModuleLoaders.h"
#include "script/ScriptModuleText.h"
#include "script/ScriptProcessor.h"

namespace qel
{

void RegisterBuiltInScriptModules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kScriptModuleCount; ++i)
            RegisterMemoryModule(kScriptModuleTexts[i].name, kScriptModuleTexts[i].text, kScriptModuleTexts[i].length);
    });
}

} // namespace qel
