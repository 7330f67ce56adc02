#include "DefaultStandalonePlugin.h"

#include <cstdlib>
#include <stdexcept>

#include "engine/element/Engine.h"

namespace qel
{

DefaultStandalonePlugin::DefaultStandalonePlugin(PluginFormat format) : DefaultPluginBase(format)
{
    SetEngine(std::make_shared<Engine>("Engine"));
}

std::unique_ptr<Plugin> DefaultStandalonePluginFactory::CreatePlugin(Plugin::PluginFormat format)
{
    // Lets tests see how the program copes when its plugin cannot be created.
    if (std::getenv("QEL_STANDALONE_FAIL_PLUGIN") != nullptr)
        throw std::runtime_error("plugin creation failed on request");

    return std::make_unique<DefaultStandalonePlugin>(format);
}

} // namespace qel
