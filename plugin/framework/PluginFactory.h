#pragma once

#include <memory>

#include "plugin/framework/Plugin.h"

namespace qel
{

/** Where a host gets its plugin: the product installs its factory at start-up, and each host
    asks it for a plugin of its wrapper format (the standalone passes Standalone, the app
    extension AudioUnitExtension).

    Thread safety: Install at start-up; CreatePlugin on the message thread.
*/
class PluginFactory
{
public:
    virtual ~PluginFactory() = default;

    /** A new plugin for the format, owned by the caller. May throw; a host catches it. */
    [[nodiscard]] virtual std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) = 0;

    /** Installs the product's factory (not owned); nullptr removes it. Start-up only. */
    static void Install(PluginFactory* factory) noexcept;
};

/** The installed factory, or nullptr before the product installed one. Any thread. */
[[nodiscard]] PluginFactory* GetPluginFactory() noexcept;

} // namespace qel
