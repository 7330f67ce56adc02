// Keygroup: element XML, current and legacy layouts.

#include <algorithm>
#include <cstring>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/KeygroupOscillator.h"
#include "vfs/Path.h"

namespace qel
{

namespace
{
// Writes a keygroup and its oscillators to XML and reads them back in two layouts. In the current
// layout the oscillators sit in a section of their own inside the keygroup's element; in the flat
// one a single oscillator sits directly under that element, with its Pitch routes next to it.
// Loading lets the base class go first, then reads the oscillators by the path for the version. An
// oscillator that fails to load is left out, the rest still load, and the result is false.
constexpr const char* oscillatorsSection = "Oscillators";

String GetDisplayNameOf(const Element& element)
{
    const std::uint32_t id = element.GetParameterIdByName("DisplayName");
    return id != 0 ? element.GetStringParameter(id) : String();
}

void SetDisplayNameOf(Element& element, const String& name)
{
    if (const std::uint32_t id = element.GetParameterIdByName("DisplayName"); id != 0)
        element.SetStringParameter(id, name);
}

// A new oscillator of the element's tag, or nullptr when the tag names no oscillator type.
std::shared_ptr<KeygroupOscillator> CreateOscillator(const tinyxml2::XMLElement& xml)
{
    return std::dynamic_pointer_cast<KeygroupOscillator>(ElementFactory::Instance().Create(String(xml.Name())));
}
} // namespace

void Keygroup::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    VoiceSource::SaveToXml(parent, context);
    // The base class appends the keygroup's element to parent, so the last child is the one just
    // written, and the oscillators go inside it.
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    if (context.flatLayout)
    {
        if (! oscillators.empty())
        {
            // The flat layout has room for one oscillator, so just the first is written. Its Pitch
            // envelope is saved straight into the keygroup's element, beside the oscillator.
            KeygroupOscillator& first = *oscillators.front();
            if (ElementParamEnvelope* const pitch = first.GetParameterEnvelope(first.GetParameterIdByName("Pitch")))
                pitch->SaveToXml(*xml, context);
            first.SaveToXml(*xml, context);
        }
        return;
    }

    tinyxml2::XMLElement* section = nullptr;
    for (KeygroupOscillator* oscillator : oscillators)
    {
        if (! oscillator->IsSaved())
            continue;
        // Made at the first oscillator that is saved, so a keygroup with none to save gets no
        // empty section.
        if (section == nullptr)
        {
            section = xml->GetDocument()->NewElement(oscillatorsSection);
            xml->InsertEndChild(section);
        }
        oscillator->SaveToXml(*section, context);
    }
}

bool Keygroup::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = VoiceSource::LoadFromXml(xml, context, version);
    // The oscillators load even when the base class reported a failure, which is why the call
    // stands left of the && operator.
    if (version == ElementLoadContext::legacyLayout)
        return LoadLegacyOscillator(xml, context) && loaded;

    const bool oscillatorsLoaded = LoadOscillators(xml, context, version);

    // Older layers kept the velocity window on the layer element.
    const tinyxml2::XMLNode* const section = xml.Parent();
    const tinyxml2::XMLElement* const layer = section != nullptr && section->Parent() != nullptr
                                                  ? section->Parent()->ToElement()
                                                  : nullptr;
    if (layer != nullptr && std::strcmp(layer->Name(), "Layer") == 0)
    {
        int low = 1;
        int high = 127;
        const bool hasLow = layer->QueryIntAttribute("LowVelocity", &low) == tinyxml2::XML_SUCCESS;
        const bool hasHigh = layer->QueryIntAttribute("HighVelocity", &high) == tinyxml2::XML_SUCCESS;
        // A window of 1 to 127 is the default and changes nothing. If one edge differs both are
        // set: HighVelocity 100 alone gives 1 to 100, as a missing attribute leaves its variable
        // at the default.
        if ((hasLow && low != 1) || (hasHigh && high != 127))
        {
            SetLowVelocity(low);
            SetHighVelocity(high);
        }
    }

    return loaded && oscillatorsLoaded;
}

bool Keygroup::LoadOscillators(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    RemoveAllOscillators();

    const tinyxml2::XMLElement* section = xml.FirstChildElement(oscillatorsSection);
    if (section == nullptr)
        section = xml.FirstChildElement("Oscillator");
    // No section at all is a valid keygroup without oscillators; the earlier ones are gone by
    // then.
    if (section == nullptr)
        return true;

    bool result = true;
    for (const tinyxml2::XMLElement* child = section->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        std::shared_ptr<KeygroupOscillator> oscillator = CreateOscillator(*child);
        if (oscillator == nullptr || ! oscillator->LoadFromXml(*child, context, version))
        {
            result = false;
            continue;
        }

        // Taken before the move, after which the pointer is null; the keygroup keeps the object
        // alive.
        KeygroupOscillator& added = *oscillator;
        AddOscillator(std::move(oscillator));
        if (GetDisplayNameOf(added).IsEmpty())
            SetDisplayNameOf(added, added.GetName());
    }
    return result;
}

bool Keygroup::LoadLegacyOscillator(const tinyxml2::XMLElement& xml, ElementLoadContext& context)
{
    bool result = true;

    // First pass: the child named "Oscillator" becomes the only oscillator.
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const char* const name = child->Attribute("Name");
        if (name == nullptr || std::strcmp(name, "Oscillator") != 0)
            continue;

        std::shared_ptr<KeygroupOscillator> oscillator = CreateOscillator(*child);
        if (oscillator == nullptr || ! oscillator->LoadFromXml(*child, context, ElementLoadContext::legacyLayout))
        {
            result = false;
            continue;
        }

        // Done after the new one has loaded, so a broken child leaves the present oscillators in
        // place. If several children match, the last that loads wins.
        RemoveAllOscillators();
        KeygroupOscillator& added = *oscillator;
        AddOscillator(std::move(oscillator));
        SetDisplayNameOf(added, "Oscillator 1");

        // A sample keygroup is named after its file.
        if (const std::uint32_t pathId = added.GetParameterIdByName("SamplePath"); pathId != 0)
        {
            const String fileName = Path(added.GetStringParameter(pathId)).GetFileName();
            if (! fileName.IsEmpty())
                SetDisplayName(fileName);
        }
    }

    // Second pass: Pitch routes of the old flat layout move to the first oscillator, their sources
    // seen from the keygroup.
    if (oscillators.empty())
        return result;

    KeygroupOscillator& first = *oscillators.front();
    ElementParamEnvelope* const pitch = first.GetParameterEnvelope(first.GetParameterIdByName("Pitch"));
    if (pitch == nullptr)
        return result;

    for (const tinyxml2::XMLElement* child = xml.FirstChildElement("SignalConnection"); child != nullptr;
         child = child->NextSiblingElement("SignalConnection"))
    {
        const char* const name = child->Attribute("Name");
        // The first pass already took this child as the oscillator.
        if (name != nullptr && std::strcmp(name, "Oscillator") == 0)
            continue;

        const char* destination = child->Attribute("ModulationDestination");
        if (destination == nullptr)
            continue;
        // A leading > is skipped, so >Pitch and Pitch count as the same destination.
        if (destination[0] == '>')
            ++destination;
        if (std::strcmp(destination, "Pitch") != 0)
            continue;

        // The source has to be rewritten, but the input is const, so the route is cloned into a
        // scratch document that lives until its connection has loaded.
        tinyxml2::XMLDocument scratch;
        tinyxml2::XMLElement* const copy = child->DeepClone(&scratch)->ToElement();
        scratch.InsertEndChild(copy);

        const char* const source = copy->Attribute("ModulationSource");
        // The route now hangs on the oscillator, so a plain name such as LFO becomes
        // $Keygroup/LFO. Sources that begin with @ or $ are left as they are.
        if (source != nullptr && source[0] != '\0' && source[0] != '@' && source[0] != '$')
        {
            const String prefixed = String("$Keygroup/") + source;
            copy->SetAttribute("ModulationSource", prefixed.CStr());
        }
        pitch->LoadConnectionFromXml(*copy, context, ElementLoadContext::legacyLayout);
    }
    return result;
}

bool Keygroup::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = VoiceSource::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return result;

    SetFXPostGain(false);

    // An absent ReleaseTrigger attribute leaves the trigger mode untouched, while a given one, 0
    // included, sets it.
    int releaseTrigger = 0;
    if (xml.QueryIntAttribute("ReleaseTrigger", &releaseTrigger) == tinyxml2::XML_SUCCESS)
        SetTriggerMode(releaseTrigger);

    if (const char* const bus = xml.Attribute("Bus"))
        SetOutputName(String(bus).Replace("Tridex2", "Tridex3"));

    return result;
}

} // namespace qel
