// Program loading: the first load once the device is known, then the pending state or the
// default preset applied to the script module.

#include "app/MyPlugin.h"

#include <juce_core/juce_core.h>

#include <iostream>
#include <mutex>

#include "app/FileLocations.h"
#include "app/QFSManager.h"
#include "app/ScriptModuleXml.h"
#include "engine/element/ElementProperty.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "script/ScriptProcessor.h"

namespace qel
{

void MyPlugin::setDeviceInfos(const DeviceInfo& info)
{
    deviceInfo = info;
    deviceInfoSet = true;
    deviceInfo.processorType = juce::SystemStats::getCpuModel().toRawUTF8();
    deviceInfo.hardwareModel = juce::SystemStats::getDeviceDescription().toRawUTF8();
}

void MyPlugin::requestLoadScript()
{
    generatePendingState();
    retryTimer.stopTimer();
    if (programLoader->isThreadRunning() || programLoader->isUpdatePending())
    {
        retryTimer.startTimer(200);
        return;
    }
    Engine* root = GetEngine();
    auto* part = root != nullptr ? dynamic_cast<Part*>(root->FindElement(partPath)) : nullptr;
    if (part == nullptr || ! deviceInfoSet)
        return;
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
        const juce::String extension = juce::String(entry.GetExtension().CStr()).toUpperCase();
        if (extension != ".TXP" && extension != ".QELP")
            continue;
        if (programLoader->loadprogram(partPath, entry))
            std::cout << "Browser Loading >> " << entry.GetString().CStr() << std::endl;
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
    const auto* script = dynamic_cast<const ScriptProcessor*>(FindScriptModule());
    installedScript = script != nullptr ? script->GetScript() : String();
    installedScriptHash = ScriptModuleXml::HashScript(installedScript);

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
        }
    }
    ready = success;
}

} // namespace qel
