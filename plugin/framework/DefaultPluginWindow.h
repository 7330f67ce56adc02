#pragma once

#include "foundation/Trackable.h"
#include "plugin/framework/MainPluginWindowBase.h"

namespace qel
{

class DefaultPluginBase;
class EngineProxy;

/** The base of the product's editors: a plugin window that keeps the plugin's engine proxy for the
    views it builds, and a trackable receiver so its slots disconnect when it goes.

    Thread safety: message thread only.
*/
class DefaultPluginWindow : public MainPluginWindowBase, public Trackable
{
public:
    /** The plugin must be a default plugin base; it is not owned. */
    DefaultPluginWindow(DefaultPluginBase* plugin, bool tooltip);
    ~DefaultPluginWindow() override;

    [[nodiscard]] EngineProxy* GetEngineProxy() const noexcept { return engineProxy; }

private:
    EngineProxy* engineProxy;
};

} // namespace qel
