/*
 * Keeps the instrument's parts and groups in two places: the element tree, which receives the
 * shared pointers, and an ordered list of plain pointers used for lookup, saving and loading. The
 * add methods and RemoveChild change both together, and loading goes through them too, so list and
 * tree stay in step. Saving writes the list in order, and loading appends in document order, which
 * preserves that order.
 */
#include "engine/synth/Synth.h"

#include <algorithm>

#include <tinyxml2.h>

#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Part.h"
#include "engine/synth/PartsGroup.h"

QEL_REGISTER_ELEMENT(Synth, &qel::ElementTypeRegistration::CreateDefault<qel::Synth>)

namespace qel
{

Synth::Synth() : BasicSynthElement("Synth", "qel")
{
    BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::DisplayName |
                        SynthParameters::OutputName);
}

Synth::~Synth()
{
    // Frees no child, as the list holds plain pointers only.
    children.clear();
}

void Synth::AddPart(std::shared_ptr<Part> part)
{
    if (part == nullptr)
        return;
    // Taken before the move below, which leaves the shared pointer empty.
    Part& added = *part;
    // Growing the list first means the push_back after AddSynthChild cannot fail and leave a child
    // in the tree but not in the list.
    children.reserve(children.size() + 1);
    AddSynthChild(std::move(part));
    children.push_back(&added);
    // Comes last, so listeners find the part in both the tree and the list.
    PartAdded(this, &added);
}

void Synth::AddPartsGroup(std::shared_ptr<PartsGroup> group)
{
    if (group == nullptr)
        return;
    BasicSynthElement& added = *group;
    children.reserve(children.size() + 1);
    AddSynthChild(std::move(group));
    children.push_back(&added);
}

void Synth::RemoveChild(BasicSynthElement& child)
{
    const auto it = std::find(children.begin(), children.end(), &child);
    if (it == children.end())
        return;
    // Erased before the tree lets go, since that may drop the last reference and leave a dangling
    // pointer here.
    children.erase(it);
    RemoveSynthChild(child);
}

void Synth::AddAuxEffect(std::shared_ptr<AuxEffect> aux)
{
    if (aux == nullptr)
        return;
    if (aux->GetName().IsEmpty())
        aux->SetName(MakeUniqueChildName("Aux", 0));
    AddAux(std::move(aux));
}

ControlSignalSource* Synth::FindModulationSource(const String& name, bool lock)
{
    const auto creator = name.StartsWith("@") ? GetImplicitSourceCreators().midiEvent : nullptr;
    if (ControlSignalSource* source = FindOrCreateImplicitSource(*this, name, creator, lock))
        return source;
    return BasicSynthElement::FindModulationSource(name, lock);
}

void Synth::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicSynthElement::SaveToXml(parent, context);
    // Relies on the base having appended this synth's element as the last child of parent.
    tinyxml2::XMLElement* own = parent.LastChildElement();
    if (own == nullptr || children.empty())
        return;

    tinyxml2::XMLElement* section = own->InsertNewChildElement("Children");
    for (BasicSynthElement* child : children)
        if (child->IsSaved())
            child->SaveToXml(*section, context);
}

bool Synth::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // RemoveChild erases the front entry, so the loop ends with an empty list.
    while (! children.empty())
        RemoveChild(*children.front());

    bool ok = BasicSynthElement::LoadFromXml(xml, context, version);
    const tinyxml2::XMLElement* section = xml.FirstChildElement("Children");
    if (section == nullptr)
        return ok;

    for (const tinyxml2::XMLElement* node = section->FirstChildElement(); node != nullptr;
         node = node->NextSiblingElement())
    {
        // The synth knows its own kinds of children; anything else comes from the factory.
        const String tag(node->Name());
        std::shared_ptr<Element> created = tag == "Part"         ? Part::Create(String())
                                           : tag == "PartsGroup" ? std::make_shared<PartsGroup>()
                                                                 : ElementFactory::Instance().Create(tag);
        if (auto part = std::dynamic_pointer_cast<Part>(created))
        {
            // The load stands left of the && so that it still runs after an earlier failure; a
            // part that fails to load is added all the same.
            ok = part->LoadFromXml(*node, context, version) && ok;
            AddPart(std::move(part));
        }
        else if (auto group = std::dynamic_pointer_cast<PartsGroup>(created))
        {
            ok = group->LoadFromXml(*node, context, version) && ok;
            AddPartsGroup(std::move(group));
        }
    }
    return ok;
}

} // namespace qel
