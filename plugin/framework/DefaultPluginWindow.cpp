/*
 * Fetches the engine proxy once, at construction, and keeps the plain pointer; a null owner leaves
 * it null.
 */
#include "plugin/framework/DefaultPluginWindow.h"

#include "plugin/framework/DefaultPluginBase.h"

namespace qel
{

DefaultPluginWindow::DefaultPluginWindow(DefaultPluginBase* owner, bool tooltip)
    : MainPluginWindowBase(owner, tooltip), engineProxy(owner != nullptr ? owner->GetEngineProxy() : nullptr)
{
}

DefaultPluginWindow::~DefaultPluginWindow() = default;

} // namespace qel
