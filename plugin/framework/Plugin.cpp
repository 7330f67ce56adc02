/*
 * Implements what plugins share whatever their engine: identity and settings domain, the
 * configuration a host hands over, auxiliary bus connection counts, and the binding of parameter
 * slots to engine parameters. SetAutomationSlot and ReleaseAutomationSlotByIndex keep
 * automationConnections and the slots' own bound paths in step. Derived classes supply the engine
 * side, ResolvesToParameter among it, and may announce destruction early through
 * EmitDestroyedOnce.
 */
#include "plugin/framework/Plugin.h"

#include "plugin/framework/ExportedPluginParameter.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace qel
{

namespace
{

/** Every constructed plugin, in construction order; only used to recognise the first one.
    Plugins are created and destroyed on the message thread, so the list takes no lock. */
std::vector<Plugin*>& LiveInstances()
{
    static std::vector<Plugin*> instances;
    return instances;
}

const char* IdentifierForm(Plugin::PluginFormat format)
{
    switch (format)
    {
        case Plugin::PluginFormat::Offline: return "%1.%2.OFFLINE";
        case Plugin::PluginFormat::Standalone: return "%1.%2.SA";
        case Plugin::PluginFormat::VST: return "%1.%2.VST";
        case Plugin::PluginFormat::VST3: return "%1.%2.VST3";
        case Plugin::PluginFormat::RTAS: return "%1.%2.RTAS";
        case Plugin::PluginFormat::AudioUnitExtension: return "%1.%2.AU3_EXT";
        case Plugin::PluginFormat::AudioUnit: return "%1.%2.AU";
        case Plugin::PluginFormat::MAS: return "%1.%2.MAS";
        // Unnamed and values outside the enum share the AAX form here, whereas GetFormatName gives
        // them an empty name.
        case Plugin::PluginFormat::Unnamed:
        case Plugin::PluginFormat::AAX:
        default: return "%1.%2.AAX";
    }
}

String MakeIdentifier(Plugin::PluginFormat format)
{
    const PluginDefinition& definition = Plugin::GetPluginDefinition();
    // With domain "a.b" and product "c", a VST3 plugin gets "a.b.c.VST3"; with shared settings
    // every format gets "a.b.c" and so the same store.
    const String form = definition.UsesSharedSettings() ? String("%1.%2") : String(IdentifierForm(format));
    return form.Arg(definition.GetManufacturerDomain()).Arg(definition.GetProductIdentifier());
}

} // namespace

// The preferences store is built from identifier, which works because identifier is declared
// before preferences; members initialise in declaration order, not in the order listed here.
Plugin::Plugin(PluginFormat pluginFormat)
    : format(pluginFormat), acceptsMidi(GetPluginDefinition().AcceptsMidi() ? 1 : 0),
      identifier(MakeIdentifier(pluginFormat)), preferences(std::make_unique<Preferences>(identifier))
{
    std::vector<Plugin*>& instances = LiveInstances();
    // Values from 2 up are all formats except Offline and Standalone. getInstance creates the
    // message manager when none exists, so this runs before the plugin joins the list.
    if (static_cast<std::int32_t>(format) >= 2 && instances.empty())
    {
        // Hosts of these formats may not have started the toolkit themselves.
        JUCE_AUTORELEASEPOOL
        {
            juce::MessageManager::getInstance();
        }
    }
    instances.push_back(this);
}

Plugin::~Plugin()
{
    // Derived parts are already destroyed here, so listeners reached from this call can use only
    // the base. A derived destructor that needs them to see more emits first, and this call then
    // does nothing.
    EmitDestroyedOnce();

    std::vector<Plugin*>& instances = LiveInstances();
    instances.erase(std::remove(instances.begin(), instances.end(), this), instances.end());
}

void Plugin::EmitDestroyedOnce()
{
    if (destroyedSignalSent)
        return;

    // Set before emitting, so a listener that leads back here cannot cause a second emission.
    destroyedSignalSent = true;
    DestroyedSignal.Emit();
}

std::size_t Plugin::GetNumLiveInstances() noexcept
{
    return LiveInstances().size();
}

void Plugin::Init(std::uint32_t rate, const ChannelConfig& config, std::uint32_t maxFrames)
{
    sampleRate = rate;
    channelConfig = config;
    maxFramesPerBuffer = maxFrames;
}

void Plugin::onSetAuxChannelConfig(const std::vector<AuxBus>& buses)
{
    if (&buses != &auxBuses)
        auxBuses = buses;
}

void Plugin::onAuxBusConnected(std::uint32_t index)
{
    AuxBus& bus = auxBuses[index];
    // The count is tested before it is raised: 0 to 1 emits, 1 to 2 stays silent.
    if (bus.connectionCount++ == 0)
        AuxBusConnectedSignal.Emit(index);
}

void Plugin::onAuxBusDisconnected(std::uint32_t index)
{
    AuxBus& bus = auxBuses[index];
    // A surplus disconnect is dropped; a count of -1 would keep the next connection from being
    // seen as the first.
    if (bus.connectionCount <= 0)
        return;

    if (--bus.connectionCount == 0)
        AuxBusDisconnectedSignal.Emit(index);
}

void Plugin::onMidiDispatch(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::int64_t)
{
}

void Plugin::onEventDispatch(const RenderEvent&)
{
}

void Plugin::onSetMusicalContext(const MusicalContext&)
{
}

void Plugin::onSetOfflineRendering(bool)
{
}

String Plugin::GetFormatName() const
{
    switch (format)
    {
        case PluginFormat::Offline:
        case PluginFormat::Standalone: return "SA";
        case PluginFormat::VST: return "VST";
        case PluginFormat::VST3: return "VST3";
        case PluginFormat::RTAS: return "PT";
        case PluginFormat::AAX: return "AAX";
        case PluginFormat::AudioUnitExtension: return "AU3";
        case PluginFormat::AudioUnit: return "AU";
        case PluginFormat::MAS: return "MAS";
        case PluginFormat::Unnamed:
        default: return {};
    }
}

ChannelSetType Plugin::GetBusChannelSetType(std::uint32_t bus) const
{
    return bus == 0 ? channelConfig.second : auxBuses[bus - 1].layout;
}

std::optional<std::uint32_t> Plugin::GetExportedParamIndex(const String& elementPath, std::uint32_t parameterId) const
{
    for (std::size_t i = 0; i < exportedParameters.size(); ++i)
    {
        const ExportedPluginParameter& slot = *exportedParameters[i];
        if (slot.GetBoundPath().elementPath == elementPath && slot.GetParameterId() == parameterId)
            return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

void Plugin::ReleaseAutomationSlotByIndex(std::uint32_t index)
{
    ExportedPluginParameter& slot = *exportedParameters[index];

    // A path loaded twice keeps its connection with the first slot; releasing the second one
    // must not drop the first one's entry.
    const auto connection = automationConnections.find(slot.GetBoundPath());
    // The entry must go before the slot is unbound, because unbinding clears the path that serves
    // as its key.
    if (connection != automationConnections.end() && connection->second == index)
        automationConnections.erase(connection);

    if (slot.IsBound())
        slot.UnBindParameter();
}

void Plugin::SetAutomationSlot(std::uint32_t index, const ParameterPath& path)
{
    // Both checks come before the release, so a refused path leaves the slot's present binding
    // intact. A path already connected to this same slot is refused too.
    if (automationConnections.contains(path) || ! ResolvesToParameter(path))
        return;

    ReleaseAutomationSlotByIndex(index);
    // If slot 3 held A and receives B, the release has removed A's entry, B now maps to 3, and the
    // slot is bound last. The empty display name makes the slot show the parameter's own label.
    automationConnections[path] = index;
    exportedParameters[index]->BindParameter(path, String());
}

bool Plugin::ResolvesToParameter(const ParameterPath&) const
{
    // With this answer SetAutomationSlot never binds anything, so a plugin with an engine has to
    // override it.
    return false;
}

} // namespace qel
