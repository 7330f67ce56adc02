#include "app/MyPlugin.h"

#include <atomic>

namespace qel
{
namespace
{

std::atomic<MyPlugin::EditorCreator> editorCreator { nullptr };

} // namespace

void MyPlugin::SetEditorCreator(EditorCreator creator) noexcept
{
    editorCreator.store(creator);
}

MainPluginWindowBase* MyPlugin::CreateMainPluginWindow()
{
    const EditorCreator creator = editorCreator.load();
    return creator != nullptr ? creator(*this) : nullptr;
}

} // namespace qel
