#pragma once

#include <memory>

#include "plugin/framework/DefaultPluginBase.h"
#include "plugin/framework/PluginFactory.h"

namespace qel
{

/** The plugin the program runs until the piano takes its place: the default plugin base over an
    engine with no program. It makes no sound; it loads and saves sessions like any plugin.

    Thread safety: as DefaultPluginBase.
*/
class DefaultStandalonePlugin final : public DefaultPluginBase
{
public:
    explicit DefaultStandalonePlugin(PluginFormat format);

    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void*) override {}
};

/** Creates a DefaultStandalonePlugin for every format; throws when the environment variable
    QEL_STANDALONE_FAIL_PLUGIN is set. */
class DefaultStandalonePluginFactory final : public PluginFactory
{
public:
    [[nodiscard]] std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) override;
};

} // namespace qel
