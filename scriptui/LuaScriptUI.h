#pragma once

#include <memory>
#include <vector>

#include "script/ScriptWidgetManager.h"
#include "scriptui/ScriptUIApi.h"

namespace qel::ScriptUI
{

/** The script UI a script processor binds into every new Lua state: a WidgetManager with the
    whole widget API registered (RegisterScriptUIAPI). The widget kinds come as registration
    groups, so each kind keeps its Lua registration in its own files.

    Thread safety: Bind runs on the thread that builds the Lua state. */
class LuaScriptUI final : public ScriptUIBinding
{
public:
    explicit LuaScriptUI(std::vector<WidgetKindRegistration> kindGroups = {}) : kinds(std::move(kindGroups)) {}

    void AddKinds(WidgetKindRegistration group) { kinds.push_back(group); }

    std::unique_ptr<ScriptWidgetManager> Bind(ScriptProcessor& processor, LuaManager& manager) override;

private:
    std::vector<WidgetKindRegistration> kinds;
};

} // namespace qel::ScriptUI
