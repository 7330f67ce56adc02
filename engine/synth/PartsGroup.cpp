/*
 * Mixes a list of parts as one channel of the synth tree, and saves and loads them in order. The
 * child list owns the parts while the parts vector holds plain pointers to them, so AddPart and
 * RemovePart must keep the two in step. Rendering follows the same path as in a part: children and
 * effects, then sends unless silenced, then the finishing step.
 */
#include "engine/synth/PartsGroup.h"

#include <algorithm>

#include <tinyxml2.h>

#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Part.h"

QEL_REGISTER_ELEMENT(PartsGroup, &qel::ElementTypeRegistration::CreateDefault<qel::PartsGroup>)

namespace qel
{

PartsGroup::PartsGroup() : BasicSynthElement("PartsGroup", "PartsGroup")
{
    BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::Mute | SynthParameters::Solo |
                        SynthParameters::DisplayName | SynthParameters::OutputName);
}

PartsGroup::~PartsGroup()
{
    // These pointers own nothing; the parts themselves are released with the base class's child
    // list.
    parts.clear();
}

void PartsGroup::AddPart(std::shared_ptr<Part> part)
{
    if (part == nullptr)
        return;
    // The reference is taken before the move below empties the shared pointer.
    Part& added = *part;
    // Reserving first means the push_back cannot fail on allocation after the part has joined the
    // tree, which would leave a child missing from the list.
    parts.reserve(parts.size() + 1);
    AddSynthChild(std::move(part));
    parts.push_back(&added);
}

void PartsGroup::RemovePart(Part& part)
{
    const auto it = std::find(parts.begin(), parts.end(), &part);
    if (it == parts.end())
        return;
    // The pointer leaves the list before the child is removed, as removal can destroy the part. A
    // part that is not in the list is ignored.
    parts.erase(it);
    RemoveSynthChild(part);
}

float PartsGroup::GetTotalTune() const noexcept
{
    float tune = GetTune();
    if (const BasicSynthElement* parent = GetSynthParent())
        tune += parent->GetTotalTune();
    return tune;
}

ControlSignalSource* PartsGroup::FindModulationSource(const String& name, bool lock)
{
    const auto creator = name.StartsWith("@") ? GetImplicitSourceCreators().midiEvent : nullptr;
    if (ControlSignalSource* source = FindOrCreateImplicitSource(*this, name, creator, lock))
        return source;
    return BasicSynthElement::FindModulationSource(name, lock);
}

void PartsGroup::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    if (GetOutput(0) == nullptr)
        return;
    RenderBlock(context, state, numFrames);
    FinishBlock(context, state, numFrames, IsMuted() || ! IsAudibleUnderSolo());
}

void PartsGroup::RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept
{
    RenderChildrenAndEffects(context, state, numFrames);
    if (! IsMuted() && IsAudibleUnderSolo())
        RenderBusSends(context, state, numFrames);
}

void PartsGroup::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicSynthElement::SaveToXml(parent, context);
    tinyxml2::XMLElement* own = parent.LastChildElement();
    // A group without parts writes no "Parts" section, which loads back as an empty group.
    if (own == nullptr || parts.empty())
        return;
    tinyxml2::XMLElement* section = own->InsertNewChildElement("Parts");
    for (Part* part : parts)
        if (part->IsSaved())
            part->SaveToXml(*section, context);
}

bool PartsGroup::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Loading replaces the old parts rather than adding to them. Each RemovePart call erases the
    // front entry, so the loop ends.
    while (! parts.empty())
        RemovePart(*parts.front());

    bool ok = BasicSynthElement::LoadFromXml(xml, context, version);
    if (const tinyxml2::XMLElement* section = xml.FirstChildElement("Parts"))
        for (const tinyxml2::XMLElement* node = section->FirstChildElement("Part"); node != nullptr;
             node = node->NextSiblingElement("Part"))
        {
            // Unlike Part::Create, this leaves out the default controller routes.
            auto part = std::make_shared<Part>(0, 0, false);
            // The load call stands left of && so that it still runs after an earlier part has
            // failed; the reverse order would skip it. A part that fails is added all the same.
            ok = part->LoadFromXml(*node, context, version) && ok;
            AddPart(std::move(part));
        }
    return ok;
}

} // namespace qel
