#include "app/PianoFactoryPresets.h"

#include <tinyxml2.h>

#include "engine/element/ElementSaveContext.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace
{

constexpr PianoFactoryPreset factoryPresets[] = {
    { "1-Classic.kszpreset", 3, -6.0f, 0.0f, 0.15f, 0.6f },
    { "2-Bright.kszpreset", 3, -6.0f, 0.5f, 0.10f, 0.5f },
    { "3-Soft.kszpreset", 3, -12.0f, -0.5f, 0.20f, 0.6f },
    { "4-Hall.kszpreset", 4, -6.0f, 0.0f, 0.40f, 1.0f },
};

bool SetWidget(ScriptProcessor& script, const char* name, float value, bool integer, std::string& error)
{
    const auto id = script.GetParameterIdByName(name);
    if (id == 0)
    {
        error = std::string("the control script has no widget ") + name;
        return false;
    }
    if (integer)
        script.SetIntParameter(id, static_cast<int>(value));
    else
        script.SetFloatParameter(id, value);
    return true;
}

} // namespace

std::span<const PianoFactoryPreset> GetPianoFactoryPresets() noexcept { return factoryPresets; }

std::string_view PianoFactoryPresetName(const PianoFactoryPreset& preset) noexcept
{
    const std::string_view name(preset.fileName);
    return name.substr(0, name.rfind('.'));
}

bool WritePianoFactoryPresets(const juce::String& scriptText, const juce::File& folder, std::string& error)
{
    if (! folder.createDirectory())
    {
        error = "cannot create " + folder.getFullPathName().toStdString();
        return false;
    }
    for (const PianoFactoryPreset& preset : factoryPresets)
    {
        ScriptProcessor script;
        script.SetName("EventProcessor0");
        if (! script.SetScript(String(scriptText.toRawUTF8())))
        {
            error = "the control script does not run";
            return false;
        }
        if (! SetWidget(script, "Polyphony", static_cast<float>(preset.polyphony), true, error) ||
            ! SetWidget(script, "Pedal_Noise", preset.pedalNoise, false, error) || ! SetWidget(script, "Touch", preset.touch, false, error) ||
            ! SetWidget(script, "Reverb", preset.reverb, false, error) || ! SetWidget(script, "Room", preset.room, false, error))
            return false;

        // The document the plugin's own preset saving writes: the module under "ModulePreset",
        // named by the file's name without its extension.
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* root = document.NewElement("ModulePreset");
        document.InsertEndChild(root);
        ElementSaveContext context;
        script.SaveToXml(*root, context);
        const juce::File file = folder.getChildFile(preset.fileName);
        if (tinyxml2::XMLElement* module = root->FirstChildElement())
            module->SetAttribute("DisplayName", file.getFileNameWithoutExtension().toRawUTF8());
        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        if (! file.replaceWithText(printer.CStr()))
        {
            error = "cannot write " + file.getFullPathName().toStdString();
            return false;
        }
    }
    return true;
}

} // namespace qel
