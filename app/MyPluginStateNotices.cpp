// What tells the host that its saved state is out of date: the script module's parameters (the
// widgets) and the settings, changed here rather than by a state being restored.

#include "app/MyPlugin.h"

#include "engine/element/ElementSignals.h"
#include "foundation/AsyncSignalChannel.h"

namespace qel
{

void MyPlugin::WatchStateChanges(Element* module)
{
    if (module == nullptr)
        return;
    // The previous module's signals went with it; connecting this one's again adds nothing.
    module->GetSignals().parameterChangedAsync.Connect(this, &MyPlugin::OnModuleParameterChanged);
}

void MyPlugin::OnModuleParameterChanged(const Element&, unsigned int)
{
    if (quietStateLoads == 0)
        StateChangedSignal.Emit();
}

void MyPlugin::OnOptionChanged(OptionValues::OptionValuesId, juce::var)
{
    if (quietStateLoads == 0)
        StateChangedSignal.Emit();
}

void MyPlugin::QuietStateLoad(const std::function<void()>& load)
{
    ++quietStateLoads;
    try
    {
        load();
        // The load's parameter notices wait on the message thread's channel: they arrive now,
        // while they are still known to be the load's.
        AsyncSignalChannel::DeliverPending();
    }
    catch (...)
    {
        --quietStateLoads;
        throw;
    }
    --quietStateLoads;
}

} // namespace qel
