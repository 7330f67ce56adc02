// Program loading: the first load once the device is known, then the pending state or the
// default preset applied to the script module.

#include "app/MyPlugin.h"

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include <mutex>

#include "app/FileLocations.h"
#include "app/QFSManager.h"
#include "app/ScriptModuleXml.h"
#include "engine/element/ElementProperty.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "foundation/TraceLog.h"
#include "script/ScriptProcessor.h"

namespace qel
{

void MyPlugin::setDeviceInfos(const ScriptProcessor::GlobalDeviceInfo& info)
{
    deviceInfo = info;
    deviceInfoSet = true;
    deviceInfo.cpuType = juce::SystemStats::getCpuModel().toRawUTF8();
    deviceInfo.platformName = juce::SystemStats::getDeviceDescription().toRawUTF8();
}

void MyPlugin::requestLoadScript()
{
    generatePendingState();
    retryTimer->stopTimer();
    if (programLoader->isThreadRunning() || programLoader->IsInstallPending())
    {
        retryTimer->startTimer(200);
        return;
    }
    Engine* root = GetEngine();
    auto* part = root != nullptr ? dynamic_cast<Part*>(root->FindElement(partPath)) : nullptr;
    if (part == nullptr || ! deviceInfoSet)
        return;
    // Lua states built from now on (the program's script included) see these facts as System.
    ScriptProcessor::SetGlobalDeviceInfo(deviceInfo);
    if (part->GetProgram() != nullptr)
        onProgramChanged(true);
    else
        loadProgram();
}

void MyPlugin::loadProgram()
{
    const QFSInfo* soundbank = QFSManager::GetInstance().FindSoundbank(soundbankName);
    if (soundbank == nullptr)
        return;
    std::vector<Path> entries;
    Path(String("$") + soundbank->path.GetFileName() + String("/Presets/")).GetChildren(entries);
    for (const auto& entry : entries)
    {
        const juce::String extension = entry.GetExtension().ToJuce().toUpperCase();
        if (extension != ".TXP" && extension != ".QELP")
            continue;
        if (programLoader->loadprogram(partPath, entry))
            TraceStream() << "Browser Loading >> " << entry.GetString().CStr() << std::endl;
        return;
    }
}

void MyPlugin::RememberInstalledScript()
{
    Engine* root = GetEngine();
    auto* part = root != nullptr ? dynamic_cast<Part*>(root->FindElement(partPath)) : nullptr;
    const Element* program = part != nullptr ? part->GetProgram() : nullptr;
    if (program == installedProgram)
        return;
    // A new program: its own script is the one presets and host state must keep.
    installedProgram = program;
    auto* script = dynamic_cast<ScriptProcessor*>(FindScriptModule());
    installedScript = script != nullptr ? script->GetScript() : String();
    installedScriptXml.reset();
    if (script != nullptr)
    {
        // Kept as the processor stores it, so a swapped-in copy loads exactly like its own.
        auto document = std::make_shared<tinyxml2::XMLDocument>();
        ElementSaveContext context;
        script->SaveToXml(*document, context);
        const tinyxml2::XMLElement* module = document->FirstChildElement();
        if (module != nullptr && ScriptModuleXml::FindScript(*module) != nullptr)
            installedScriptXml = std::move(document);
    }

    // The part's volume route reads controller 7, whose MIDI default is 0: the new program starts
    // at full volume until the player's controller says otherwise. Queued under the plugin lock,
    // so no block runs meanwhile.
    if (program != nullptr)
    {
        const std::lock_guard scope(GetLock());
        DefaultPluginBase::onMidiDispatch(0, 0, 0xB0, 7, 127, 0);
    }
}

void MyPlugin::onProgramChanged(bool success)
{
    if (success)
    {
        RememberInstalledScript();
        if (Element* module = FindScriptModule())
        {
            WatchStateChanges(module);
            // The host's state or the default preset: what the host has, nothing to save again.
            QuietStateLoad([&] {
                if (! pendingState.empty())
                {
                    // The host's state waited for the program: it is applied now.
                    if (loadPreset(pendingState, module))
                        StateLoadedSignal.Emit();
                }
                else
                {
                    (void) loadPresetFromFile(FileLocationsManager::ResourcePath() / Path(defaultPresetPath));
                    const ElementProperty name = module->GetProperty("PresetPath");
                    savePreset(pendingState, *module, name.value.IsValid() ? name.value.Get() : String());
                }
            });
        }
    }
    ready = success;
}

} // namespace qel
