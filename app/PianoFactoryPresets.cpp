/*
 * Turns a small table of widget values into preset files. For each entry a new script processor
 * runs the given script, takes the values as parameters and saves itself to XML. The saved module
 * then gets its display name, and its stored widget values are overwritten with the preset's,
 * before the document goes to disk. Work stops at the first failure, and files written before it
 * stay in the folder.
 */
#include "app/PianoFactoryPresets.h"

#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "engine/element/ElementSaveContext.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace
{

// Filled by position, so the order must follow the struct's fields: polyphony, pedal noise, touch,
// reverb, room. "4-Hall" thus has polyphony 4, pedal noise -6 dB, touch 0, reverb 0.4 and room 1.
constexpr PianoFactoryPreset factoryPresets[] = {
    { "1-Classic.kszpreset", 3, -6.0f, 0.0f, 0.15f, 0.6f },
    { "2-Bright.kszpreset", 3, -6.0f, 0.5f, 0.10f, 0.5f },
    { "3-Soft.kszpreset", 3, -12.0f, -0.5f, 0.20f, 0.6f },
    { "4-Hall.kszpreset", 4, -6.0f, 0.0f, 0.40f, 1.0f },
};

// An id of 0 means the running script has no parameter of that name, so a renamed widget shows up
// as an error here and not as a preset lacking a value. With integer set, the value is cut to a
// whole number.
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

// The widgets' stored values ("ScriptData") as the preset's own: a parameter set from outside a
// block reaches the script's widgets only at the next block, so without this a preset would store
// the script's defaults there beside its values in the attributes.
void StoreWidgetValues(tinyxml2::XMLElement& module, const PianoFactoryPreset& preset)
{
    tinyxml2::XMLElement* data = module.FirstChildElement("ScriptData");
    if (data == nullptr)
        return;
    const struct
    {
        const char* name;
        float value;
        bool integer;
    } widgets[] = {
        { "Polyphony", static_cast<float>(preset.polyphony), true },
        { "Pedal_Noise", preset.pedalNoise, false },
        { "Touch", preset.touch, false },
        { "Reverb", preset.reverb, false },
        { "Room", preset.room, false },
    };
    // Entries are matched by name, and those that match no widget in the list keep what the script
    // saved. A widget without an entry is passed over; none is added for it.
    for (tinyxml2::XMLElement* entry = data->FirstChildElement("Value"); entry != nullptr;
         entry = entry->NextSiblingElement("Value"))
        for (const auto& widget : widgets)
            if (const char* name = entry->Attribute("name"); name != nullptr && std::strcmp(name, widget.name) == 0)
            {
                char text[32];
                // Eight significant digits at most: -6 is stored as "-6" and 0.15f as
                // "0.15000001".
                if (widget.integer)
                    std::snprintf(text, sizeof text, "%d", static_cast<int>(widget.value));
                else
                    std::snprintf(text, sizeof text, "%.8g", static_cast<double>(widget.value));
                entry->SetAttribute("value", text);
            }
}

} // namespace

std::span<const PianoFactoryPreset> GetPianoFactoryPresets() noexcept { return factoryPresets; }

// Cuts at the last dot, so dots earlier in a name survive; a name without a dot is returned whole.
// The view points into fileName's own text and is valid as long as that text is.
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
        // A new processor per preset, so no value or script state carries over from the one
        // before.
        ScriptProcessor script;
        script.SetName("EventProcessor0");
        if (! script.SetScript(String(scriptText.toRawUTF8())))
        {
            error = "the control script does not run";
            return false;
        }
        // Must follow SetScript, because the widgets looked up by name are the script's. SetWidget
        // has already filled error when one is missing.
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
        // Runs after SaveToXml, which puts the module under root; patching earlier would find
        // nothing to change.
        if (tinyxml2::XMLElement* module = root->FirstChildElement())
        {
            module->SetAttribute("DisplayName", file.getFileNameWithoutExtension().toRawUTF8());
            StoreWidgetValues(*module, preset);
        }
        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        if (! file.replaceWithText(juce::String::fromUTF8(printer.CStr())))
        {
            error = "cannot write " + file.getFullPathName().toStdString();
            return false;
        }
    }
    return true;
}

} // namespace qel
