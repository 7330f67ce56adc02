// Presets and host state: the script module element as a "ModulePreset" document.

#include "app/MyPlugin.h"

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include <mutex>

#include "app/FileLocations.h"
#include "app/PianoFactoryPresets.h"
#include "app/ScriptModuleXml.h"
#include "engine/element/ElementDocument.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementProperty.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "foundation/OutsideXml.h"
#include "foundation/TraceLog.h"
#include "plugin/framework/ElementProxy.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace
{

constexpr const char* modulePresetName = "ModulePreset";
constexpr const char* pluginSettingsName = "PluginSettings";
constexpr const char* presetPathProperty = "PresetPath";

String PresetPathOf(const Element& element)
{
    const ElementProperty property = element.GetProperty(presetPathProperty);
    return property.value.IsValid() ? property.value.Get() : String();
}

// The target's own name and bypass state replace the document's.
void TakeTargetIdentity(tinyxml2::XMLElement& module, const Element& target)
{
    module.SetAttribute("Name", target.GetName().CStr());
    if (const auto id = target.GetParameterIdByName("Bypass"); id != 0)
        module.SetAttribute("Bypass", target.GetBoolParameter(id));
}

// A preset file of at most 64 MB, whole.
bool ReadPresetFile(const Path& path, std::vector<char>& bytes)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return false;
    const auto length = stream->GetTotalLength();
    if (length <= 0 || length > (64 << 20))
        return false;
    bytes.resize(static_cast<std::size_t>(length));
    return stream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size())) == static_cast<std::int32_t>(bytes.size());
}

int FactoryPresetIndexOf(std::string_view name)
{
    const auto presets = GetPianoFactoryPresets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (PianoFactoryPresetName(presets[i]) == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace

Element* MyPlugin::FindScriptModule() const
{
    Engine* root = GetEngine();
    return root != nullptr ? root->FindElement(scriptModulePath) : nullptr;
}

bool MyPlugin::savePreset(std::vector<char>& out, Element& element, const String& name) const
{
    TraceStream() << "Save Preset" << std::endl;
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* preset = document.NewElement(modulePresetName);
    document.InsertEndChild(preset);

    {
        // Composed under the element's lock (for the script module its script lock), which the
        // audio thread only tries; printed after.
        const std::lock_guard scope(element.GetLock());
        ElementSaveContext context;
        element.SaveToXml(*preset, context);
        element.SetProperty(presetPathProperty, ElementProperty(name, true));
    }

    if (GetFormat() == PluginFormat::AudioUnitExtension)
    {
        std::vector<char> settings;
        if (optionValues != nullptr && optionValues->getSettingsData(settings))
        {
            const juce::String encoded = juce::Base64::toBase64(settings.data(), settings.size());
            tinyxml2::XMLElement* holder = document.NewElement(pluginSettingsName);
            tinyxml2::XMLText* text = document.NewText(encoded.toRawUTF8());
            text->SetCData(true);
            holder->InsertEndChild(text);
            document.InsertEndChild(holder);
        }
    }

    if (tinyxml2::XMLElement* module = preset->FirstChildElement())
        module->SetAttribute("DisplayName", name.CStr());

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    out.assign(printer.CStr(), printer.CStr() + (printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
    return true;
}

bool MyPlugin::loadPreset(std::span<const char> bytes, Element* target)
{
    TraceStream() << "Load Preset" << std::endl;
    tinyxml2::XMLDocument document;
    if (const OutsideXmlResult parsed = ParseOutsideXml(document, bytes.data(), bytes.size()); ! parsed.Parsed())
    {
        if (! parsed.message.empty() && target != nullptr)
            target->ReportErrorMessage(ElementDocument::errorTitle, parsed.message.c_str());
        return false;
    }
    tinyxml2::XMLElement* preset = document.FirstChildElement(modulePresetName);
    if (preset == nullptr)
        return false;

    if (GetFormat() == PluginFormat::AudioUnitExtension && optionValues != nullptr)
        if (const auto* settings = document.FirstChildElement(pluginSettingsName); settings != nullptr)
        {
            juce::MemoryOutputStream decoded;
            const char* text = settings->GetText();
            if (text != nullptr && juce::Base64::convertFromBase64(decoded, text))
            {
                const auto* data = static_cast<const char*>(decoded.getData());
                optionValues->setSettingsData(std::vector<char>(data, data + decoded.getDataSize()));
            }
        }

    tinyxml2::XMLElement* module = preset->FirstChildElement();
    if (module == nullptr || target == nullptr)
        return false;
    const char* displayName = module->Attribute("DisplayName");
    const String presetName(displayName != nullptr ? displayName : "");
    currentFactoryPreset = FactoryPresetIndexOf(displayName != nullptr ? displayName : "");

    // A view's element proxy stands for the elements it mirrors: each of them takes the preset.
    const auto* proxy = dynamic_cast<const ElementProxy*>(target);
    Element* const first = proxy != nullptr ? proxy->GetFirstElement() : target;
    if (first == nullptr)
        return false;

    TakeTargetIdentity(*module, *first);
    // Outside text never brings its own script: only values and state are taken.
    if (dynamic_cast<ScriptProcessor*>(first) != nullptr)
        ScriptModuleXml::KeepInstalledScript(
            *module, installedScriptXml != nullptr ? installedScriptXml->FirstChildElement() : nullptr);

    if (ElementFactory::Instance().ResolveAlias(module->Name()) != first->GetTypeName())
        return false;

    // Each element loads under its own lock; a proxy's loads announce nothing.
    const auto loadInto = [&](Element& element, bool announce) {
        ElementLoadContext context;
        context.confinePaths = true;
        const std::lock_guard scope(element.GetLock());
        if (! element.LoadAndResolve(*module, context, ElementLoadContext::currentLayout))
            return false;
        element.SetProperty(presetPathProperty, ElementProperty(presetName, true));
        if (announce)
            presetLoaded.Emit();
        return true;
    };
    if (proxy == nullptr)
        return loadInto(*target, true);
    bool all = true;
    for (Element* mirrored : proxy->GetElements())
        all = loadInto(*mirrored, false) && all;
    return all;
}

bool MyPlugin::loadPresetFromFile(const Path& path)
{
    std::vector<char> bytes;
    if (! ReadPresetFile(path, bytes))
        return false;
    Element* module = FindScriptModule();
    if (module == nullptr || ! loadPreset(bytes, module))
        return false;
    presetFileLoaded.Emit(path);
    return true;
}

bool MyPlugin::savePresetToFile(const Path& path)
{
    Element* module = FindScriptModule();
    if (module == nullptr)
        return false;
    std::vector<char> bytes;
    savePreset(bytes, *module, path.GetFileNameWithoutExtension());
    const String native = path.GetNativePath().GetString();
    if (native.IsEmpty() || ! juce::File::isAbsolutePath(native.ToJuce()))
    {
        auto stream = path.CreateOutputStream(0);
        if (stream == nullptr)
            return false;
        const bool written = stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        stream.reset();
        return written;
    }
    // The standalone and the plug-in may read the shared folder at any time: the preset is
    // written beside its place and renamed over it, so no one sees half a file and a failed write
    // leaves the previous preset.
    // The path's bytes are UTF-8: a char pointer would reach the toolkit as Latin-1, each letter
    // outside ASCII then named twice-encoded on disk.
    const juce::File file(native.ToJuce());
    (void) file.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    if (! temporary.getFile().replaceWithData(bytes.data(), bytes.size()) || ! temporary.overwriteTargetFileWithTemporary())
        return false;
    FileLocationsManager::createdNewFile(file);
    return true;
}

void MyPlugin::onSetParams(const std::vector<char>& state, const String&)
{
    TraceStream() << "Set Params " << (ready ? "(ready)" : "(not ready)") << std::endl;
    pendingState = state;
    NoteFactoryPresetOf(pendingState);
    if (ready)
        QuietStateLoad([this] {
            if (Element* module = FindScriptModule(); module != nullptr && loadPreset(pendingState, module))
                StateLoadedSignal.Emit();
        });
}

void MyPlugin::onGetParams(std::vector<char>& state) const
{
    TraceStream() << "Get Params " << (ready ? "(ready)" : "(not ready)") << std::endl;
    generatePendingState();
    state = pendingState;
}

void MyPlugin::generatePendingState() const
{
    if (! ready)
        return;
    Element* module = FindScriptModule();
    if (module == nullptr)
        return;
    pendingState.clear();
    savePreset(pendingState, *module, PresetPathOf(*module));
}

std::uint32_t MyPlugin::GetNumFactoryPresets() const
{
    return static_cast<std::uint32_t>(GetPianoFactoryPresets().size());
}

String MyPlugin::GetFactoryPresetName(std::uint32_t index) const
{
    const auto presets = GetPianoFactoryPresets();
    return index < presets.size() ? String(PianoFactoryPresetName(presets[index])) : String();
}

bool MyPlugin::LoadFactoryPreset(std::uint32_t index)
{
    const auto presets = GetPianoFactoryPresets();
    if (index >= presets.size())
        return false;
    const Path path = FileLocationsManager::ResourcePath() / Path("/resource/presets") / Path(presets[index].fileName);
    std::vector<char> bytes;
    if (! ReadPresetFile(path, bytes))
        return false;
    onSetParams(bytes, path.GetString());
    return true;
}

void MyPlugin::NoteFactoryPresetOf(std::span<const char> bytes)
{
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* module = nullptr;
    if (ParseOutsideXml(document, bytes.data(), bytes.size()).Parsed())
        if (const auto* preset = document.FirstChildElement(modulePresetName))
            module = preset->FirstChildElement();
    const char* name = module != nullptr ? module->Attribute("DisplayName") : nullptr;
    currentFactoryPreset = FactoryPresetIndexOf(name != nullptr ? name : "");
}

} // namespace qel
