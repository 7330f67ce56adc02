#pragma once

#include <cstdint>

#include "foundation/String.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/** One auxiliary output of a plugin as the host configures it. The plugin creates one bus per
    entry, named after it, with its layout and the plugin's maximum block size.

    The connection count follows the host's activations of the output: the plugin interface raises
    it on each connection and lowers it (never below 0) on each disconnection, signalling the first
    connection and the last disconnection. A host hands its list over with the counts at 0.

    Thread safety: a plain value; owned by the plugin's set-up thread.
*/
struct AuxBus
{
    String name;
    ChannelSetType layout = ChannelSetType::Empty;
    std::int32_t connectionCount = 0;
};

} // namespace qel
