/*
 * Checks what the Plugin base class answers by itself, through a subclass that adds no behaviour
 * apart from an optional early destruction signal. The naming tests install a product definition
 * for their own scope and read back the identifier, preference domain and format name that result.
 * The others cover values before and after Init, counted aux connections, the destruction signal,
 * the live-instance count, the live registry and the plugin factory. Definition, registry and
 * factory are process-wide, so a test that changes one puts it back before it ends, and the
 * default-value and factory tests rely on starting from that neutral state.
 */
#include "plugin/framework/ExportedPluginParameter.h"
#include "plugin/framework/LivePluginRegistry.h"
#include "plugin/framework/Plugin.h"
#include "plugin/framework/PluginFactory.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace qel;
using Format = Plugin::PluginFormat;

/** The interface alone, with every open operation answered trivially. */
class BarePlugin : public Plugin
{
public:
    explicit BarePlugin(PluginFormat format = PluginFormat::Standalone) : Plugin(format) {}
    ~BarePlugin() override
    {
        // An emission from here runs before the base class is destroyed. With the flag off nothing
        // is emitted here, so the single signal that the test counts must come from the
        // destruction of the base. With it on, the base must notice that the signal has already
        // gone out.
        if (emitEarly)
            EmitDestroyedOnce();
    }

    void memoryWarningReceived() override {}
    void setAudioTimestamp(const void*) override {}
    void setNativeAudioEngine(void*) override {}
    void onProcessInPlace(BufferSet&) override {}
    String GetParameterName(std::uint32_t) const override { return {}; }
    String GetParameterText(std::uint32_t) const override { return {}; }
    float GetNormalizedParameter(std::uint32_t) const override { return 0.0f; }
    void SetNormalizedParameter(std::uint32_t, float) override {}
    float GetParameter(std::uint32_t) const override { return 0.0f; }
    void SetParameter(std::uint32_t, float) override {}
    String GetParameterValueToText(std::uint32_t, float) const override { return {}; }
    float GetParameterValueFromText(std::uint32_t, const String&) const override { return 0.0f; }
    float ParameterNormalizedToNatural(std::uint32_t, float) const override { return 0.0f; }
    float ParameterNaturalToNormalized(std::uint32_t, float) const override { return 0.0f; }
    void GetParameterInfo(std::uint32_t, ParamInfo&) const override {}
    int GetParameterType(std::uint32_t) const override { return 5; }
    void onSetParams(const std::vector<char>&, const String&) override {}
    void onGetParams(std::vector<char>&) const override {}

    bool emitEarly = false;
};

// The flag decides whether GetIdentifier ends in a suffix for the format. AcceptsMidi answers the
// opposite of the neutral definition, so a plugin that reports 0 shows that this definition is in
// effect.
class NamedDefinition : public PluginDefinition
{
public:
    explicit NamedDefinition(bool shared) : shared(shared) {}
    const char* GetManufacturerDomain() const override { return "com.kestrova"; }
    const char* GetProductIdentifier() const override { return "zellzezud"; }
    bool UsesSharedSettings() const override { return shared; }
    bool AcceptsMidi() const override { return false; }

private:
    bool shared;
};

/** Installs a definition for one test and restores the neutral one. */
struct ScopedDefinition
{
    // Construct this after the definition, as a named local. Locals are destroyed in reverse
    // order, so the null is installed while the definition is still alive; an unnamed temporary
    // would undo the installation at the end of its own statement.
    explicit ScopedDefinition(const PluginDefinition& definition) { PluginDefinition::Install(&definition); }
    ~ScopedDefinition() { PluginDefinition::Install(nullptr); }
};

TEST(PluginInterface, IdentifiersAndFormatNamesPerFormat)
{
    const NamedDefinition definition(false);
    const ScopedDefinition installed(definition);

    struct Case
    {
        int format;
        const char* identifier;
        const char* name;
    };
    // Values 0 and 1 share the format name "SA" but have different identifiers, so the name alone
    // cannot tell them apart. Values 2 and 12 get the same identifier as 6, yet their format name
    // is empty.
    const Case cases[] {
        { 0, "com.kestrova.zellzezud.OFFLINE", "SA" }, { 1, "com.kestrova.zellzezud.SA", "SA" },
        { 2, "com.kestrova.zellzezud.AAX", "" },       { 3, "com.kestrova.zellzezud.VST", "VST" },
        { 4, "com.kestrova.zellzezud.VST3", "VST3" },  { 5, "com.kestrova.zellzezud.RTAS", "PT" },
        { 6, "com.kestrova.zellzezud.AAX", "AAX" },    { 7, "com.kestrova.zellzezud.AU3_EXT", "AU3" },
        { 8, "com.kestrova.zellzezud.AU", "AU" },      { 9, "com.kestrova.zellzezud.MAS", "MAS" },
        { 12, "com.kestrova.zellzezud.AAX", "" },
    };

    for (const Case& c : cases)
    {
        const BarePlugin plugin(static_cast<Format>(c.format));
        EXPECT_EQ(plugin.GetIdentifier(), c.identifier) << c.format;
        // Preferences are kept under the identifier, so without shared settings, formats with
        // different suffixes have separate domains.
        EXPECT_EQ(plugin.GetPreferences().GetDomain(), c.identifier) << c.format;
        EXPECT_EQ(plugin.GetFormatName(), c.name) << c.format;
        EXPECT_EQ(plugin.GetAcceptsMidi(), 0);
    }
}

TEST(PluginInterface, SharedSettingsUseOneDomainForEveryFormat)
{
    const NamedDefinition definition(true);
    const ScopedDefinition installed(definition);
    // None of the three gets a suffix here, while the previous test expects ".SA", ".AU3_EXT" and
    // ".OFFLINE" for them.
    for (const Format format : { Format::Standalone, Format::AudioUnitExtension, Format::Offline })
        EXPECT_EQ(BarePlugin(format).GetIdentifier(), "com.kestrova.zellzezud");
}

TEST(PluginInterface, DefaultsBeforeAndAfterInit)
{
    BarePlugin plugin;
    EXPECT_EQ(plugin.GetSampleRate(), 0u);
    EXPECT_EQ(plugin.GetMaximumFramesPerBuffer(), 0u);
    EXPECT_EQ(plugin.GetChannelConfig().first, ChannelSetType::Empty);
    EXPECT_EQ(plugin.GetChannelConfig().second, ChannelSetType::Empty);
    // No definition is installed in this test, so this is the neutral answer. It would read 0 if
    // an earlier test had left its definition in place.
    EXPECT_EQ(plugin.GetAcceptsMidi(), 1);
    EXPECT_EQ(plugin.GetNumParameters(), 0u);
    EXPECT_TRUE(plugin.CanQuit());
    EXPECT_EQ(plugin.GetTailLength(), 0u);
    EXPECT_EQ(plugin.CreateMainPluginWindow(), nullptr);
    EXPECT_EQ(plugin.GetMidiOutputEvents(), nullptr);
    EXPECT_FALSE(plugin.GetExportedParamIndex("/Anything", 1).has_value());

    // The pair is input, then output. The two layouts differ, so the answer for bus 0 below can
    // match only one of them.
    plugin.Init(96000, { ChannelSetType::Mono, ChannelSetType::Surround51 }, 256);
    EXPECT_EQ(plugin.GetSampleRate(), 96000u);
    EXPECT_EQ(plugin.GetMaximumFramesPerBuffer(), 256u);
    EXPECT_EQ(plugin.GetBusChannelSetType(0), ChannelSetType::Surround51); // the output, not the input
}

TEST(PluginInterface, AuxBusConnectionsSignalFirstAndLast)
{
    BarePlugin plugin;
    // Two numberings meet in this test. GetBusChannelSetType counts the main bus as 0, so aux
    // entry 1, "B", is bus 2 and answers Quad. The connection calls and their signals use the
    // position in the aux list, where "B" is 1.
    plugin.onSetAuxChannelConfig({ { "A", ChannelSetType::Stereo, 0 }, { "B", ChannelSetType::Quad, 0 } });
    EXPECT_EQ(plugin.GetBusChannelSetType(2), ChannelSetType::Quad);

    std::vector<unsigned> connected, disconnected;
    plugin.AuxBusConnectedSignal.Connect(&connected, [&](unsigned index) { connected.push_back(index); });
    plugin.AuxBusDisconnectedSignal.Connect(&disconnected, [&](unsigned index) { disconnected.push_back(index); });

    // The count for "B" runs 1, 2, 1, 0 and then stays at 0. Only the steps from 0 to 1 and from 1
    // to 0 emit a signal, so each list ends with one entry. The fifth call finds nothing
    // connected: it neither emits again nor takes the count below zero.
    plugin.onAuxBusConnected(1);
    plugin.onAuxBusConnected(1);
    plugin.onAuxBusDisconnected(1);
    plugin.onAuxBusDisconnected(1);
    plugin.onAuxBusDisconnected(1);
    EXPECT_EQ(connected, std::vector<unsigned> { 1 });
    EXPECT_EQ(disconnected, std::vector<unsigned> { 1 });
    EXPECT_EQ(plugin.GetAuxBuses()[1].connectionCount, 0);

    plugin.onSetAuxChannelConfig(plugin.GetAuxBuses()); // its own list: nothing changes
    EXPECT_EQ(plugin.GetAuxBuses().size(), 2u);
}

TEST(PluginInterface, DestroyedIsEmittedExactlyOnce)
{
    for (const bool early : { false, true })
    {
        // Declared outside the inner block because the plugin's destructor writes to it through
        // the connected lambda. It is read only after that block has ended.
        int emitted = 0;
        {
            BarePlugin plugin;
            plugin.emitEarly = early;
            plugin.DestroyedSignal.Connect(&emitted, [&] { ++emitted; });
        }
        EXPECT_EQ(emitted, 1) << early;
    }
}

TEST(PluginInterface, LiveInstancesFollowConstruction)
{
    // The count covers the whole process, so the test compares against a starting value instead of
    // assuming zero.
    const std::size_t before = Plugin::GetNumLiveInstances();
    {
        const BarePlugin first;
        const BarePlugin second(Format::AudioUnitExtension);
        EXPECT_EQ(Plugin::GetNumLiveInstances(), before + 2);
        // Only default plugin bases join the live registry.
        EXPECT_EQ(LivePluginRegistry::Find(const_cast<BarePlugin*>(&first)), nullptr);
    }
    EXPECT_EQ(Plugin::GetNumLiveInstances(), before);
}

TEST(LivePluginRegistry, RegisterTwiceUnregisterOnce)
{
    BarePlugin plugin;
    // A BarePlugin does not register itself, so the test does it by hand. Registration is not
    // counted: after two calls, one Unregister is enough for Find to return null. The entry has to
    // go before the local plugin does.
    LivePluginRegistry::Register(&plugin);
    LivePluginRegistry::Register(&plugin);
    EXPECT_EQ(LivePluginRegistry::Find(&plugin), &plugin);
    LivePluginRegistry::Unregister(&plugin);
    EXPECT_EQ(LivePluginRegistry::Find(&plugin), nullptr);
    // Removing a plugin that is no longer registered is allowed and changes nothing.
    LivePluginRegistry::Unregister(&plugin);
    EXPECT_EQ(LivePluginRegistry::Find(nullptr), nullptr);
}

TEST(PluginFactory, InstalledFactoryCreatesPluginsForItsFormat)
{
    struct Factory : PluginFactory
    {
        std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) override
        {
            return std::make_unique<BarePlugin>(format);
        }
    } factory;

    // Holds only while no other test in the process leaves a factory installed.
    EXPECT_EQ(GetPluginFactory(), nullptr);
    PluginFactory::Install(&factory);
    const std::unique_ptr<Plugin> plugin = GetPluginFactory()->CreatePlugin(Format::AudioUnitExtension);
    EXPECT_EQ(plugin->GetFormat(), Format::AudioUnitExtension);
    // The factory is a local object, so its address must be withdrawn before the test returns. The
    // checks above are EXPECTs, which carry on after a failure, so this line is still reached when
    // one of them fails.
    PluginFactory::Install(nullptr);
}

} // namespace
