#pragma once

#include <memory>

#include "plugin/framework/PluginFactory.h"

namespace qel
{

/** The standalone's plugin factory: the piano plugin, asked at once to load its program (the
    standalone has no editor yet to do it once it knows the device). Without a soundbank the
    program stays empty. Throws when the environment variable QEL_STANDALONE_FAIL_PLUGIN is set,
    so tests see how the program copes when its plugin cannot be created. Message thread. */
class StandalonePianoFactory final : public PluginFactory
{
public:
    [[nodiscard]] std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) override;
};

} // namespace qel
