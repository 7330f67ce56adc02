#include "engine/modulation/MultiPointEnvelope.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/MultiPointEnvelopeMailbox.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
using Ids = MultiPointEnvelope::ParameterIds;

// Bit 0x20 marks the per-point parameters for editors.
constexpr std::uint16_t pointParameterFlag = 0x20;

// Point parameters beyond the first six are neither modulatable nor saved: the subclasses save
// the points they offer under their own names.
constexpr std::uint32_t numModulatablePoints = 6;

void MakeElementLevel(ParameterDescriptionBase& description)
{
    description.SetFlag(ParameterFlags::Modulatable, false);
}

std::uint32_t RegisterPointFloat(const char* prefix, std::uint32_t index, float min, float max, ParameterUnit unit,
                                 std::int32_t hostAttribute, ParameterDescription<float>::MapperPointer mapper)
{
    const String name = String(prefix).Arg(static_cast<unsigned>(index));
    ParameterDescription<float> description(name, min, max, unit, hostAttribute, mapper, ParameterAccess::ReadWrite,
                                            ParameterScope::State, 0.0f);
    if (mapper != nullptr)
        description.SetControlMapper(mapper);
    description.SetFlag(ParameterFlags::Saved, false);
    description.SetFlag(pointParameterFlag, true);
    description.SetFlag(ParameterFlags::Modulatable, index < numModulatablePoints);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

Ids RegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    Ids ids;

    {
        ParameterDescription<float> d("VelocityAmount", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetDisplayName("Velocity Amount");
        d.SetFlag(ParameterFlags::Modulatable, false);
        d.SetValueToTextFunction([](const Element*, float value)
                                 { return MultiPointEnvelope::VelocityAmountText(value); });
        ids.velocityAmount = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("VelocitySens", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.75f);
        d.SetDisplayName("Velocity Sensitivity");
        d.SetFlag(ParameterFlags::Modulatable, false);
        ids.velocitySens = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<int> d("Retrigger", 1, 0, 2, ParameterUnit::Generic, 4, ParameterAccess::ReadWrite,
                                    ParameterScope::Element);
        d.SetDisplayName("Trigger Mode");
        MakeElementLevel(d);
        d.SetValueToTextFunction(
            [](const Element*, int value) -> String
            {
                static const char* const texts[] = {"No Retrigger", "Retrigger", "Legato"};
                return value >= 0 && value <= 2 ? String(texts[value]) : String();
            });
        ids.retrigger = registry.RegisterInt(d);
    }
    {
        ParameterDescription<int> d("NumSteps", 1, 1, 128, ParameterUnit::Generic);
        d.SetFlag(ParameterFlags::ReadOnly, true);
        ids.numSteps = registry.RegisterInt(d);
    }

    const auto timeMapper = std::make_shared<CurveMapper>(0.0f, 20.0f, 0.9f);
    for (std::uint32_t i = 0; i < MultiPointEnvelope::maxPoints; ++i)
        ids.stepTime[i] = RegisterPointFloat("StepTime%1", i, 0.0f, 20.0f, ParameterUnit::SyncSeconds, 6, timeMapper);
    for (std::uint32_t i = 0; i < MultiPointEnvelope::maxPoints; ++i)
        ids.stepLevel[i] = RegisterPointFloat("StepLevel%1", i, 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr);
    for (std::uint32_t i = 0; i < MultiPointEnvelope::maxPoints; ++i)
        ids.stepCurve[i] = RegisterPointFloat("StepCurve%1", i, -1.0f, 1.0f, ParameterUnit::Generic, 0, nullptr);

    {
        ParameterDescription<float> d("Speed", 0.1f, 10.0f, ParameterUnit::Generic, 0,
                                      std::make_shared<CurveMapper>(0.1f, 10.0f, 0.5f, 1.0f),
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
        ids.speed = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("Smooth", 0.0f, 1.0f, ParameterUnit::Seconds, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 1.0f, 0.5f, 0.1f));
        ids.smooth = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<bool> d("Bipolar", false, ParameterAccess::ReadWrite, ParameterScope::Element);
        MakeElementLevel(d);
        d.SetFlag(ParameterFlags::Immediate, true);
        ids.bipolar = registry.RegisterBool(d);
    }
    {
        ParameterDescription<bool> d("NoteOffRetrigger", false, ParameterAccess::ReadWrite, ParameterScope::Element);
        d.SetDisplayName("Note Off Retrigger");
        MakeElementLevel(d);
        ids.noteOffRetrigger = registry.RegisterBool(d);
    }
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const Ids& idsAtStart = MultiPointEnvelope::RegisterParameters();
} // namespace

const MultiPointEnvelope::ParameterIds& MultiPointEnvelope::RegisterParameters()
{
    static const ParameterIds ids = RegisterAll();
    return ids;
}

//==================================================================================================
// Construction

MultiPointEnvelope::MultiPointEnvelope(const String& typeName, const String& instanceName)
    : ControlSignalSource(typeName, instanceName, Polarity::Unipolar), mailbox(std::make_unique<SharedStateMailbox>())
{
    auto voiceTemplate = std::make_unique<MultiPointEnvelopeState>(*this);
    auto shared = std::make_unique<MultiPointEnvelopeState>(*this);
    // Replacing the base's shared state hands its published role to the new one.
    SetStates(std::move(voiceTemplate), std::move(shared));

    const auto& ids = GetParameterIds();
    auto& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.velocityAmount), *this,
                                       &MultiPointEnvelope::SetVelocityAmount, &MultiPointEnvelope::GetVelocityAmount));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.velocitySens), *this,
                                       &MultiPointEnvelope::SetVelocitySens, &MultiPointEnvelope::GetVelocitySens));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.noteOffRetrigger), *this,
                                      &MultiPointEnvelope::SetNoteOffRetrigger,
                                      &MultiPointEnvelope::GetNoteOffRetrigger));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.retrigger), *this, &MultiPointEnvelope::SetTriggerMode,
                                     &MultiPointEnvelope::GetTriggerMode));

    AddParameters("MultiPointEnvelope", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

MultiPointEnvelope::~MultiPointEnvelope() = default;

MultiPointEnvelopeState& MultiPointEnvelope::GetTemplateEnvelopeState() const noexcept
{
    return static_cast<State&>(*GetTemplateState());
}

MultiPointEnvelopeState& MultiPointEnvelope::GetSharedEnvelopeState() const noexcept
{
    return static_cast<State&>(*GetSharedState());
}

//==================================================================================================
// Parameters

void MultiPointEnvelope::SetTriggerMode(int mode)
{
    triggerMode = mode;
    SetPerVoice(mode == retrigger);

    // The shared state may be rendering on the audio thread: it takes these requests itself.
    State& shared = GetSharedEnvelopeState();
    shared.startPending.store(mode == noRetrigger, std::memory_order_release);
    shared.heldCountResetPending.store(true, std::memory_order_release);
}

String MultiPointEnvelope::VelocityAmountText(float value)
{
    const double percent = 100.0 * static_cast<double>(value);
    const double decibels = -20.0 * std::log10(std::max(1.0 - static_cast<double>(value), 1e-20));
    char text[64];
    std::snprintf(text, sizeof(text), "%.1f%% (%.1fdB)", percent, decibels);
    return String(text);
}

std::unique_ptr<ParameterInfo<float>> MultiPointEnvelope::MakePointParameterInfo(std::uint32_t parameterId,
                                                                                 PointField field, std::uint32_t index)
{
    const ParameterDescription<float>* description = ParameterRegistry::GetInstance().FindFloat(parameterId);
    if (description == nullptr)
        return nullptr;

    switch (field)
    {
        case PointField::Time:
            return MakeParameterInfo(*description, *this, &MultiPointEnvelope::SetPointTime,
                                     &MultiPointEnvelope::GetPointTime, index);
        case PointField::Level:
            return MakeParameterInfo(*description, *this, &MultiPointEnvelope::SetPointLevel,
                                     &MultiPointEnvelope::GetPointLevel, index);
        case PointField::Curve:
            return MakeParameterInfo(*description, *this, &MultiPointEnvelope::SetPointCurve,
                                     &MultiPointEnvelope::GetPointCurve, index);
    }
    return nullptr;
}

std::unique_ptr<ParameterInfo<bool>> MultiPointEnvelope::MakeTempoSyncParameterInfo()
{
    return MakeParameterInfo(*ParameterRegistry::GetInstance().FindBool(GetSyncToHostParameterId()), *this,
                             &MultiPointEnvelope::SetTempoSync, &MultiPointEnvelope::GetTempoSync);
}

//==================================================================================================
// Voices

bool MultiPointEnvelope::IsPerVoice(RenderContext&)
{
    return triggerMode != noRetrigger;
}

bool MultiPointEnvelope::IsPerVoiceForRelease(RenderContext&)
{
    return triggerMode != noRetrigger;
}

void MultiPointEnvelope::ForgetState(const State&) noexcept
{
    lastPosition.Reset();
}

} // namespace qel
