#pragma once

#include <vector>

#include "scriptui/ScriptUIApi.h"

namespace qel::ScriptUI
{

/** Every widget kind's Lua registration, for the app's script UI:
    LuaScriptUI binding(AllWidgetKinds()). */
[[nodiscard]] std::vector<WidgetKindRegistration> AllWidgetKinds();

} // namespace qel::ScriptUI
