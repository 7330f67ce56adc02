#include "engine/modulation/StepEnvelope.h"

#include <algorithm>
#include <cmath>
#include <tinyxml2.h>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
namespace ss = source_support;
using StepIds = StepEnvelope::ParameterIds;

constexpr std::uint16_t stepLevelFlag = 0x20; // marks the per-step parameters for editors
constexpr float stepLog2Of3 = 1.5849625f;

StepIds StepRegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    StepIds ids;
    {
        ParameterDescription<int> d("NumSteps", 16, 1, StepEnvelope::maxSteps, ParameterUnit::Generic, 0,
                                    ParameterAccess::ReadWrite, ParameterScope::Element);
        d.SetFlag(ParameterFlags::Modulatable, false);
        ids.numSteps = registry.RegisterInt(d);
    }
    for (int i = 0; i < StepEnvelope::maxSteps; ++i)
    {
        ParameterDescription<float> d(String("Level%1").Arg(i), -1.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::Element, 0.0f);
        d.SetFlag(ParameterFlags::Saved, false);
        d.SetFlag(ParameterFlags::Modulatable, false);
        d.SetFlag(stepLevelFlag, true);
        ids.level[static_cast<std::size_t>(i)] = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("Freq", 0.0f, 20.0f, ParameterUnit::SyncHertz, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
        d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 20.0f, 0.5f, 1.0f));
        ids.freq = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("ManualTrigger", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetDisplayName("Manual Trigger");
        d.SetFlag(ParameterFlags::Saved, false);
        ids.manualTrigger = registry.RegisterFloat(d);
    }
    ids.retrigger = ss::RegisterTriggerMode("Retrigger", 0, 3);
    ids.bipolar = ss::RegisterElementBool("Bipolar", "Bipolar", false);
    {
        ParameterDescription<int> d("InterpolationMode", 0, 0, 1, ParameterUnit::Generic, 4,
                                    ParameterAccess::ReadWrite, ParameterScope::Element);
        d.SetDisplayName("Interpolation Mode");
        d.SetFlag(ParameterFlags::Modulatable, false);
        d.SetValueToTextFunction([](const Element*, int value) -> String
                                 { return value == 0 ? String("Hold") : value == 1 ? String("Spline") : String(); });
        ids.interpolationMode = registry.RegisterInt(d);
    }
    {
        ParameterDescription<float> d("Smooth", 0.0f, 1.0f, ParameterUnit::Seconds, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 1.0f, 0.5f, 0.1f));
        ids.smooth = registry.RegisterFloat(d);
    }
    return ids;
}

[[maybe_unused]] const StepIds& stepIdsAtStart = StepEnvelope::RegisterParameters();

/** Tangents of a cyclic pattern: central differences, limited so that each segment stays monotone
    (0 at a local extreme, at most three times the smaller neighbouring slope). */
void StepComputeCyclicMonotoneTangents(const float* y, float* t, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float before = y[k] - y[(k + n - 1) % n];
        const float after = y[(k + 1) % n] - y[k];
        if (before * after <= 0.0f)
        {
            t[k] = 0.0f;
            continue;
        }
        const float limit = 3.0f * std::min(std::fabs(before), std::fabs(after));
        t[k] = std::clamp(0.5f * (before + after), -limit, limit);
    }
}
} // namespace

//==================================================================================================
// State

StepEnvelopeState::StepEnvelopeState(StepEnvelope& owner) noexcept : ControlSignalSourceState(owner)
{
}

ElementState* StepEnvelopeState::CloneInto(BlockArena& arena) const
{
    StepEnvelopeState* copy = CloneStateInto(arena, *this);
    if (copy != nullptr)
        copy->heldNotes = 0;
    return copy;
}

void StepEnvelopeState::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    ss::ReleaseHeldNote(heldNotes);
}

//==================================================================================================
// Element

const StepEnvelope::ParameterIds& StepEnvelope::RegisterParameters()
{
    static const ParameterIds ids = StepRegisterAll();
    return ids;
}

StepEnvelope::StepEnvelope(const String& instanceName)
    : ControlSignalSource("StepEnvelope", instanceName, Polarity::Unipolar)
{
    for (int i : {0, 4, 8, 9, 12})
        levels[static_cast<std::size_t>(i)] = 1.0f;
    SetStates(std::make_unique<StepEnvelopeState>(*this), std::make_unique<StepEnvelopeState>(*this));

    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    for (int i = 0; i < maxSteps; ++i)
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.level[static_cast<std::size_t>(i)]), *this,
                                           &StepEnvelope::SetLevel, &StepEnvelope::GetLevel, i));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &StepEnvelope::SetFreq,
                                       &StepEnvelope::GetFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.smooth), *this, &StepEnvelope::SetSmooth,
                                       &StepEnvelope::GetSmooth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.manualTrigger), *this, &StepEnvelope::SetManualTrigger,
                                       &StepEnvelope::GetManualTrigger));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this,
                                      &StepEnvelope::SetSyncToHost, &StepEnvelope::GetSyncToHost));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &StepEnvelope::SetBipolar,
                                      &StepEnvelope::GetBipolar));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.numSteps), *this, &StepEnvelope::SetNumSteps,
                                     &StepEnvelope::GetNumSteps));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.retrigger), *this, &StepEnvelope::SetTriggerMode,
                                     &StepEnvelope::GetTriggerMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.interpolationMode), *this,
                                     &StepEnvelope::SetInterpolationMode, &StepEnvelope::GetInterpolationMode));
    SetDisplayName("Step Envelope");
    AddParameters("StepEnvelope", std::move(floats), std::move(bools), std::move(ints));
    SetPerVoice(triggerMode == 1);
    ClearModifiedFlag();
}

void StepEnvelope::SetNumSteps(int count) noexcept
{
    numSteps = std::clamp(count, 1, maxSteps);
    curveOutOfDate = true;
}

void StepEnvelope::SetLevel(int index, float value) noexcept
{
    if (index < 0 || index >= maxSteps || ! std::isfinite(value))
        return;
    levels[static_cast<std::size_t>(index)] = value;
    curveOutOfDate = true;
}

float StepEnvelope::GetLevel(int index) const noexcept
{
    return index >= 0 && index < maxSteps ? levels[static_cast<std::size_t>(index)] : 0.0f;
}

void StepEnvelope::SetTriggerMode(int mode)
{
    triggerMode = std::clamp(mode, 0, 2);
    SetPerVoice(triggerMode == 1);
}

void StepEnvelope::SetBipolar(bool on)
{
    if (on != IsBipolar())
    {
        const auto& ids = RegisterParameters();
        for (std::size_t i = 0; i < levels.size(); ++i)
        {
            levels[i] = on ? 2.0f * levels[i] - 1.0f : 0.5f * levels[i] + 0.5f;
            NotifyParameterChanged(ids.level[i]);
        }
        curveOutOfDate = true;
    }
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

void StepEnvelope::SetSyncToHost(bool on)
{
    if (on == syncToHost)
        return;
    syncToHost = on;
    auto& voiceTemplate = static_cast<StepEnvelopeState&>(*GetTemplateState());
    voiceTemplate.freq = ss::ConvertSyncedRate(voiceTemplate.freq, tempo, on, 20.0f);
    NotifyParameterChanged(RegisterParameters().freq);
}

void StepEnvelope::SetManualTrigger(StepEnvelopeState& s, float v) noexcept
{
    if (IsPrepared() && v > 0.5f && ! (s.manualTrigger > 0.5f))
    {
        s.manuallyTriggered = true;
        s.position = 0.0;
        s.smoothedValue = 0.0f;
        s.lastSubBlockLength = 32;
    }
    s.manualTrigger = v;
}

int StepEnvelope::StepIndexAt(double position) const noexcept
{
    return ss::FlooredIndex(position, std::clamp(numSteps, 1, maxSteps));
}

std::uint32_t StepEnvelope::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.retrigger, ids.bipolar,           ids.freq,
                                        ids.smooth,    ids.interpolationMode, ids.manualTrigger};
    return source_support::MapPositionalId(parameterId, positional);
}

void StepEnvelope::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    ControlSignalSource::WriteProperties(xml, version);
    const std::string text = ss::FormatFloatList(levels.data(), static_cast<std::size_t>(std::clamp(numSteps, 1, maxSteps)));
    xml.SetAttribute("Levels", text.c_str());
}

bool StepEnvelope::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = ControlSignalSource::ReadProperties(xml, version);
    if (const char* text = xml.Attribute("Levels"); text != nullptr && *text != '\0')
    {
        ss::ParseFloatList(text, levels.data(), levels.size(), ss::UnreadableWord::GivesZero);
        curveOutOfDate = true;
    }
    return result;
}

void StepEnvelope::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<StepEnvelopeState&>(*base);
    if (triggerMode == 2)
    {
        if (! ss::CountLegatoNote(context, state.heldNotes))
            return;
        ss::MarkRenderedUpToNote(context, state, noteEvent);
    }
    else
    {
        ++state.heldNotes;
    }
    state.position = 0.0;
    state.smoothedValue = 0.0f;
    state.lastSubBlockLength = 32;
}

//==================================================================================================
// Rendering

void StepEnvelope::UpdateCurve() noexcept
{
    const int n = std::clamp(numSteps, 1, maxSteps);
    StepComputeCyclicMonotoneTangents(levels.data(), tangents.data(), n);
    for (int k = 0; k < n; ++k)
    {
        const int j = (k + 1) % n;
        const float y0 = levels[static_cast<std::size_t>(k)], y1 = levels[static_cast<std::size_t>(j)];
        const float t0 = tangents[static_cast<std::size_t>(k)], t1 = tangents[static_cast<std::size_t>(j)];
        curve[static_cast<std::size_t>(k)] = {y0, t0, 3.0f * (y1 - y0) - t1 - 2.0f * t0, 2.0f * (y0 - y1) + t0 + t1};
    }
}

void StepEnvelope::Smooth(StepEnvelopeState& state, float* out, std::uint32_t numFrames) const noexcept
{
    const float s = state.smooth * GetSampleRate();
    const float a = s > 0.0f ? std::exp2(-stepLog2Of3 / s) : 0.0f;
    state.smoothingCoefficient = a;
    const auto power = [a](std::uint32_t p) { return std::pow(a, static_cast<float>(p)); };
    float y = state.smoothedValue;
    std::uint32_t p = state.lastSubBlockLength;
    const std::uint32_t count = (numFrames + 31) / 32;
    std::int64_t left = numFrames;
    for (std::uint32_t k = 0; k < count; ++k)
    {
        out[k] += (y - out[k]) * power(p);
        y = out[k];
        p = static_cast<std::uint32_t>(std::min<std::int64_t>(left, 32));
        left -= 32;
    }
    out[count] += (y - out[count]) * power(p);
    state.smoothedValue = y;
    state.lastSubBlockLength = p;
}

void StepEnvelope::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                                 bool wholeBlock) noexcept
{
    auto& state = static_cast<StepEnvelopeState&>(base);
    if (std::isfinite(context.tempo) && context.tempo >= 0.0f)
        tempo = context.tempo;
    const double sr = GetSampleRate();
    const double stepBeats = syncToHost ? static_cast<double>(state.freq)
                                        : static_cast<double>(tempo * 0.016666668f / state.freq);
    const double beatsPerFrame = static_cast<double>(tempo) / 60.0 / sr;
    // A step of no length (a synced rate of 0, a tempo of 0) or no rate: the pattern holds.
    const bool moving = stepBeats > 0.0 && std::isfinite(stepBeats) && sr > 0.0;
    const double stepsPerFrame = moving ? beatsPerFrame / stepBeats : 0.0;

    double p = state.position;
    if (triggerMode == 0 && ! state.manuallyTriggered && moving)
        p = context.songPosition / stepBeats;
    int m = StepIndexAt(p);

    state.previousConstant = state.constant;
    state.constant = false;
    float* const out = state.GetValuePointer(context);
    const std::uint32_t count = (numFrames + 31) / 32;

    if (interpolationMode == 1)
    {
        if (curveOutOfDate)
        {
            curveOutOfDate = false;
            UpdateCurve();
        }
        const float lower = IsBipolar() ? -1.0f : 0.0f;
        double q = p;
        for (std::uint32_t k = 0; k <= count; ++k)
        {
            const auto u = static_cast<float>(q - std::floor(q));
            const Curve& c = curve[static_cast<std::size_t>(StepIndexAt(q))];
            out[k] = std::clamp(c.c0 + u * (c.c1 + u * (c.c2 + u * c.c3)), lower, 1.0f);
            q += 32.0 * stepsPerFrame;
        }
        m = StepIndexAt(q - 32.0 * stepsPerFrame);
        Smooth(state, out, numFrames);
    }
    else
    {
        const double framesLeftInStep = stepsPerFrame > 0.0 ? (1.0 - (p - std::floor(p))) / stepsPerFrame : 1e300;
        if (state.smooth <= 0.0f && framesLeftInStep >= numFrames && wholeBlock)
        {
            state.constant = true;
            state.SetSingleValue(levels[static_cast<std::size_t>(m)]);
        }
        else
        {
            double q = p;
            std::int64_t left = numFrames;
            for (std::uint32_t k = 0; k < count; ++k)
            {
                out[k] = levels[static_cast<std::size_t>(m)];
                q += stepsPerFrame * static_cast<double>(std::min<std::int64_t>(left, 32));
                m = StepIndexAt(q);
                left -= 32;
            }
            out[count] = levels[static_cast<std::size_t>(m)];
            if (state.smooth > 0.0f)
                Smooth(state, out, numFrames);
        }
    }

    // The step of the most recently started state: polled by editors, and signalled when it
    // changes or a new state starts reporting.
    if (state.GetId() == GetPublishedStateId())
    {
        const bool changed = ! stepReportValid || reportedStateId != state.GetId() || reportedStep.load(std::memory_order_relaxed) != m;
        reportedStep.store(m, std::memory_order_relaxed);
        if (changed)
        {
            stepReportValid = true;
            reportedStateId = state.GetId();
            stepChanged(this, CheckedValue<unsigned int>(static_cast<unsigned int>(m)));
        }
    }

    state.position = p + stepsPerFrame * numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(StepEnvelope, &qel::ElementTypeRegistration::CreateNamed<qel::StepEnvelope>)
