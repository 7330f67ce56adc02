#include "engine/modulation/DAHDSR.h"

#include <array>
#include <cstring>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
using Ids = DAHDSR::ParameterIds;

constexpr std::uint32_t numPoints = 5;
constexpr std::uint32_t sustainPoint = 3;
constexpr std::uint32_t releasePoint = 4;

// Release time of envelopes from documents that did not store one, and their velocity amount.
constexpr float legacyReleaseTime = 0.05f;
constexpr float legacyVelocityAmount = 0.8f;

enum class TimeKind
{
    Delay,  // additive modulation, curve mapper for modulation and controls
    Scaled, // multiplicative modulation, linear modulation mapper, curve mapper for controls
};

std::uint32_t RegisterTime(const char* name, const char* displayName, float max, float defaultValue, TimeKind kind)
{
    const auto curve = std::make_shared<CurveMapper>(0.0f, max, 0.9f);
    ParameterDescription<float> d(name, 0.0f, max, ParameterUnit::Seconds, 6, kind == TimeKind::Delay ? curve : nullptr,
                                  ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    d.SetDisplayName(displayName);
    d.SetControlMapper(curve);
    if (kind == TimeKind::Scaled)
    {
        d.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
        d.SetVoiceCombination(VoiceCombination::Multiply);
    }
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

std::uint32_t RegisterCurve(const char* name, const char* displayName)
{
    ParameterDescription<float> d(name, -1.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                  ParameterScope::State, 0.0f);
    d.SetDisplayName(displayName);
    d.SetFlag(ParameterFlags::Modulatable, false);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

Ids RegisterAll()
{
    Ids ids;
    ids.delayTime = RegisterTime("DelayTime", "Delay Time", 10.0f, 0.0f, TimeKind::Delay);
    ids.attackTime = RegisterTime("AttackTime", "Attack Time", 10.0f, 0.0f, TimeKind::Scaled);
    ids.attackCurve = RegisterCurve("AttackCurve", "Attack Curve");
    ids.holdTime = RegisterTime("HoldTime", "Hold Time", 10.0f, 0.0f, TimeKind::Scaled);
    ids.decayTime = RegisterTime("DecayTime", "Decay Time", 30.0f, 0.0f, TimeKind::Scaled);
    ids.decayCurve = RegisterCurve("DecayCurve", "Decay Curve");
    {
        ParameterDescription<float> d("SustainLevel", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
        d.SetDisplayName("Sustain Level");
        ids.sustainLevel = ParameterRegistry::GetInstance().RegisterFloat(d);
    }
    ids.releaseTime = RegisterTime("ReleaseTime", "Release Time", 20.0f, legacyReleaseTime, TimeKind::Scaled);
    ids.releaseCurve = RegisterCurve("ReleaseCurve", "Release Curve");
    return ids;
}

[[maybe_unused]] const Ids& idsAtStart = DAHDSR::RegisterParameters();

// The parameter ids in the order of the generic "Param%1" ids.
std::array<std::uint32_t, 13> PositionalIds()
{
    const auto& base = MultiPointEnvelope::GetParameterIds();
    const auto& own = DAHDSR::GetParameterIds();
    return {base.velocityAmount, base.velocitySens, own.delayTime,        own.attackCurve,  own.attackTime,
            own.holdTime,        own.decayTime,     own.decayCurve,       own.sustainLevel, own.releaseTime,
            own.releaseCurve,    base.retrigger,    base.noteOffRetrigger};
}

struct StepMapping
{
    std::uint32_t from;
    std::uint32_t to;
};

// The step ids of the point values that have names of their own.
std::array<StepMapping, 9> StepMappings()
{
    const auto& base = MultiPointEnvelope::GetParameterIds();
    const auto& own = DAHDSR::GetParameterIds();
    return {{{base.stepTime[0], own.delayTime},
             {base.stepTime[1], own.attackTime},
             {base.stepCurve[1], own.attackCurve},
             {base.stepTime[2], own.holdTime},
             {base.stepTime[3], own.decayTime},
             {base.stepCurve[3], own.decayCurve},
             {base.stepLevel[3], own.sustainLevel},
             {base.stepTime[4], own.releaseTime},
             {base.stepCurve[4], own.releaseCurve}}};
}
} // namespace

const DAHDSR::ParameterIds& DAHDSR::RegisterParameters()
{
    static const ParameterIds ids = RegisterAll();
    return ids;
}

DAHDSR::DAHDSR(const String& instanceName) : MultiPointEnvelope("DAHDSR", instanceName)
{
    AddPoint(0.0f, 0.0f, 0.0f);
    AddPoint(0.0f, 1.0f, 0.0f);
    AddPoint(0.0f, 1.0f, 0.0f);
    AddPoint(0.0f, 1.0f, 0.0f);
    AddPoint(legacyReleaseTime, 0.0f, 0.0f);
    SetLoopStart(sustainPoint);
    SetLoopEnd(sustainPoint);
    SetReleasePoint(releasePoint, true);

    const auto& steps = MultiPointEnvelope::GetParameterIds();
    ParameterInfoList<float> floats;
    for (std::uint32_t i = 0; i < numPoints; ++i)
    {
        floats.push_back(MakePointParameterInfo(MapParameterId(steps.stepTime[i]), PointField::Time, i));
        floats.push_back(MakePointParameterInfo(MapParameterId(steps.stepLevel[i]), PointField::Level, i));
        floats.push_back(MakePointParameterInfo(MapParameterId(steps.stepCurve[i]), PointField::Curve, i));
    }
    AddParameters("DAHDSR", std::move(floats));
    ClearModifiedFlag();
}

std::shared_ptr<DAHDSR> DAHDSR::CreateWithLegacyDefaults(const String& instanceName)
{
    auto envelope = std::make_shared<DAHDSR>(instanceName);
    const auto& ids = GetParameterIds();
    envelope->SetFloatParameter(ids.attackCurve, 0.5f);
    envelope->SetFloatParameter(ids.decayCurve, -0.97f);
    envelope->SetFloatParameter(ids.releaseCurve, -0.97f);
    envelope->SetFloatParameter(MultiPointEnvelope::GetParameterIds().velocityAmount, 0.83f);
    return envelope;
}

void DAHDSR::SetSustainEnabled(bool on)
{
    SetReleasePoint(releasePoint, on);
}

std::uint32_t DAHDSR::MapParameterId(std::uint32_t parameterId) const
{
    static const std::array<std::uint32_t, 13> positional = PositionalIds();
    static const std::array<StepMapping, 9> steps = StepMappings();

    const std::uint32_t genericBase = ElementParameterIds::Get().GenericBase();
    if (parameterId >= genericBase && parameterId - genericBase < positional.size())
        return positional[parameterId - genericBase];

    for (const StepMapping& mapping : steps)
        if (mapping.from == parameterId)
            return mapping.to;
    return parameterId;
}

std::uint32_t DAHDSR::GetParameterIdByName(const char* name) const
{
    if (const std::uint32_t id = MultiPointEnvelope::GetParameterIdByName(name); id != 0)
        return id;
    if (name == nullptr)
        return 0;

    // Names of an older envelope editor.
    if (std::strcmp(name, "EnvStep0>Time") == 0)
        return GetParameterIds().attackTime;
    if (std::strcmp(name, "EnvStep2>Time") == 0)
        return GetParameterIds().decayTime;
    return 0;
}

void DAHDSR::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    // No source or event-processor sections: an envelope has neither.
    Element::SaveToXml(parent, context);
    if (! context.flatLayout)
        return;

    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    xml->SetName("AHDSR");
    if (const char* mode = xml->Attribute("Retrigger"))
        xml->SetAttribute("EnableReTrigger", mode);
    xml->DeleteAttribute("Retrigger");
    xml->SetAttribute("Version", "1");
    xml->DeleteAttribute("ShouldFakeTridexReleaseTriggerBug");
}

bool DAHDSR::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = MultiPointEnvelope::ReadProperties(xml, version);
    const auto& ids = GetParameterIds();
    const String& name = GetName();

    if (version != ElementLoadContext::legacyLayout)
    {
        // Pitch envelopes follow the note, not the key.
        if (name == "Pitch Env")
            SetReleasePoint(releasePoint, false);
        return result;
    }

    if (name == "Amp. Env")
    {
        // Older amplitude envelopes keep a stored attack curve and always had these decays. Without
        // a stored attack curve the curve stays 0.
        float attackCurve = 0.5f;
        if (xml.QueryFloatAttribute("AttackCurve", &attackCurve) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(ids.attackCurve, attackCurve);
        SetFloatParameter(ids.decayCurve, -0.97f);
        SetFloatParameter(ids.releaseCurve, -0.97f);
    }
    else if (name == "Pitch Env")
    {
        SetReleasePoint(releasePoint, false);
        SetFloatParameter(ids.sustainLevel, 0.0f);
        SetFloatParameter(MultiPointEnvelope::GetParameterIds().velocityAmount, 0.0f);
    }

    if (xml.Attribute("ReleaseTime") == nullptr)
        SetFloatParameter(ids.releaseTime, legacyReleaseTime);
    if (xml.Attribute("VelocityAmount") == nullptr)
        SetFloatParameter(MultiPointEnvelope::GetParameterIds().velocityAmount, legacyVelocityAmount);
    return result;
}

} // namespace qel

// The factory also serves the older type name "AHDSR" through this creator (a type-table alias).
QEL_REGISTER_ELEMENT(DAHDSR, &qel::ElementTypeRegistration::CreateNamed<qel::DAHDSR>)
