#include "engine/events/Groove.h"

#include <tinyxml2.h>

#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

QEL_REGISTER_ELEMENT(Groove, &qel::ElementTypeRegistration::CreateDefault<qel::Groove>)

namespace qel
{

namespace groove_element
{
std::uint32_t Depth(const char* name)
{
    return ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
        name, 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::Element, 1.0f));
}

Groove::ParameterIds RegisterAll()
{
    Groove::ParameterIds ids;
    ids.positionDepth = Depth("GroovePositionDepth");
    ids.velocityDepth = Depth("GrooveVelocityDepth");
    ids.path = ParameterRegistry::GetInstance().RegisterString(
        ParameterDescription<String>("GroovePath", String(), ParameterAccess::ReadWrite, ParameterScope::Element));
    return ids;
}

[[maybe_unused]] const Groove::ParameterIds& idsAtStart = Groove::RegisterParameters();
} // namespace groove_element

const Groove::ParameterIds& Groove::RegisterParameters()
{
    static const ParameterIds ids = groove_element::RegisterAll();
    return ids;
}

Groove::Groove() : ProcessingElement("Groove", String())
{
    const ParameterIds& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.positionDepth), *this, &Groove::SetPositionDepth,
                                       &Groove::GetPositionDepth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.velocityDepth), *this, &Groove::SetVelocityDepth,
                                       &Groove::GetVelocityDepth));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.path), *this, &Groove::SetGroovePathString,
                                        &Groove::GetGroovePathString));
    AddParameters("Groove", std::move(floats), {}, {}, std::move(strings));
    ClearModifiedFlag();
}

Groove::~Groove() = default;

void Groove::SetPositionDepth(float depth)
{
    positionDepth.store(depth, std::memory_order_relaxed);
    changed();
}

void Groove::SetVelocityDepth(float depth)
{
    velocityDepth.store(depth, std::memory_order_relaxed);
    changed();
}

double Groove::ShiftPosition(double beats, double depth) const noexcept
{
    if (grooveTemplate.GetNumSteps() == 0)
        return beats;
    return grooveTemplate.ApplyTimeShift(beats, depth);
}

double Groove::TimeShiftAt(double beats, double scale) const noexcept
{
    return grooveTemplate.GetNumSteps() == 0 ? 0.0 : grooveTemplate.GetTimeShift(beats, scale);
}

double Groove::VelocityShiftAt(double beats) const noexcept
{
    return grooveTemplate.GetNumSteps() == 0 ? 0.0 : grooveTemplate.GetVelocityShift(beats);
}

void Groove::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    ProcessingElement::SaveToXml(parent, context);
    if (tinyxml2::XMLElement* const xml = parent.LastChildElement())
        grooveTemplate.SaveToXml(*xml);
}

bool Groove::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = ProcessingElement::LoadFromXml(xml, context, version);
    (void) grooveTemplate.LoadFromXml(xml);
    return loaded;
}

} // namespace qel
