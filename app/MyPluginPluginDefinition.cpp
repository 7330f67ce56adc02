#include "app/MyPluginPluginDefinition.h"

namespace qel
{

const PluginDefinition::ChannelConfig* MyPluginPluginDefinition::GetChannelConfigurations() const
{
    static constexpr ChannelConfig configurations[] { { ChannelSetType::Empty, ChannelSetType::Stereo } };
    return configurations;
}

const MyPluginPluginDefinition& MyPluginPluginDefinition::Instance() noexcept
{
    static const MyPluginPluginDefinition definition;
    return definition;
}

void MyPluginPluginDefinition::Install() noexcept
{
    PluginDefinition::Install(&Instance());
}

} // namespace qel
