#include "engine/events/DimensionNode.h"

#include <algorithm>

#include <tinyxml2.h>

#include "engine/element/Element.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/MidiStateEvents.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"

namespace qel
{

namespace dimension_node
{
const String unnamed("unnamed");

bool IsNoteOn(const RenderEvent& e) noexcept
{
    return e.type == EventType::NoteOn && e.data2 > 0;
}

bool IsNote(const RenderEvent& e) noexcept
{
    return e.type == EventType::NoteOn || e.type == EventType::NoteOff;
}

int IntAttribute(const tinyxml2::XMLElement& xml, const char* attribute, int missing)
{
    int value = missing;
    return xml.QueryIntAttribute(attribute, &value) == tinyxml2::XML_SUCCESS ? value : missing;
}

float FloatAttribute(const tinyxml2::XMLElement& xml, const char* attribute, float missing)
{
    float value = missing;
    return xml.QueryFloatAttribute(attribute, &value) == tinyxml2::XML_SUCCESS ? value : missing;
}

// The key whose note-on is latest among the keys accepted, the higher key on equal times.
template <typename Accept>
int LatestOn(const MidiState& state, Accept&& accept) noexcept
{
    int best = -1;
    for (int k = 0; k < MidiState::numNotes; ++k)
    {
        const MidiState::NoteSlot& slot = state.GetNote(k);
        if (slot.on && accept(slot) && (best < 0 || slot.onTime >= state.GetNote(best).onTime))
            best = k;
    }
    return best;
}

// Hundredths of a second between two sample positions, held within 0..99.99.
double Hundredths(std::int64_t from, std::int64_t to, float rate) noexcept
{
    const float t = (static_cast<float>(to) / rate - static_cast<float>(from) / rate) * 100.0f;
    return std::clamp(static_cast<double>(t), 0.0, 99.99);
}

void WriteZone(tinyxml2::XMLElement& xml, const DimensionProperties& p)
{
    switch (p.kind)
    {
        case DimensionController::midiCC:
        case DimensionController::pitchBend:
            xml.SetAttribute("Min", static_cast<int>(p.min));
            xml.SetAttribute("Max", static_cast<int>(p.max));
            break;
        case DimensionController::speed:
        case DimensionController::noteDuration:
            xml.SetAttribute("Min", static_cast<float>(p.min));
            xml.SetAttribute("Max", static_cast<float>(p.max));
            break;
        case DimensionController::keySwitch: xml.SetAttribute("Key", p.key); break;
        case DimensionController::legato: xml.SetAttribute("Level", p.level); break;
        default: break;
    }
}

void ReadZone(const tinyxml2::XMLElement& xml, DimensionProperties& p)
{
    switch (p.kind)
    {
        case DimensionController::midiCC:
        case DimensionController::pitchBend:
            p.min = IntAttribute(xml, "Min", 0);
            p.max = IntAttribute(xml, "Max", 0);
            break;
        case DimensionController::speed:
        case DimensionController::noteDuration:
            p.min = FloatAttribute(xml, "Min", 0.0f);
            p.max = FloatAttribute(xml, "Max", 0.0f);
            break;
        case DimensionController::keySwitch: p.key = IntAttribute(xml, "Key", 60); break;
        case DimensionController::legato: p.level = IntAttribute(xml, "Level", 0); break;
        default: break;
    }
}

bool HasZone(int parentController) noexcept
{
    switch (static_cast<DimensionController>(parentController))
    {
        case DimensionController::midiCC:
        case DimensionController::keySwitch:
        case DimensionController::pitchBend:
        case DimensionController::speed:
        case DimensionController::noteDuration:
        case DimensionController::cycle:
        case DimensionController::legato: return true;
        default: return false;
    }
}
} // namespace dimension_node

DimensionProperties DimensionProperties::For(DimensionController kind)
{
    DimensionProperties p;
    p.kind = kind;
    switch (kind)
    {
        case DimensionController::pitchBend: p.min = -8192; p.max = 8192; break;
        case DimensionController::speed:
        case DimensionController::noteDuration: p.min = 0; p.max = 100; break;
        default: break;
    }
    return p;
}

RenderEvent MakeLayerEnable(Element* target, bool on, std::uint64_t time) noexcept
{
    RenderEvent e {};
    ElementActivation {target, on}.WriteTo(e);
    e.time = time;
    return e;
}

DimensionNode::DimensionNode(const String& nodeName) : name(nodeName.IsEmpty() ? dimension_node::unnamed : nodeName)
{
}

DimensionNode::~DimensionNode()
{
    // No layer stays switched off when its rules go away.
    for (const DimensionTarget& target : targets)
        if (auto* element = dynamic_cast<ProcessingElement*>(target.element))
            element->PushPendingEvent(MakeLayerEnable(element, true, 0));
    DisconnectAll();
}

Element* DimensionNode::GetOwner() const
{
    return parentNode != nullptr ? parentNode->GetOwner() : nullptr;
}

void DimensionNode::SetController(int type)
{
    controller = type;
    controllerChanged(this);
}

void DimensionNode::SetProperties(std::unique_ptr<DimensionProperties> zone)
{
    properties = std::move(zone);
    propertiesChanged(this);
}

void DimensionNode::SetControllerNumber(std::optional<int> number)
{
    controllerNumber = number;
    propertiesChanged(this);
}

void DimensionNode::AddChildNode(std::shared_ptr<DimensionNode> child)
{
    child->parentNode = this;
    children.push_back(std::move(child));
    chosen.resize(children.size());
    childAdded(children.back().get());
}

DimensionNode* DimensionNode::GetChildNode(std::size_t index) const noexcept
{
    return index < children.size() ? children[index].get() : nullptr;
}

void DimensionNode::AddTarget(const String& targetName, Element* element)
{
    targets.push_back({targetName, element});
    if (element != nullptr)
        WatchElement(*element);
}

void DimensionNode::WatchElement(Element& element)
{
    element.GetSignals().destroyed.Connect(this, [this](Element* gone) { ForgetElement(gone); }, this);
}

void DimensionNode::ForgetElement(Element* element) noexcept
{
    for (DimensionTarget& target : targets)
        if (target.element == element)
            target.element = nullptr;
}

void DimensionNode::SeedRandom(std::uint64_t seed) noexcept
{
    pickRandom.Seed(seed * 2 + 1);
    bagRandom.Seed(seed * 2 + 2);
    for (std::size_t i = 0; i < children.size(); ++i)
        children[i]->SeedRandom(seed * 31 + i + 1);
}

std::size_t DimensionNode::PositionAmongSiblings() const noexcept
{
    if (parentNode == nullptr)
        return 0;
    for (std::size_t i = 0; i < parentNode->children.size(); ++i)
        if (parentNode->children[i].get() == this)
            return i;
    return parentNode->children.size();
}

//==================================================================================================
// XML

void DimensionNode::SaveNodeXml(tinyxml2::XMLElement& parentXml) const
{
    tinyxml2::XMLElement* xml = parentXml.InsertNewChildElement("DimensionNode");
    xml->SetAttribute("Name", name.CStr());
    if (controller != 0)
        xml->SetAttribute("Type", controller);
    if (properties)
        dimension_node::WriteZone(*xml, *properties);
    if (controllerNumber)
        xml->SetAttribute("CC", *controllerNumber);
    if (! children.empty())
    {
        tinyxml2::XMLElement* list = xml->InsertNewChildElement("Children");
        for (const auto& child : children)
            child->SaveNodeXml(*list);
    }
    if (! targets.empty())
    {
        tinyxml2::XMLElement* list = xml->InsertNewChildElement("Targets");
        for (const DimensionTarget& target : targets)
        {
            const String& targetName = target.element != nullptr ? target.element->GetName() : target.name;
            list->InsertNewChildElement("Target")->SetAttribute("Name", targetName.CStr());
        }
    }
}

void DimensionNode::LoadNodeXml(const tinyxml2::XMLElement& xml)
{
    const char* nodeName = xml.Attribute("Name");
    name = nodeName != nullptr ? String(nodeName) : dimension_node::unnamed;
    SetController(dimension_node::IntAttribute(xml, "Type", 0));
    if (controller == int(DimensionController::midiCC))
        SetControllerNumber(dimension_node::IntAttribute(xml, "CC", 0));

    if (parentNode != nullptr && dimension_node::HasZone(parentNode->controller))
    {
        auto zone = std::make_unique<DimensionProperties>(
            DimensionProperties::For(static_cast<DimensionController>(parentNode->controller)));
        zone->index = static_cast<int>(PositionAmongSiblings());
        dimension_node::ReadZone(xml, *zone);
        SetProperties(std::move(zone));
    }

    if (const tinyxml2::XMLElement* list = xml.FirstChildElement("Targets"))
        for (const tinyxml2::XMLElement* t = list->FirstChildElement(); t != nullptr; t = t->NextSiblingElement())
            AddTarget(String(t->Attribute("Name") != nullptr ? t->Attribute("Name") : ""));

    if (const tinyxml2::XMLElement* list = xml.FirstChildElement("Children"))
        for (const tinyxml2::XMLElement* c = list->FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
        {
            auto child = std::make_shared<DimensionNode>();
            DimensionNode& added = *child;
            AddChildNode(std::move(child));
            added.LoadNodeXml(*c);
        }
}

void DimensionNode::LoadLegacyNodeXml(const tinyxml2::XMLElement& xml)
{
    using dimension_node::IntAttribute;
    const char* nodeName = xml.Attribute("Name");
    name = nodeName != nullptr ? String(nodeName) : dimension_node::unnamed;
    int type = 0;
    if (xml.QueryIntAttribute("DimController", &type) == tinyxml2::XML_SUCCESS)
        SetController(type);
    if (controller == int(DimensionController::midiCC))
        SetControllerNumber(IntAttribute(xml, "DimParam1", 0));

    if (parentNode != nullptr && dimension_node::HasZone(parentNode->controller))
    {
        const auto kind = static_cast<DimensionController>(parentNode->controller);
        auto zone = std::make_unique<DimensionProperties>(DimensionProperties::For(kind));
        zone->min = IntAttribute(xml, "DimLowInt", 0);
        zone->max = IntAttribute(xml, "DimHighInt", 0);
        zone->key = IntAttribute(xml, "DimKey0", 60);
        zone->level = IntAttribute(xml, "DimKey0", 60);
        zone->index = static_cast<int>(PositionAmongSiblings());
        SetProperties(std::move(zone));
    }

    for (const tinyxml2::XMLElement* c = xml.FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
    {
        const String tag(c->Name());
        if (tag == String("Dimension"))
        {
            auto child = std::make_shared<DimensionNode>();
            DimensionNode& added = *child;
            AddChildNode(std::move(child));
            added.LoadLegacyNodeXml(*c);
        }
        else if (tag == String("NodeRef"))
        {
            AddTarget(String(c->Attribute("Name") != nullptr ? c->Attribute("Name") : ""));
        }
    }
}

void DimensionNode::ResolveTargets()
{
    Element* owner = GetOwner();
    for (const auto& child : children)
    {
        std::vector<DimensionTarget> kept;
        for (const DimensionTarget& target : child->targets)
        {
            Element* found = owner != nullptr ? owner->FindElement(target.name) : nullptr;
            if (found == nullptr)
                continue;
            kept.push_back({target.name, found});
            child->WatchElement(*found);
        }
        child->targets = std::move(kept);
        child->ResolveTargets();
    }
}

//==================================================================================================
// Routing

void DimensionNode::DrawFromBag() noexcept
{
    const std::size_t n = children.size();
    if (n == 0)
        return;
    if (bag.empty())
        for (std::size_t i = 0; i < n && bag.size() < bag.capacity(); ++i)
            bag.push_back(i);
    if (bag.empty())
        return;
    const std::size_t j = bagRandom.NextBelow(static_cast<std::uint32_t>(bag.size()));
    shuffleChoice = bag[j] % n;
    bag[j] = bag.back();
    bag.pop_back();
}

void DimensionNode::ForgetNotes() noexcept
{
    midi.ResetNotes();
    legatoLevel = 0;
    for (const auto& child : children)
        child->ForgetNotes();
}

void DimensionNode::ResetSelection()
{
    const std::size_t n = children.size();
    if (n == 0)
        return;

    cyclePosition = 0;
    randomChoice = pickRandom.NextBelow(static_cast<std::uint32_t>(n));
    bag.clear();
    bag.reserve(n); // the reset runs off the audio thread; routing refills within this capacity
    for (std::size_t i = 0; i < n; ++i)
        bag.push_back(i);
    DrawFromBag();

    auto zone = [](const DimensionNode& child) { return child.properties ? *child.properties : DimensionProperties {}; };
    unsigned lowestKey = ~0u;
    unsigned lowestIndex = ~0u;
    for (const auto& child : children)
    {
        lowestKey = std::min(lowestKey, static_cast<unsigned>(zone(*child).key));
        lowestIndex = std::min(lowestIndex, static_cast<unsigned>(zone(*child).index));
    }

    bool firstTaken = false;
    for (std::size_t i = 0; i < n; ++i)
    {
        DimensionNode& child = *children[i];
        const DimensionProperties p = zone(child);
        bool on = false;
        switch (static_cast<DimensionController>(controller))
        {
            case DimensionController::midiCC:
                on = p.Holds(MidiState::DefaultControllerValue(controllerNumber.value_or(0)));
                break;
            case DimensionController::keySwitch: on = static_cast<unsigned>(p.key) == lowestKey; break;
            case DimensionController::pitchBend: on = p.Holds(0); break;
            case DimensionController::speed:
            case DimensionController::noteDuration: on = p.Holds(100); break;
            case DimensionController::cycle:
                on = ! firstTaken && static_cast<unsigned>(p.index) == lowestIndex;
                firstTaken = firstTaken || on;
                break;
            case DimensionController::randomPick:
            case DimensionController::randomNoRepeat: on = i == 0; break;
            case DimensionController::legato: on = p.level == 0; break;
            default: on = true; break;
        }
        child.selected = on;
    }
    for (const auto& child : children)
        child->ResetSelection();
}

bool DimensionNode::Chooses(DimensionRoute& route, DimensionNode& child, std::size_t index, const RenderEvent& event,
                            bool& remove) noexcept
{
    using dimension_node::IsNoteOn;
    const DimensionProperties p = child.properties ? *child.properties : DimensionProperties {};
    const float rate = route.context.GetSampleRate();
    const auto position = static_cast<std::int64_t>(route.context.GetSamplePosition() + route.context.GetSubBlockOffset()
                                                    + event.time);

    switch (static_cast<DimensionController>(controller))
    {
        case DimensionController::none: return true;
        case DimensionController::midiCC:
            return event.type == EventType::Controller && controllerNumber && event.data1 == *controllerNumber
                   && p.Holds(event.data2);
        case DimensionController::keySwitch:
            if (dimension_node::IsNote(event) && event.data1 == p.key)
            {
                remove = true;
                if (IsNoteOn(event))
                {
                    route.lastKeySwitch = static_cast<std::int64_t>(route.context.GetSamplePosition() + event.time);
                    return true;
                }
            }
            return false;
        case DimensionController::pitchBend:
            return event.type == EventType::PitchBend && p.Holds((event.data1 | (event.data2 << 7)) - 8192);
        case DimensionController::speed:
        {
            bool inZone = false;
            if (IsNoteOn(event))
            {
                const int last = dimension_node::LatestOn(child.midi, [](const MidiState::NoteSlot&) { return true; });
                if (last >= 0)
                    inZone = p.Holds(dimension_node::Hundredths(child.midi.GetNote(last).onTime, position, rate));
            }
            ProcessMidiStateEvent(child.midi, route.context, event);
            return inZone;
        }
        case DimensionController::noteDuration:
            if (IsNoteOn(event))
            {
                const int last = dimension_node::LatestOn(child.midi, [](const MidiState::NoteSlot& s) { return s.count == 0; });
                if (last >= 0)
                {
                    const MidiState::NoteSlot& slot = child.midi.GetNote(last);
                    if (p.Holds(dimension_node::Hundredths(slot.onTime, slot.offTime, rate)))
                        child.selected = true;
                }
            }
            ProcessMidiStateEvent(child.midi, route.context, event);
            return false;
        case DimensionController::cycle:
            return event.type == EventType::NoteOn && cyclePosition == static_cast<std::size_t>(p.index);
        case DimensionController::randomPick: return event.type == EventType::NoteOn && index == randomChoice;
        case DimensionController::randomNoRepeat: return event.type == EventType::NoteOn && index == shuffleChoice;
        default: return false;
    }
}

void DimensionNode::Advance() noexcept
{
    const std::size_t n = children.size();
    cyclePosition = (cyclePosition + 1) % n;
    randomChoice = pickRandom.NextBelow(static_cast<std::uint32_t>(n));
    DrawFromBag();
}

bool DimensionNode::Route(DimensionRoute& route, const RenderEvent& event, bool replace) noexcept
{
    bool remove = false;
    bool anyChosen = false;
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        chosen[i] = Chooses(route, *children[i], i, event, remove) ? 1 : 0;
        anyChosen = anyChosen || chosen[i] != 0;
    }

    if (anyChosen)
    {
        // Key switches struck together add to the selection; every other choice replaces it.
        const bool adds = controller == int(DimensionController::keySwitch) && ! replace;
        for (std::size_t i = 0; i < children.size(); ++i)
            if (chosen[i] != 0)
                children[i]->selected = true;
            else if (! adds)
                children[i]->selected = false;
    }

    for (const auto& child : children)
        remove = child->Route(route, event, replace) || remove;

    if (! children.empty() && event.type == EventType::NoteOn)
        Advance();
    return remove;
}

void DimensionNode::ApplyActivation(const RenderEvent& source, EventBuffer& out, bool on, bool force) noexcept
{
    if (active != on || force)
    {
        active = on;
        for (const DimensionTarget& target : targets)
        {
            if (! on)
            {
                const bool already = std::any_of(out.begin(), out.end(), [&](const RenderEvent& e) {
                    return e.type == EventType::SetElementActive && ElementActivation::Read(e).target == target.element;
                });
                if (already)
                    continue;
            }
            AppendBlockEvent(out, MakeLayerEnable(target.element, on, source.time));
        }
    }
    for (const auto& child : children)
        child->ApplyActivation(source, out, on && child->selected, force);
}

} // namespace qel
