/*
 * Keeps one process-wide pointer to the installed definition, and Get falls back to a static
 * neutral object while that pointer is null. The release store in Install pairs with the acquire
 * load in Get, so a reader sees the definition fully built.
 */
#include "plugin/framework/PluginDefinition.h"

#include <atomic>

namespace qel
{

namespace
{

const PluginDefinition neutralDefinition;
std::atomic<const PluginDefinition*> installedDefinition { nullptr };

} // namespace

const PluginDefinition::ChannelConfig* PluginDefinition::GetChannelConfigurations() const
{
    static constexpr ChannelConfig configurations[] { { ChannelSetType::Empty, ChannelSetType::Stereo } };
    return configurations;
}

const PluginDefinition& PluginDefinition::Get() noexcept
{
    const PluginDefinition* installed = installedDefinition.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : neutralDefinition;
}

void PluginDefinition::Install(const PluginDefinition* definition) noexcept
{
    installedDefinition.store(definition, std::memory_order_release);
}

} // namespace qel
