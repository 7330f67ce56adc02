#include "script/ElementScriptClasses.h"

namespace qel
{

namespace elementscriptclasses
{
ScriptElementHooks& Installed() noexcept
{
    static ScriptElementHooks hooks;
    return hooks;
}
} // namespace elementscriptclasses

void SetScriptElementHooks(const ScriptElementHooks& hooks)
{
    elementscriptclasses::Installed() = hooks;
}

const ScriptElementHooks& GetScriptElementHooks() noexcept
{
    return elementscriptclasses::Installed();
}

} // namespace qel
