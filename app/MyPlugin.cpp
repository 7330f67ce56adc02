#include "app/MyPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/EngineScriptTreeAccess.h"
#include "app/FileLocations.h"
#include "app/MyPluginPluginDefinition.h"
#include "app/QFSManager.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BusRouter.h"
#include "engine/synth/Part.h"
#include "engine/synth/Synth.h"
#include "foundation/Preferences.h"
#include "foundation/TraceLog.h"
#include "import/ProgramImport.h"
#include "import/ProgramImportPreferences.h"
#include "import/Qel1Volume.h"
#include "plugin/bus/BufferSet.h"
#include "script/ScriptElementTypes.h"
#include "vfs/QelFS1VolumeCreator.h"
#include "vfs/QelFS2VolumeCreator.h"
#include "vfs/VFSHolder.h"

namespace qel
{

namespace
{

void SetDisplayNameParameter(Element& element, const String& text)
{
    if (const auto id = element.GetParameterIdByName("DisplayName"); id != 0)
        element.SetStringParameter(id, text);
}

juce::File SettingsFile(Plugin::PluginFormat format)
{
    const char* name = format == Plugin::PluginFormat::AudioUnitExtension ? "settings_AU.xml" : "settings_SA.xml";
    return juce::File(FileLocationsManager::LibraryPath().ToJuce()).getChildFile(name);
}

// Offers every container file of a folder to the container manager, in listing order.
void MountContainersIn(const juce::File& folder, bool fromResources)
{
    if (! folder.isDirectory())
        return;
    auto files = folder.findChildFiles(juce::File::findFiles, false);
    files.sort();
    for (const auto& file : files)
    {
        const Path path(file.getFullPathName().toRawUTF8());
        if (! QFSManager::IsQFS(path))
            continue;
        TraceStream() << "Plugin: mounting QFS: " << path.GetFileName().CStr() << std::endl;
        (void) QFSManager::GetInstance().MountQFS(path, fromResources);
    }
}

} // namespace

MyPlugin::MyPlugin(PluginFormat format) : DefaultPluginBase(format)
{
    WriteReadme();
    MountVFS(format);
    optionValues = std::make_shared<OptionValues>(SettingsFile(format));
    optionValues->valueChanged.Connect(this, &MyPlugin::OnOptionChanged);

    auto engineRoot = std::make_shared<MyPluginEngine>(String());
    SetEngine(engineRoot);
    if (format == PluginFormat::Standalone)
        FileLocationsManager::modifiedFileSystem();
    engineRoot->SetSyncToHost(false);
    engineRoot->SetAutoPlay(false);

    static const bool registered = [] {
        RegisterScriptElementTypes(ElementFactory::Instance());
        InstallEngineScriptAccess(); // also the synth side of the element API: the plug-in has no main()
        return true;
    }();
    (void) registered;

    if (format == PluginFormat::Standalone)
        AddAudioBusElement(*engineRoot);
    programLoader = std::make_unique<ProgramLoadingWorkerThread>(*this);
    programLoader->done.Connect(this, &MyPlugin::onProgramChanged);
    retryTimer.reset(new RetryTimer(gate.Bind([](MyPlugin& plugin) { plugin.requestLoadScript(); })));
    if (format == PluginFormat::Standalone)
        CreatePushRegistration();

    engineRoot->AddProcessingChild(CreateDefaultSynth());
    engineRoot->ClearModifiedFlag();
    initPluginIOS();
}

MyPlugin::~MyPlugin()
{
    // The host may delete the plug-in on its own thread while the client's message thread runs:
    // wait for a retry or an install in progress there and keep queued ones from arriving.
    gate.Close();
    retryTimer->stopTimer();
    retryTimer.reset();
    // No load may install a program into a dying engine.
    programLoader.reset();
    audioBusElement.reset(); // the element itself goes with the tree
    SetEngine(nullptr);
    // streamingClient goes after this body: the streaming engine may stop only once the tree is gone.
}

MyPlugin::StreamingClient::StreamingClient()
{
    StreamingEngine::AddClient();
}

MyPlugin::StreamingClient::~StreamingClient()
{
    StreamingEngine::RemoveClient();
}

void MyPlugin::WriteReadme() const
{
    const juce::File readme = juce::File(FileLocationsManager::DocumentsPath().ToJuce()).getChildFile("Readme.txt");
    (void) readme.replaceWithText(readmeText, false, false, nullptr);
}

namespace
{
bool myPluginVolumesMounted = false; // message thread
} // namespace

void MyPlugin::ForgetMountedVolumes()
{
    myPluginVolumesMounted = false;
    QFSManager::GetInstance().Reset();
}

void MyPlugin::MountVFS(PluginFormat format)
{
    if (myPluginVolumesMounted)
        return;
    myPluginVolumesMounted = true;

    auto& registry = VFSHolder::GetInstance();
    // Tried in this order; their first bytes never overlap, so older soundbanks open beside new ones.
    registry.RegisterVolumeCreator(std::make_unique<QelFS1VolumeCreator>());
    registry.RegisterVolumeCreator(std::make_unique<QelFS2VolumeCreator>());
    registry.RegisterVolumeCreator(std::make_unique<Qel1VolumeCreator>());
    InstallVolumeProgramLoader();
    ApplyProgramImportPreferences(Preferences::Instance());
    registry.MountNativeRoot();
    (void) format; // the plug-in's resources are its configured root, the standalone's its folder
    registry.MountResources("resource.zip", 0, FileLocationsManager::ResourcePath());
    // The user's favourites come before the containers, so a favourite keeps its name when a
    // container carries the same one.
    const auto& definition = MyPluginPluginDefinition::Instance();
    registry.LoadFavorites(definition.GetManufacturerDomain(), definition.GetProductIdentifier());

    const auto locations = FileLocationsManager::Get();
    MountContainersIn(locations->GetDocumentsFolder(), false);
    MountContainersIn(locations->GetResourceFolder().getChildFile("soundbank"), true);
}

std::shared_ptr<Synth> MyPlugin::CreateDefaultSynth() const
{
    auto synth = std::make_shared<Synth>();
    SetDisplayNameParameter(*synth, "Master");
    for (int i = 1; i <= 2; ++i)
    {
        auto aux = std::make_shared<AuxEffect>(String());
        SetDisplayNameParameter(*aux, String("Aux ") + String(std::to_string(i).c_str()));
        synth->AddAuxEffect(aux);
    }
    synth->AddPart(CreateDefaultPart());
    return synth;
}

std::shared_ptr<Part> MyPlugin::CreateDefaultPart() const
{
    auto part = std::make_shared<Part>(0, 0, true);
    part->SetName("Part");
    SetDisplayNameParameter(*part, "Part");
    part->SetMidiInput(0);
    part->SetStreaming(true);
    for (int i = 0; i < 2; ++i)
    {
        auto send = std::make_shared<BusRouter>(String());
        send->SetDestination(String("../../Aux") + String(std::to_string(i).c_str()));
        part->AddSend(send);
    }
    return part;
}

void MyPlugin::Init(std::uint32_t sampleRate, const ChannelConfig& channelConfig, std::uint32_t maxFrames)
{
    const std::lock_guard scope(GetLock());
    preparedFrames = std::max(preparedFrames, maxFrames);
    DefaultPluginBase::Init(sampleRate, channelConfig, preparedFrames);
    cpuLoadMeter.Prepare(static_cast<double>(sampleRate));
}

void MyPlugin::onSetMaximumFramesPerBuffer(std::uint32_t frames)
{
    if (frames <= preparedFrames)
        return;
    const std::lock_guard scope(GetLock());
    preparedFrames = frames;
    DefaultPluginBase::onSetMaximumFramesPerBuffer(frames);
}

void MyPlugin::memoryWarningReceived()
{
    TraceStream() << "received memory warning: cleaning up" << std::endl;
    juce::ImageCache::releaseUnusedImages();
}

void MyPlugin::setAudioTimestamp(const void*)
{
    const ScopedTrySpinLock scope(GetLock());
}

void MyPlugin::onMidiDispatch(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2, std::int64_t sampleOffset)
{
    if (! receiveCoreMidi.load(std::memory_order_relaxed))
        return;
    ForwardMidi(port, channel, status, data1, data2, sampleOffset);
}

void MyPlugin::dispatchInterAppMidi(std::uint8_t port, std::uint8_t channel, std::uint8_t status,
                                    std::uint8_t data1, std::uint8_t data2, std::int64_t sampleOffset)
{
    ForwardMidi(port, channel, status, data1, data2, sampleOffset);
}

void MyPlugin::ForwardMidi(std::uint8_t port, std::uint8_t channel, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2, std::int64_t sampleOffset)
{
    if (optionValues == nullptr || ! optionValues->ReceivesChannel(channel))
        return;
    DefaultPluginBase::onMidiDispatch(port, 0, status, data1, data2, sampleOffset);
}

void MyPlugin::doProcessInPlace(BufferSet& buffers)
{
    cpuLoadMeter.BeginBlock();
    const std::uint32_t frames = buffers.main.GetNumFrames();
    // Never prepared on the audio thread: a block beyond the announced largest one is skipped.
    if (frames > preparedFrames)
    {
        buffers.skip = true;
        return;
    }
    // The host's tempo and transport reach the engine before this block's events; under the
    // plugin lock, which the base takes again.
    {
        const ScopedTrySpinLock scope(GetLock());
        if (scope.IsLocked() && audioBusElement != nullptr)
            audioBusElement->syncWithHost(frames);
        DefaultPluginBase::doProcessInPlace(buffers);
    }
    cpuLoadMeter.EndBlock(frames);
}

std::unique_ptr<Plugin> MyPluginFactory::CreatePlugin(Plugin::PluginFormat format)
{
    return std::make_unique<MyPlugin>(format);
}

} // namespace qel
