#include "script/ScriptCommandHooks.h"

namespace qel
{

ScriptCommandHooks& ScriptCommandHooks::Get()
{
    static ScriptCommandHooks hooks;
    return hooks;
}

} // namespace qel
