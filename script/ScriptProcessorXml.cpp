// Element XML of the script processor: the pending document, the stored (possibly enciphered)
// script, the widgets' values and the script's own saved state.

#include "script/ScriptProcessor.h"

#include <tinyxml2.h>

#include <cstdio>

#include "engine/element/Engine.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/synth/Program.h"
#include "script/ScriptAncestors.h"
#include "script/ScriptCipher.h"
#include "vfs/ReservedVolumePrefix.h"
#include "vfs/StoredPathRule.h"
#include "vfs/Volume.h"

namespace qel
{

namespace scriptxml
{

constexpr const char* kScript = "script";
constexpr const char* kPass = "pass";
constexpr const char* kScriptData = "ScriptData";
constexpr const char* kState = "state";
constexpr const char* kApiVersion = "API_version";
constexpr const char* kProperties = "Properties";
constexpr const char* kScriptPath = "ScriptPath";
constexpr const char* kOriginalProgramPath = "OriginalProgramPath";
constexpr const char* kPresetPath = "PresetPath";

bool OnContainer(const Path& path)
{
    const Volume* volume = path.GetVolume();
    return volume != nullptr && volume->GetKind() == Volume::Kind::Container;
}

tinyxml2::XMLElement& AppendCData(tinyxml2::XMLElement& parent, const char* name, const String& text)
{
    tinyxml2::XMLElement* child = parent.InsertNewChildElement(name);
    tinyxml2::XMLText* content = parent.GetDocument()->NewText(text.CStr());
    content->SetCData(true);
    child->InsertEndChild(content);
    return *child;
}

String ChildText(const tinyxml2::XMLElement& element)
{
    const char* text = element.GetText();
    return String(text != nullptr ? text : "");
}

} // namespace scriptxml

void ScriptProcessor::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    // The document is composed under the script lock (the script's _onSave runs in its state);
    // callers print and write it after letting go.
    const ScopedSpinLock lock(GetScriptLock());
    const Path scriptPath = ToStoredReferenceWithoutCopy(GetScriptPath(), context);
    SetProperty(scriptxml::kScriptPath, ElementProperty(scriptPath.GetString(), true));

    if (const Program* program = FindNearestAncestor<Program>(*this);
        program != nullptr && ! program->GetProgramPath().IsEmpty() && scriptxml::OnContainer(program->GetProgramPath()))
        SetProperty(scriptxml::kOriginalProgramPath, ElementProperty(program->GetProgramPath(), true));

    if (errorFlag && pendingDocument != nullptr && pendingDocument->RootElement() != nullptr)
    {
        // A script that failed to load is saved exactly as it was loaded.
        parent.InsertEndChild(pendingDocument->RootElement()->DeepClone(parent.GetDocument()));
        return;
    }

    EventProcessor::SaveToXml(parent, context);

    if (context.makeRelative && ! scriptPath.IsAbsolute())
        SetProperty(scriptxml::kScriptPath,
                    ElementProperty(FromStoredReference(scriptPath, context.baseFolder).GetString(), true));

    if (tinyxml2::XMLElement* xml = parent.LastChildElement(); xml != nullptr)
        WriteScriptSections(*xml, true);
}

void ScriptProcessor::SaveState(tinyxml2::XMLNode& parent)
{
    const ScopedSpinLock lock(GetScriptLock());
    ElementSaveContext context;
    EventProcessor::SaveToXml(parent, context);
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;
    xml->DeleteAttribute("Name");
    xml->DeleteAttribute("Bypass");
    if (tinyxml2::XMLElement* properties = xml->FirstChildElement(scriptxml::kProperties))
        xml->DeleteChild(properties);
    WriteScriptSections(*xml, false);
}

void ScriptProcessor::WriteScriptSections(tinyxml2::XMLElement& xml, bool withScript)
{
    xml.SetAttribute(scriptxml::kApiVersion, apiVersion);

    if (withScript)
    {
        if (password.IsEmpty())
            scriptxml::AppendCData(xml, scriptxml::kScript, scriptText);
        else
        {
            const std::string phrase = ScriptCipherSettings::Get().passPhrase;
            tinyxml2::XMLElement& script = scriptxml::AppendCData(
                xml, scriptxml::kScript, EncipherScriptText(scriptText, password.ToStdString()));
            script.SetAttribute(scriptxml::kPass, EncipherScriptText(password, phrase).CStr());
        }
    }

    if (luaManager == nullptr)
        return;
    std::optional<String> state;
    try
    {
        if (widgetManager != nullptr)
        {
            tinyxml2::XMLElement& data = *xml.InsertNewChildElement(scriptxml::kScriptData);
            LuaManager::Protected(luaManager->GetState(), [&](lua_State*) { widgetManager->SaveWidgets(data); });
        }
        state = luaManager->CallOnSave();
    }
    catch (const lua::Error& error)
    {
        HandleScriptError(error.GetState(), true);
        state.reset();
    }
    catch (...)
    {
        HandleScriptError(nullptr, true);
        state.reset();
    }
    if (state)
        scriptxml::AppendCData(xml, scriptxml::kState, *state);
}

bool ScriptProcessor::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    auto document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLNode* copy = xml.DeepClone(document.get());
    document->InsertEndChild(copy);
    tinyxml2::XMLElement& root = *document->RootElement();

    const Path basePath(context.baseFolder);
    LoadModulePreset(root, basePath);

    apiVersion = root.IntAttribute(scriptxml::kApiVersion, 0);
    if (apiVersion > apiVersionCurrent)
        ReportErrorMessage("Script", String("This script was created with a more recent version of QELScript: %1.\n"
                                            "Please upgrade your software.")
                                         .Arg(static_cast<int>(apiVersion)));

    if (root.FirstChildElement(scriptxml::kScript) == nullptr)
        return false;

    const ScopedSpinLock lock(GetScriptLock());
    logger.Clear();
    // The old script's host slots go before its manager: a reload with other parameters would
    // otherwise leave slots bound to parameters that no longer exist.
    if (luaManager != nullptr)
        ReleaseAutomationSlots();
    DropLuaState();

    if (const char* name = root.Attribute("Name"))
        SetName(String(name));

    ApplyScriptPathProperties(root, basePath, context.confinePaths);

    pendingDocument = std::move(document);
    pendingState.reset(); // a state loaded for the script that goes away
    loadVersion = version;
    loadConnections = context.loadConnections;
    justLoaded = true;
    return true;
}

void ScriptProcessor::ApplyScriptPathProperties(tinyxml2::XMLElement& root, const Path& basePath, bool confine)
{
    tinyxml2::XMLElement* properties = root.FirstChildElement(scriptxml::kProperties);
    if (properties == nullptr)
        return;

    const char* stored = properties->Attribute(scriptxml::kScriptPath);
    Path scriptPath(stored != nullptr ? stored : "");
    // An empty path stays empty, and a relative one without a base folder stays relative: joining
    // onto nothing would make it a path from the device root.
    if (! scriptPath.IsEmpty() && ! scriptPath.IsAbsolute() && ! basePath.IsEmpty())
    {
        Path joined = (basePath / scriptPath).Resolve();
        joined.Normalize(true);
        // A document from outside (a preset, a host's state) may not point its script, and with
        // it the module search, above its own folder.
        if (confine && ! StoredPathRule::Allows(scriptPath, joined, basePath))
            joined = Path("");
        scriptPath = joined;
        properties->SetAttribute(scriptxml::kScriptPath, scriptPath.GetString().CStr());
    }
    SetProperty(scriptxml::kScriptPath, ElementProperty(DropReservedVolumePrefix(scriptPath).GetString(), true));

    if (const char* original = properties->Attribute(scriptxml::kOriginalProgramPath))
    {
        const Path rewritten = DropReservedVolumePrefix(Path(original));
        if (rewritten.GetString() != original)
            SetProperty(scriptxml::kOriginalProgramPath, ElementProperty(rewritten.GetString(), true));
    }
}

void ScriptProcessor::ResolveReferences()
{
    EventProcessor::ResolveReferences();
    if (FindNearestAncestor<Engine>(*this) == nullptr || GetParent() == nullptr
        || GetParent()->GetParent() == nullptr || pendingDocument == nullptr)
        return;

    Program* program = FindNearestAncestor<Program>(*this);
    const bool programWasUnmodified = program == nullptr || ! program->IsModified();

    tinyxml2::XMLElement* root = pendingDocument->RootElement();
    const tinyxml2::XMLElement* script = root != nullptr ? root->FirstChildElement(scriptxml::kScript) : nullptr;
    if (script == nullptr)
        return;

    const char* pass = script->Attribute(scriptxml::kPass);
    const String text = scriptxml::ChildText(*script);
    if (pass != nullptr && pass[0] != 0)
    {
        password = DecipherScriptText(String(pass), ScriptCipherSettings::Get().passPhrase);
        scriptText = DecipherScriptText(text, password.ToStdString());
    }
    else
    {
        password = String();
        scriptText = text;
    }

    InitLuaState();

    const ScopedSpinLock lock(GetScriptLock());
    const String name = GetName();
    if (root->FirstChildElement("Dummy") == nullptr)
    {
        const ElementProperty scriptPath = GetProperty(scriptxml::kScriptPath);
        const ElementProperty presetPath = GetProperty(scriptxml::kPresetPath);
        ElementLoadContext context;
        context.loadConnections = loadConnections;
        EventProcessor::LoadFromXml(*root, context, loadVersion);
        if (scriptPath.value.IsValid())
            SetProperty(scriptxml::kScriptPath, scriptPath);
        if (presetPath.value.IsValid())
            SetProperty(scriptxml::kPresetPath, presetPath);
    }
    loadVersion = INT_MIN;
    SetName(name);

    ApplyStoredSections(*root);

    if (! errorFlag)
        pendingDocument.reset();
    if (program != nullptr && programWasUnmodified)
        program->ClearModifiedFlag();
}

void ScriptProcessor::ApplyStoredSections(const tinyxml2::XMLElement& root)
{
    if (luaManager == nullptr)
        return;
    if (const tinyxml2::XMLElement* data = root.FirstChildElement(scriptxml::kScriptData);
        data != nullptr && widgetManager != nullptr)
    {
        // A failing widget read is a script error; the saved state is still offered.
        try
        {
            LuaManager::Protected(luaManager->GetState(), [&](lua_State*) { widgetManager->LoadWidgets(*data); });
        }
        catch (const lua::Error& error)
        {
            HandleScriptError(error.GetState(), true);
        }
        catch (...)
        {
            HandleScriptError(nullptr, true);
        }
    }
    if (const tinyxml2::XMLElement* state = root.FirstChildElement(scriptxml::kState); state != nullptr)
        LoadStoredState(*state);
}

void ScriptProcessor::LoadStoredState(const tinyxml2::XMLElement& state) noexcept
{
    if (luaManager == nullptr)
        return;
    // A state the script cannot take (not its JSON, too deep, too large) is reported; the script
    // goes on with the state it had, and the instrument keeps playing.
    try
    {
        luaManager->CallOnLoad(scriptxml::ChildText(state));
    }
    catch (const lua::Error& error)
    {
        ReportScriptError(error.GetState());
    }
    catch (const std::exception& error)
    {
        std::snprintf(errorMessage.data(), errorMessage.size(), "%s", error.what());
    }
}

void ScriptProcessor::SetPendingState(std::unique_ptr<tinyxml2::XMLDocument> document)
{
    spentState.reset();
    pendingState = std::move(document);
}

void ScriptProcessor::ApplyPendingState() noexcept
{
    // Called at block start under the script lock, the render context handed to the script: the
    // widget callbacks and _onLoad run here as every other call into the script does.
    spentState = std::move(pendingState);
    tinyxml2::XMLElement* root = spentState->RootElement();
    if (root == nullptr)
        return;
    try
    {
        if (root->FirstChildElement("Dummy") == nullptr)
        {
            // A state file carries no name and no bypass: the processor keeps its own.
            root->SetAttribute("Name", GetName().CStr());
            ReadProperties(*root, INT_MAX);
        }
        ApplyStoredSections(*root);
    }
    catch (...)
    {
        HandleScriptError(nullptr, true);
    }
}

} // namespace qel
