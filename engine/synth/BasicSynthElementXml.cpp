/*
 * Writes a synth-tree node with its inserts, aux effects and bus routers to XML and rebuilds them
 * from it, either in a layout with sections or in a legacy one where they are direct children of
 * the node. Saving lets the base class append the node's XML element first and then adds to it.
 * Loading also runs the base class first, and the aux and router lists are emptied before they are
 * refilled, so a second load does not pile up children. A child that fails to load here is left
 * out and turns the result false, while its siblings still load.
 */
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BusRouter.h"

namespace qel
{

namespace
{
constexpr const char* auxsSection = "Auxs";
constexpr const char* busRoutersSection = "BusRouters";

// Tags of a legacy node's children that are not its inserts, auxes or routers.
bool IsSkippedLegacyChild(const tinyxml2::XMLElement& child)
{
    const char* const name = child.Attribute("Name");
    // The name is tested whatever the tag is; the tags below must match exactly, case included.
    if (name != nullptr && std::strcmp(name, "Oscillator") == 0)
        return true;

    for (const char* tag : { "Part", "Program", "Layer", "Keygroup", "SignalConnection", "Gain" })
        if (std::strcmp(child.Name(), tag) == 0)
            return true;
    return false;
}

// The slot of a legacy insert: "Order", else the number after "Effect" in its name, else 0.
std::uint32_t LegacyInsertOrder(const tinyxml2::XMLElement& child)
{
    int order = 0;
    // An integer "Order" wins even when negative, which gives slot 0. A missing or non-integer one
    // falls through to the name.
    if (child.QueryIntAttribute("Order", &order) == tinyxml2::XML_SUCCESS)
        return order > 0 ? static_cast<std::uint32_t>(order) : 0u;

    const char* const name = child.Attribute("Name");
    if (name == nullptr || std::strncmp(name, "Effect", 6) != 0)
        return 0;

    // Skips the six characters of "Effect", so "Effect3" gives slot 3.
    const int number = String(name + 6).ToInt();
    return number > 0 ? static_cast<std::uint32_t>(number) : 0u;
}

// Creates and loads the children of the named section and passes them to add. An absent section
// counts as success, since SaveToXml writes none for an empty list. Tags the factory cannot create
// are passed over without changing the result.
template <typename Add>
bool LoadSection(const tinyxml2::XMLElement& xml, const char* sectionName, ElementLoadContext& context, int version,
                 Add add)
{
    const tinyxml2::XMLElement* const section = xml.FirstChildElement(sectionName);
    if (section == nullptr)
        return true;

    bool result = true;
    for (const tinyxml2::XMLElement* child = section->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        std::shared_ptr<Element> created = ElementFactory::Instance().Create(String(child->Name()));
        if (created == nullptr)
            continue;

        if (! created->LoadFromXml(*child, context, version))
        {
            result = false;
            continue;
        }
        // Reached only after a successful load, so a half-read element is not attached to the
        // node.
        add(std::move(created));
    }
    return result;
}
} // namespace

void BasicSynthElement::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    ProcessingElement::SaveToXml(parent, context);
    // Relies on the base call having appended this node's element last; everything below is added
    // to that element.
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    const bool flat = context.flatLayout;
    if (flat && gainInfo != nullptr)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "%.8g", static_cast<double>(GetFloatParameter(gainInfo->GetId())));
        // The flat layout carries the gain as "Volume" alone, which ReadProperties reads back for
        // legacy files. Eight significant digits keep a value such as 1.9952623 whole.
        xml->DeleteAttribute("Gain");
        xml->SetAttribute("Volume", text);
    }

    SaveInserts(*xml, context, flat);

    if (! auxes.empty())
    {
        tinyxml2::XMLElement* const section = xml->GetDocument()->NewElement(auxsSection);
        xml->InsertEndChild(section);
        for (AuxEffect* aux : auxes)
            if (aux->IsSaved())
                aux->SaveToXml(*section, context);
    }

    if (! busRouters.empty())
    {
        // Flat layout puts the routers straight under the node, where LoadLegacyChildren looks for
        // them.
        tinyxml2::XMLElement* section = xml;
        if (! flat)
        {
            section = xml->GetDocument()->NewElement(busRoutersSection);
            xml->InsertEndChild(section);
        }
        for (BusRouter* router : busRouters)
            if (router->IsSaved())
                router->SaveToXml(*section, context);
    }
}

bool BasicSynthElement::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = ProcessingElement::LoadFromXml(xml, context, version);

    if (version == ElementLoadContext::legacyLayout)
    {
        const bool childrenLoaded = LoadLegacyChildren(xml, context);
        CountStructureChange(); // empty insert slots come without a child
        return childrenLoaded && loaded;
    }

    // The results are stored before they are combined: chaining the calls with && would skip the
    // remaining lists after the first failure.
    const bool insertsLoaded = LoadInserts(xml, context, version);
    const bool auxsLoaded = LoadAuxs(xml, context, version);
    const bool routersLoaded = LoadBusRouters(xml, context, version);
    CountStructureChange(); // empty insert slots come without a child
    return loaded && insertsLoaded && auxsLoaded && routersLoaded;
}

bool BasicSynthElement::LoadAuxs(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Cleared even when no section follows, so a node saved without auxes ends up with none.
    ClearAuxes();
    return LoadSection(xml, auxsSection, context, version, [this](std::shared_ptr<Element> element) {
        if (auto aux = std::dynamic_pointer_cast<AuxEffect>(element))
            AddAux(std::move(aux));
    });
}

bool BasicSynthElement::LoadBusRouters(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    RemoveAllBusRouters();
    // An element of another type in this section is dropped without making the load fail.
    return LoadSection(xml, busRoutersSection, context, version, [this](std::shared_ptr<Element> element) {
        if (auto router = std::dynamic_pointer_cast<BusRouter>(element))
            AddBusRouter(std::move(router));
    });
}

bool BasicSynthElement::LoadLegacyChildren(const tinyxml2::XMLElement& xml, ElementLoadContext& context)
{
    RemoveAllBusRouters();
    ClearInserts();
    ClearAuxes();

    bool result = true;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        if (IsSkippedLegacyChild(*child))
            continue;

        std::shared_ptr<Element> created = ElementFactory::Instance().Create(String(child->Name()));
        if (created == nullptr)
            continue;

        // Sources and event processors come through the processing element's own legacy load.
        if (dynamic_cast<ControlSignalSource*>(created.get()) != nullptr
            || dynamic_cast<EventProcessor*>(created.get()) != nullptr)
            continue;

        if (! created->LoadFromXml(*child, context, ElementLoadContext::legacyLayout))
        {
            result = false;
            continue;
        }

        // A BusRouter is itself a ProcessingElement, so the insert test must stay last; placed
        // earlier it would take routers as inserts.
        if (auto aux = std::dynamic_pointer_cast<AuxEffect>(created))
            AddAux(std::move(aux));
        else if (auto router = std::dynamic_pointer_cast<BusRouter>(created))
            AddBusRouter(std::move(router));
        else if (auto effect = std::dynamic_pointer_cast<ProcessingElement>(created))
            SetInsert(std::move(effect), LegacyInsertOrder(*child));
    }

    // Runs once after the loop, because the slots come from the file's numbers and can be filled
    // out of order.
    CompactInserts();
    return result;
}

bool BasicSynthElement::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = ProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return result;

    // Legacy files name some values differently: "DstBus" goes to the parameter "OutputName" and
    // "Volume" to the gain. Id 0 means the node has no such parameter, and the attribute is
    // ignored.
    if (const char* const destination = xml.Attribute("DstBus"))
        if (const std::uint32_t id = GetParameterIdByName("OutputName"); id != 0)
            SetStringParameter(id, String(destination));

    if (const char* const volume = xml.Attribute("Volume"); volume != nullptr && gainInfo != nullptr)
    {
        // Text that does not parse as a number leaves the gain as it was.
        bool ok = false;
        const float gain = String(volume).ToFloat(&ok);
        if (ok)
            SetFloatParameter(gainInfo->GetId(), gain);
    }

    // A missing "Name" resets the display name to an empty one.
    const char* const name = xml.Attribute("Name");
    SetDisplayName(name != nullptr ? String(name) : String());
    return result;
}

} // namespace qel
