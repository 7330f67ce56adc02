#include "ExtensionStartup.h"

#include <cstdlib>
#include <mutex>

#include "app/FileLocations.h"
#include "app/MyPlugin.h"
#include "app/ui/MyPluginUI.h"
#include "app/ui/UiVariant.h"
#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/events/EventElementTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sequencers/SequencerElementTypes.h"
#include "engine/synth/SynthElementTypes.h"
#include "engine/units/UnitElementTypes.h"
#include "extension/PianoPluginDefinition.h"
#include "script/ScriptElementTypes.h"

namespace qel
{

namespace
{

/** A client shuts the toolkit down when its last instance goes, which deletes the toolkit's
    shut-down objects, the volume registry with the mounted soundbanks among them, while the
    library stays loaded for the next instance (a VST3 host keeps the module). What the piano
    remembers of its mounts goes with them, so the next instance mounts its volumes again instead
    of finding none. Message thread. */
class VolumeRegistryWatch final : private juce::DeletedAtShutdown
{
public:
    static void Ensure()
    {
        if (current == nullptr)
            current = new VolumeRegistryWatch();
    }

    ~VolumeRegistryWatch() override
    {
        current = nullptr;
        MyPlugin::ForgetMountedVolumes();
    }

private:
    VolumeRegistryWatch() = default;

    static inline VolumeRegistryWatch* current = nullptr;
};

/** The piano plugin for the extension format, asked at once to load its program. */
class ExtensionPluginFactory final : public PluginFactory
{
public:
    [[nodiscard]] std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) override
    {
        VolumeRegistryWatch::Ensure();
        auto plugin = std::make_unique<MyPlugin>(format);
        plugin->setDeviceInfos(ScriptProcessor::GlobalDeviceInfo {});
        plugin->requestLoadScript();
        return plugin;
    }
};

} // namespace

juce::File ExtensionStartup::ResourceFolderFor(const juce::File& libraryFile)
{
    const juce::File folder = libraryFile.getParentDirectory();
    if (folder.getFileName().endsWith("-linux") && folder.getParentDirectory().getFileName() == "Contents")
        return folder.getParentDirectory().getChildFile("Resources");
    return folder;
}

void ExtensionStartup::Ensure()
{
    static std::once_flag once;
    std::call_once(once, []
    {
        RegisterBuiltInElementTypes({ &RegisterElementModelTypes, &RegisterSynthElementTypes, &RegisterSynthOscillatorTypes,
                                      &RegisterSampleOscillatorTypes, &RegisterModulationElementTypes, &RegisterEventElementTypes,
                                      &RegisterSequencerElementTypes, &RegisterUnitElementTypes, &RegisterScriptElementTypes, &RegisterDelayReverbElementTypes,
                                      &RegisterDriveElementTypes, &RegisterModulationEffectTypes, &RegisterDynamicsElementTypes, &RegisterFilterElementTypes });
        InstallSampleReaderHooks();
        InstallModulationSources();

        // The views take the extension's form, and the plugin's main window is the piano's editor.
        UiVariant::Set(UiVariant::Form::extension);
        MyPluginUI::InstallAsEditor();

        static const PianoPluginDefinition definition;
        PluginDefinition::Install(&definition);
        static ExtensionPluginFactory factory;
        PluginFactory::Install(&factory);

        juce::File resources;
        if (const juce::String configured = juce::String::fromUTF8(std::getenv("KESTROVA_ZELL_RESOURCES"));
            juce::File::isAbsolutePath(configured))
            resources = juce::File(configured);
        else
            resources = ResourceFolderFor(juce::File::getSpecialLocation(juce::File::currentExecutableFile));
        FileLocationsManager::Install(XdgFileLocations::CreateDefault(true, resources));
    });
}

} // namespace qel
