/*
 * Builds an attack-hold-decay envelope out of the base class's generic points and renders nothing
 * itself. Five parameters are registered once, and the constructor binds them to fields of three
 * points in place of the base's step parameters. The id translation in MapParameterId ties both
 * together: the constructor uses it to choose the ids to bind, and callers reach the same
 * parameters by generic position or step id.
 */
#include "engine/modulation/AHD.h"

#include <array>
#include <memory>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
using Ids = AHD::ParameterIds;

constexpr std::uint32_t numPoints = 3;
// Host attribute of time parameters (the second unit integer).
constexpr std::int32_t timeHostAttribute = 6;

// The range starts at 0, so a segment may take no time. The maximum bounds both the value and the
// control mapper's curve, which keeps the two in step.
std::uint32_t RegisterTime(const char* name, const char* displayName, float max, float defaultValue)
{
    ParameterDescription<float> d(name, 0.0f, max, ParameterUnit::Seconds, timeHostAttribute, nullptr,
                                  ParameterAccess::ReadWrite, ParameterScope::State, defaultValue, 32);
    d.SetDisplayName(displayName);
    // Linear in seconds; editors and automation spread their 0..1 range on a curve.
    d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, max, 0.9f));
    // Modulation scales a time rather than shifting it.
    d.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    d.SetVoiceCombination(VoiceCombination::Multiply);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

std::uint32_t RegisterCurve(const char* name, const char* displayName)
{
    ParameterDescription<float> d(name, -1.0f, 1.0f, ParameterUnit::Generic, 0, nullptr, ParameterAccess::ReadWrite,
                                  ParameterScope::State, 0.0f, 32);
    d.SetDisplayName(displayName);
    // A curve only shapes the next segment that starts: modulating it would do nothing.
    d.SetFlag(ParameterFlags::Modulatable, false);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

Ids RegisterAll()
{
    Ids ids;
    ids.attackTime = RegisterTime("AttackTime", "Attack Time", 10.0f, 0.0f);
    ids.attackCurve = RegisterCurve("AttackCurve", "Attack Curve");
    ids.holdTime = RegisterTime("HoldTime", "Hold Time", 10.0f, 1.0f);
    ids.decayTime = RegisterTime("DecayTime", "Decay Time", 30.0f, 0.1f);
    ids.decayCurve = RegisterCurve("DecayCurve", "Decay Curve");
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const Ids& idsAtStart = AHD::RegisterParameters();

/** The id each generic "Param%1" position stands for. */
std::array<std::uint32_t, 9> PositionTable()
{
    // Calling the registering function rather than reading idsAtStart makes the table independent
    // of the order of static initialisation.
    const Ids& own = AHD::RegisterParameters();
    const auto& base = MultiPointEnvelope::GetParameterIds();
    return {base.velocityAmount, base.velocitySens, own.attackTime, own.attackCurve,      own.holdTime,
            own.decayTime,       own.decayCurve,    base.retrigger, base.noteOffRetrigger};
}

struct Rename
{
    std::uint32_t from;
    std::uint32_t to;
};

/** The point parameters the named ones stand for. */
std::array<Rename, 5> RenameTable()
{
    const Ids& own = AHD::RegisterParameters();
    const auto& base = MultiPointEnvelope::GetParameterIds();
    return {{{base.stepTime[0], own.attackTime},
             {base.stepCurve[0], own.attackCurve},
             {base.stepTime[1], own.holdTime},
             {base.stepTime[2], own.decayTime},
             {base.stepCurve[2], own.decayCurve}}};
}
} // namespace

const AHD::ParameterIds& AHD::RegisterParameters()
{
    // The first caller registers, later callers get the same ids, and C++ makes concurrent first
    // calls wait for the initialisation.
    static const Ids ids = RegisterAll();
    return ids;
}

AHD::AHD(const String& instanceName) : MultiPointEnvelope("AHD", instanceName)
{
    // These times and curves repeat the defaults given in RegisterAll (0, 1 and 0.1 seconds,
    // curves 0), so a change there needs one here too.
    AddPoint(0.0f, 1.0f, 0.0f);
    AddPoint(1.0f, 1.0f, 0.0f);
    AddPoint(0.1f, 0.0f, 0.0f);

    const auto& base = GetParameterIds();
    ParameterInfoList<float> floats;
    for (std::uint32_t i = 0; i < numPoints; ++i)
    {
        // During construction the virtual call resolves to this class's own version. Point 0's
        // time is therefore bound as AttackTime, while its level, which has no rename, keeps the
        // base id.
        floats.push_back(MakePointParameterInfo(MapParameterId(base.stepTime[i]), PointField::Time, i));
        floats.push_back(MakePointParameterInfo(MapParameterId(base.stepLevel[i]), PointField::Level, i));
        floats.push_back(MakePointParameterInfo(MapParameterId(base.stepCurve[i]), PointField::Curve, i));
    }
    AddParameters("AHD", std::move(floats));
    // Adding the points and parameters is set-up rather than an edit, so a new envelope starts
    // unmodified.
    ClearModifiedFlag();
}

std::uint32_t AHD::MapParameterId(std::uint32_t parameterId) const
{
    static const std::array<std::uint32_t, 9> positions = PositionTable();
    static const std::array<Rename, 5> renames = RenameTable();

    const std::uint32_t genericBase = ElementParameterIds::Get().GenericBase();
    // The first comparison keeps the unsigned subtraction from wrapping for smaller ids. An offset
    // of 2 gives AttackTime; an offset of 9 is past the table and falls through to the renames.
    if (parameterId >= genericBase && parameterId - genericBase < positions.size())
        return positions[parameterId - genericBase];

    for (const Rename& rename : renames)
        if (rename.from == parameterId)
            return rename.to;
    return parameterId;
}

} // namespace qel

QEL_REGISTER_ELEMENT(AHD, &qel::ElementTypeRegistration::CreateNamed<qel::AHD>)
