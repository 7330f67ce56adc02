/*
 * Creates the piano plugin and has it start loading its script before handing it over to the
 * caller.
 */
#include "StandalonePianoFactory.h"

#include <cstdlib>
#include <stdexcept>

#include "app/MyPlugin.h"

namespace qel
{

std::unique_ptr<Plugin> StandalonePianoFactory::CreatePlugin(Plugin::PluginFormat format)
{
    if (std::getenv("QEL_STANDALONE_FAIL_PLUGIN") != nullptr)
        throw std::runtime_error("plugin creation failed on request");

    auto plugin = std::make_unique<MyPlugin>(format);
    // The device description goes in before the load is requested, so the script load can rely on
    // it.
    plugin->setDeviceInfos(ScriptProcessor::GlobalDeviceInfo {});
    plugin->requestLoadScript();
    return plugin;
}

} // namespace qel
