/*
 * Keeps two process-wide atomic pointers, null until installed, through which every plugin
 * instance reaches its editor creator and script UI binding.
 */
#include "app/MyPlugin.h"

#include <atomic>

namespace qel
{
namespace
{

std::atomic<MyPlugin::EditorCreator> editorCreator { nullptr };
std::atomic<ScriptUIBinding*> scriptUIBinding { nullptr };

} // namespace

void MyPlugin::SetEditorCreator(EditorCreator creator) noexcept
{
    editorCreator.store(creator);
}

void MyPlugin::SetScriptUIBinding(ScriptUIBinding* binding) noexcept
{
    scriptUIBinding.store(binding);
}

ScriptUIBinding* MyPlugin::GetScriptUIBinding() noexcept
{
    return scriptUIBinding.load();
}

MainPluginWindowBase* MyPlugin::CreateMainPluginWindow()
{
    // Read once, so the pointer tested is the one called even if SetEditorCreator runs in between.
    const EditorCreator creator = editorCreator.load();
    return creator != nullptr ? creator(*this) : nullptr;
}

} // namespace qel
