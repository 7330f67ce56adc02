#include "script/ScriptCommandHooks.h"

#include "script/ElementApi.h"
#include "script/ScriptProcessor.h"

namespace qel
{

ScriptCommandHooks& ScriptCommandHooks::Get()
{
    // What the script host can answer itself is filled in here; the layers above add the rest.
    static ScriptCommandHooks hooks = [] {
        ScriptCommandHooks made;
        made.toElement = [](lua_State* L, int index) { return ToElement(L, index); };
        made.resolveScriptRelativePath = [](ScriptProcessor& processor, const Path& path) {
            return processor.ResolveScriptRelativePath(path, ScriptProcessor::FileAccess::Read);
        };
        made.saveState = [](ScriptProcessor& processor, tinyxml2::XMLElement& root) { processor.SaveState(root); };
        made.setPendingState = [](ScriptProcessor& processor, std::unique_ptr<tinyxml2::XMLDocument> document) {
            processor.SetPendingState(std::move(document));
        };
        return made;
    }();
    return hooks;
}

} // namespace qel
