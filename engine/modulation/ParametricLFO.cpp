#include "engine/modulation/ParametricLFO.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"

namespace qel
{

namespace
{
namespace ss = source_support;
using PlfoIds = ParametricLFO::ParameterIds;

PlfoIds PlfoRegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    PlfoIds ids;
    {
        ParameterDescription<float> d("Freq", 0.0f, 50.0f, ParameterUnit::SyncHertz, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.5f);
        d.SetDisplayName("Frequency");
        d.SetControlMapper(std::make_shared<LogMapper>(0.0f, 50.0f, 0.17f));
        ids.freq = registry.RegisterFloat(d);
    }
    ids.phase = ss::RegisterStateFloat("Phase", "Phase", -1.0f, 1.0f, 0.0f, 0);
    ids.depth = ss::RegisterStateFloat("Depth", "Depth", 0.0f, 1.0f, 1.0f, 2);
    ids.shape = ss::RegisterStateFloat("Shape", "Shape", -1.0f, 1.0f, 0.0f, 2);
    ids.pulseWidth = ss::RegisterStateFloat("PulseWidth", "Pulse Width", 0.0f, 1.0f, 0.5f, 2);
    ids.symmetry = ss::RegisterStateFloat("Symmetry", "Symmetry", -1.0f, 1.0f, 0.0f, 2);
    ids.swing = ss::RegisterStateFloat("Swing", "Swing", 0.0f, 2.0f, 0.0f, 2);
    ids.bipolar = ss::RegisterElementBool("Bipolar", "Bipolar", true);
    ids.retrigger = ss::RegisterTriggerMode("Retrigger", 1, 4);
    return ids;
}

[[maybe_unused]] const PlfoIds& plfoIdsAtStart = ParametricLFO::RegisterParameters();

float PlfoMod(float x, float m) noexcept
{
    return std::fmod(x, m);
}
} // namespace

ParametricLFOState::ParametricLFOState(ParametricLFO& owner) noexcept : ControlSignalSourceState(owner)
{
}

ElementState* ParametricLFOState::CloneInto(BlockArena& arena) const
{
    ParametricLFOState* copy = CloneStateInto(arena, *this);
    if (copy != nullptr)
    {
        copy->heldNotes = 0;
        copy->restart = false;
    }
    return copy;
}

void ParametricLFOState::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    ss::ReleaseHeldNote(heldNotes);
}

const ParametricLFO::ParameterIds& ParametricLFO::RegisterParameters()
{
    static const ParameterIds ids = PlfoRegisterAll();
    return ids;
}

ParametricLFO::ParametricLFO(const String& instanceName)
    : ControlSignalSource("ParametricLFO", instanceName, Polarity::Bipolar)
{
    SetStates(std::make_unique<ParametricLFOState>(*this), std::make_unique<ParametricLFOState>(*this));
    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    using P = ParametricLFO;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &P::SetFreq, &P::GetFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.phase), *this, &P::SetPhase, &P::GetPhase));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.shape), *this, &P::SetShape, &P::GetShape));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.pulseWidth), *this, &P::SetPulseWidth, &P::GetPulseWidth));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.symmetry), *this, &P::SetSymmetry, &P::GetSymmetry));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.swing), *this, &P::SetSwing, &P::GetSwing));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.depth), *this, &P::SetDepth, &P::GetDepth));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.retrigger), *this, &P::SetTriggerMode, &P::GetTriggerMode));
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &P::SetSyncToHost, &P::GetSyncToHost));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &P::SetBipolar, &P::GetBipolar));
    SetDisplayName("Parametric LFO");
    AddParameters("ParametricLFO", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

void ParametricLFO::SetFreq(ParametricLFOState& s, float v) noexcept
{
    ss::StoreRestartingInSongMode<ParametricLFOState>(*this, triggerMode, s.freq, v);
}

void ParametricLFO::SetPhase(ParametricLFOState& s, float v) noexcept
{
    ss::StoreRestartingInSongMode<ParametricLFOState>(*this, triggerMode, s.phaseOffset, v);
}

void ParametricLFO::SetTriggerMode(int mode)
{
    triggerMode = ss::SwitchLfoTriggerMode<ParametricLFOState>(*this, mode);
}

void ParametricLFO::SetBipolar(bool on) noexcept
{
    bipolar = on;
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

void ParametricLFO::SetSyncToHost(bool on)
{
    if (on == syncToHost)
        return;
    syncToHost = on;
    ss::ConvertTemplateRate<ParametricLFOState>(*this, on, lastTempo, 1.0e9f, RegisterParameters().freq);
}

std::uint32_t ParametricLFO::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.freq, ids.phase, ids.shape, ids.pulseWidth,
                                        ids.symmetry, ids.swing, ids.depth, ids.bipolar};
    return source_support::MapPositionalId(parameterId, positional);
}

float ParametricLFO::EvaluateShape(double position, float phase, float shape, float symmetry, float pulseWidth,
                                   float swing) noexcept
{
    const auto k = static_cast<float>(2.4 * std::tan(std::numbers::pi * (static_cast<double>(pulseWidth) - 0.5)));
    float e = 0.0f, g = 0.5f;
    if (k < -0.0001f)
    {
        e = std::exp(k);
        g = std::log(0.5f * e + 0.5f) / k;
    }
    else if (k > 0.0001f)
    {
        e = std::exp(-k);
        g = std::log(0.5f * e + 0.5f) / k + 1.0f;
    }

    float h = PlfoMod(static_cast<float>(2.0 * position), 4.0f) * 0.5f - 1.0f;
    const float w = swing * 0.33333334f;
    if (w != 0.0f)
        h = h > w ? (h - w) / (1.0f - w) : (h - w) / (1.0f + w);

    const float s = symmetry;
    float q = PlfoMod((s + 1.0f) - g * (s + 1.0f) + 4.0f + 2.0f * (h - phase), 2.0f);
    if (q < 0.0f)
        q += 2.0f;
    float m = q - 1.0f;
    if (s != 0.0f)
    {
        if (s < -0.999999f)
            m = 0.5f * q;
        else if (s > 0.999999f)
            m = 0.5f * q - 1.0f;
        else
            m = m >= s ? (m - s) / (1.0f - s) : (m - s) / (1.0f + s);
    }
    const float a = std::fabs(m) * 0.99f;
    const float r = a + 0.005f;
    const float p = std::pow((1.0f + shape) / (1.0f - shape), 1.41f);

    float y;
    if (k < -0.0001f)
    {
        const float t = std::exp(r * k);
        y = r > g ? std::pow(2.0f * (t - e) / (1.0f - e), p) - 1.0f : 1.0f - std::pow((2.0f * t - 2.0f) / (e - 1.0f), p);
    }
    else if (k > 0.0001f)
    {
        const float t = std::exp((a - 0.995f) * k);
        y = r > g ? std::pow((2.0f * t - 2.0f) / (e - 1.0f), p) - 1.0f : 1.0f - std::pow(2.0f * (t - e) / (1.0f - e), p);
    }
    else
    {
        y = r > 0.5f ? std::pow(1.99f - 1.98f * std::fabs(m), p) - 1.0f : 1.0f - std::pow(2.0f * r, p);
    }
    return std::isfinite(y) ? std::clamp(y, -1.0f, 1.0f) : 0.0f;
}

void ParametricLFO::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    if (ElementState* base = GetStateFor(context))
        ss::RequestRestartForNote(context, static_cast<ParametricLFOState&>(*base), triggerMode, noteEvent);
}

void ParametricLFO::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                                  bool) noexcept
{
    auto& state = static_cast<ParametricLFOState&>(base);
    state.previousConstant = state.constant;
    state.constant = false;
    if (std::isfinite(context.tempo) && context.tempo >= 0.0f)
        lastTempo = context.tempo;

    if (triggerMode == 3)
    {
        if (state.restart || context.positionChanged || dynamic_cast<Keygroup*>(GetParent()) != nullptr)
        {
            const double beatsPerCycle =
                syncToHost ? static_cast<double>(state.freq)
                           : static_cast<double>(static_cast<float>(lastTempo * (1.0 / 60.0) / state.freq));
            // A cycle of no length has no song phase: the position holds.
            if (beatsPerCycle > 0.0 && std::isfinite(beatsPerCycle))
                state.position = ss::FlooredFraction(context.songPosition / beatsPerCycle);
            state.restart = false;
        }
    }
    else if (state.restart)
    {
        state.position = 0.0;
        state.restart = false;
    }

    const float rate = GetSampleRate();
    const double d = rate > 0.0f ? ss::CyclesPerSecond(state.freq, syncToHost, lastTempo) / rate : 0.0;
    float* const out = state.GetValuePointer(context);
    const std::uint32_t count = ((numFrames + 31) >> 5) + 1;
    double p = state.position;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const float y = EvaluateShape(p, state.phaseOffset, state.shape, state.symmetry, state.pulseWidth, state.swing);
        out[i] = bipolar ? y * state.depth : (0.5f * y + 0.5f) * state.depth;
        p += 32.0 * d;
    }
    const double next = std::fmod(state.position + d * numFrames, 2.0);
    state.position = std::isfinite(next) ? (next < 0.0 ? next + 2.0 : next) : 0.0;
}

} // namespace qel

QEL_REGISTER_ELEMENT(ParametricLFO, &qel::ElementTypeRegistration::CreateNamed<qel::ParametricLFO>)
