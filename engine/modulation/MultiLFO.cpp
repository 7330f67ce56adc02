#include "engine/modulation/MultiLFO.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
namespace ss = source_support;
using MlfoIds = MultiLFO::ParameterIds;
constexpr double mlfoTwoPi = 2.0 * std::numbers::pi;
constexpr float mlfoMaxHz = 20.0f;

MlfoIds MlfoRegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    MlfoIds ids;
    ids.sineDepth = ss::RegisterStateFloat("SineDepth", "Sine Depth", -1.0f, 1.0f, 0.0f, 2);
    ids.triangleDepth = ss::RegisterStateFloat("TriangleDepth", "Triangle Depth", -1.0f, 1.0f, 0.0f, 2);
    ids.sawDepth = ss::RegisterStateFloat("SawDepth", "Saw Depth", -1.0f, 1.0f, 0.0f, 2);
    ids.squareDepth = ss::RegisterStateFloat("SquareDepth", "Square Depth", -1.0f, 1.0f, 0.0f, 2);
    ids.noiseDepth = ss::RegisterStateFloat("NoiseDepth", "Noise Depth", -1.0f, 1.0f, 0.0f, 2);
    ids.pulseWidth = ss::RegisterStateFloat("PulseWidth", "Pulse Width", 0.05f, 0.95f, 0.5f, 2);
    {
        ParameterDescription<float> d("RiseTime", 0.0f, 10.0f, ParameterUnit::Seconds, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetDisplayName("Rise Time");
        d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 10.0f, 0.9f));
        ids.riseTime = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("Freq", 0.0f, mlfoMaxHz, ParameterUnit::SyncHertz, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.5f);
        d.SetDisplayName("Frequency");
        d.SetControlMapper(std::make_shared<LogMapper>(0.0f, mlfoMaxHz, 0.01f));
        ids.freq = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<float> d("Depth", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
        d.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
        d.SetVoiceCombination(VoiceCombination::Multiply);
        ids.depth = registry.RegisterFloat(d);
    }
    ids.phase = ss::RegisterStateFloat("Phase", "Phase", 0.0f, 1.0f, 0.0f, 0);
    {
        ParameterDescription<float> d("ManualTrigger", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetDisplayName("Manual Trigger");
        d.SetFlag(ParameterFlags::Saved, false);
        ids.manualTrigger = registry.RegisterFloat(d);
    }
    ids.retrigger = ss::RegisterTriggerMode("Retrigger", 1, 4);
    ids.bipolar = ss::RegisterElementBool("Bipolar", "Bipolar", true);
    ids.invert = ss::RegisterElementBool("Invert", "Invert", false);
    ids.normalizeOutput = ss::RegisterElementBool("NormalizeOutput", "NormalizeOutput", true);
    {
        // Normalised 0.5 maps to 0.1 s.
        ParameterDescription<float> d("Smooth", 0.0f, 1.0f, ParameterUnit::Seconds, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetControlMapper(std::make_shared<CurveMapper>(0.0f, 1.0f, 0.5f, 0.1f));
        ids.smooth = registry.RegisterFloat(d);
    }
    return ids;
}

[[maybe_unused]] const MlfoIds& mlfoIdsAtStart = MultiLFO::RegisterParameters();

// The five shapes at a phase in [0, 1).
double MlfoTriangle(double a) noexcept
{
    return a < 0.5 ? 1.0 - 4.0 * a : 4.0 * a - 3.0;
}

double MlfoSaw(double a) noexcept
{
    return a < 0.5 ? 1.0 - 4.0 * a : 3.0 - 4.0 * a;
}

double MlfoPulse(double a, double width) noexcept
{
    return a < width ? 1.0 : -1.0;
}

// Where the sine's slope cancels those of triangle and saw; 0 when there is no such phase.
double MlfoCancellingPhase(double numerator, double sineWeight) noexcept
{
    const double phi = std::acos(numerator / (mlfoTwoPi * sineWeight)) / mlfoTwoPi;
    return std::isfinite(phi) ? std::clamp(phi, 0.0, 1.0) : 0.0;
}
} // namespace

//==================================================================================================
// Evaluation

double MultiLFOEvaluation::NextNoise() noexcept
{
    if (defaultSequence != nullptr)
    {
        const auto x1 = static_cast<double>((*defaultSequence)());
        const auto x2 = static_cast<double>((*defaultSequence)());
        return -1.0 + 2.0 * (x1 + x2 * 4294967296.0) * 0x1p-64;
    }
    const double value = -1.0 + 2.0 * static_cast<double>(ss::MixSeed(ss::NextLcg(noise), 0)) * 0x1p-64;
    return value < 1.0 ? value : -1.0; // a draw rounding up to 1 wraps to the bottom of [-1, 1)
}

double MultiLFOEvaluation::Evaluate() noexcept
{
    const double a = phase;
    const double s = (sineWeight * std::sin(mlfoTwoPi * a) + triangleWeight * MlfoTriangle(a) + sawWeight * MlfoSaw(a)
                      + squareWeight * MlfoPulse(a, pulseWidth) + noiseWeight * (a < 0.5 ? noiseA : noiseB))
                     * normalisationGain;
    lastRawValue = s;
    double e = smoothingLength != 0.0 ? smoothedValue : s;
    if (invert)
        e = -e;
    double rise = 1.0;
    if (riseLength > 0.0 && elapsed < riseLength)
        rise = elapsed / riseLength;
    if (! bipolar)
        e = 0.5 * e + 0.5;
    return e * (rise * depth);
}

void MultiLFOEvaluation::ComputeNormalisation() noexcept
{
    normalisationGain = 1.0;
    if (! normalise)
        return;
    const double phi1 = MlfoCancellingPhase(4.0 * sawWeight + 4.0 * triangleWeight, sineWeight);
    const double phi2 = MlfoCancellingPhase(4.0 * sawWeight - 4.0 * triangleWeight, sineWeight);
    const double candidates[] = {0.0,   1.0 - phi1, pulseWidth - 0.001, pulseWidth + 0.001, 0.499,
                                 0.501, phi2,       1.0 - phi2,         0.999};
    double peak = 0.0;
    for (const double a : candidates)
    {
        const double v = sineWeight * std::sin(mlfoTwoPi * a) + squareWeight * MlfoPulse(a, pulseWidth)
                         + triangleWeight * MlfoTriangle(a) + sawWeight * MlfoSaw(a);
        peak = std::max({peak, std::fabs(v + noiseWeight), std::fabs(v - noiseWeight)});
    }
    if (peak >= 1.0)
        normalisationGain = 1.0 / peak;
}

//==================================================================================================
// State

MultiLFOState::MultiLFOState(MultiLFO& owner, std::mt19937& defaultSequence) noexcept
    : ControlSignalSourceState(owner)
{
    evaluation.defaultSequence = &defaultSequence;
    evaluation.noiseA = evaluation.NextNoise();
    evaluation.noiseB = evaluation.NextNoise();
}

ElementState* MultiLFOState::CloneInto(BlockArena& arena) const
{
    MultiLFOState* copy = CloneStateInto(arena, *this);
    if (copy != nullptr)
    {
        copy->heldNotes = 0;
        copy->restart = false;
    }
    return copy;
}

void MultiLFOState::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    ss::ReleaseHeldNote(heldNotes);
}

//==================================================================================================
// Element

const MultiLFO::ParameterIds& MultiLFO::RegisterParameters()
{
    static const ParameterIds ids = MlfoRegisterAll();
    return ids;
}

MultiLFO::MultiLFO(const String& instanceName) : ControlSignalSource("MultiLFO", instanceName, Polarity::Bipolar)
{
    SetStates(std::make_unique<MultiLFOState>(*this, templateSequence),
              std::make_unique<MultiLFOState>(*this, sharedSequence));
    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    using M = MultiLFO;
    using S = MultiLFOState;
    ParameterInfoList<float> floats;
    const auto addField = [&](std::uint32_t id, float S::*field)
    {
        floats.push_back(std::make_unique<ParameterInfo<float>>(
            *registry.FindFloat(id),
            [field](ElementState* st, const ParameterInfoBase::IndexArguments&, float v)
            { static_cast<S*>(st)->*field = v; },
            [field](const ElementState* st, const ParameterInfoBase::IndexArguments&)
            { return st != nullptr ? static_cast<const S*>(st)->*field : 0.0f; }));
    };
    addField(ids.sineDepth, &S::sineDepth);
    addField(ids.triangleDepth, &S::triangleDepth);
    addField(ids.sawDepth, &S::sawDepth);
    addField(ids.squareDepth, &S::squareDepth);
    addField(ids.noiseDepth, &S::noiseDepth);
    addField(ids.pulseWidth, &S::pulseWidth);
    addField(ids.riseTime, &S::riseTime);
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &M::SetFreq, &M::GetFreq));
    addField(ids.depth, &S::depth);
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.phase), *this, &M::SetPhase, &M::GetPhase));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.manualTrigger), *this, &M::SetManualTrigger, &M::GetManualTrigger));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.retrigger), *this, &M::SetTriggerMode, &M::GetTriggerMode));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &M::SetBipolar, &M::GetBipolar));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.invert), *this, &M::SetInvert, &M::GetInvert));
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.normalizeOutput), *this, &M::SetNormalise, &M::GetNormalise));
    addField(ids.smooth, &S::smooth);
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &M::SetSyncToHost, &M::GetSyncToHost));
    SetDisplayName("Multi LFO");
    AddParameters("MultiLFO", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

void MultiLFO::SetFreq(MultiLFOState& s, float v) noexcept
{
    ss::StoreRestartingInSongMode<MultiLFOState>(*this, triggerMode, s.freq, v);
}

void MultiLFO::SetPhase(MultiLFOState& s, float v) noexcept
{
    ss::StoreRestartingInSongMode<MultiLFOState>(*this, triggerMode, s.phaseParameter, v);
}

void MultiLFO::SetManualTrigger(MultiLFOState& s, float v) noexcept
{
    ss::ApplyManualTrigger(*this, s, v);
}

void MultiLFO::SetTriggerMode(int mode)
{
    triggerMode = ss::SwitchLfoTriggerMode<MultiLFOState>(*this, mode);
}

void MultiLFO::SetBipolar(bool on) noexcept
{
    bipolar = on;
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

void MultiLFO::SetSyncToHost(bool on)
{
    if (on == syncToHost)
        return;
    syncToHost = on;
    ss::ConvertTemplateRate<MultiLFOState>(*this, on, tempo, mlfoMaxHz, RegisterParameters().freq);
}

std::uint32_t MultiLFO::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.freq,       ids.phase,        ids.depth,     ids.riseTime,
                                        ids.smooth,     ids.sineDepth,    ids.triangleDepth, ids.squareDepth,
                                        ids.sawDepth,   ids.noiseDepth,   ids.bipolar,   ids.retrigger,
                                        ids.pulseWidth, ids.normalizeOutput, ids.invert};
    return ss::MapPositionalId(parameterId, positional);
}

void MultiLFO::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    if (ElementState* base = GetStateFor(context))
        ss::RequestRestartForNote(context, static_cast<MultiLFOState&>(*base), triggerMode, noteEvent);
}

void MultiLFO::UpdateEvaluation(MultiLFOState& state) const noexcept
{
    const float fs = GetSampleRate();
    // A synced length of 0 or a tempo of 0 gives no rate: the phase holds.
    double hz = ss::CyclesPerSecond(state.freq, syncToHost, tempo);
    hz = hz > 0.0 ? std::min(hz, static_cast<double>(mlfoMaxHz)) : 0.0;
    MultiLFOEvaluation& e = state.evaluation;
    e.increment = fs > 0.0f ? hz / fs : 0.0;
    e.depth = state.depth;
    e.riseLength = static_cast<double>(fs) * state.riseTime;
    e.smoothingLength = static_cast<double>(fs) * state.smooth;
    e.sineWeight = state.sineDepth;
    e.triangleWeight = state.triangleDepth;
    e.sawWeight = state.sawDepth;
    e.squareWeight = state.squareDepth;
    e.noiseWeight = state.noiseDepth;
    e.pulseWidth = state.pulseWidth;
    e.normalise = normalise;
    e.bipolar = bipolar;
    e.invert = invert;
    e.ComputeNormalisation();
}

void MultiLFO::Restart(MultiLFOState& state) noexcept
{
    MultiLFOEvaluation& e = state.evaluation;
    e.phase = ss::FlooredFraction(state.phaseParameter);
    // Each restart draws its own seed, so voices restarted together still differ.
    e.defaultSequence = nullptr;
    e.noise = seeds.Next(state.GetId());
    e.noiseA = e.NextNoise();
    e.noiseB = e.NextNoise();
    e.lastRawValue = 0.0;
    e.elapsed = 0.0;
    e.smoothedValue = 0.0;
    state.restart = false;
    state.currentValue = static_cast<float>(e.Evaluate());
}

void MultiLFO::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                             bool) noexcept
{
    auto& state = static_cast<MultiLFOState&>(base);
    state.previousConstant = state.constant;
    state.constant = false;
    if (std::isfinite(context.tempo) && context.tempo >= 0.0f)
        tempo = context.tempo;
    float* const out = state.GetValuePointer(context);
    UpdateEvaluation(state);
    if (state.restart)
        Restart(state);

    MultiLFOEvaluation& e = state.evaluation;
    const std::uint32_t count = (numFrames + 31) >> 5;
    std::uint32_t left = numFrames;
    double lastLength = 32.0;
    for (std::uint32_t j = 0; j < count; ++j)
    {
        const std::uint32_t length = std::min<std::uint32_t>(32, left);
        left -= length;
        lastLength = length;
        out[j] = state.currentValue;
        const double p = e.phase + e.increment * length;
        if (p < 1.0)
            e.phase = p;
        else
        {
            e.phase = std::fmod(p, 1.0);
            e.noiseA = e.NextNoise();
            e.noiseB = e.NextNoise();
        }
        e.elapsed += length;
        const double factor = e.smoothingLength > 0.0 ? std::min(length / e.smoothingLength, 1.0) : 1.0;
        e.smoothedValue += factor * (e.lastRawValue - e.smoothedValue);
        state.currentValue = static_cast<float>(e.Evaluate());
    }
    if (count == 0)
    {
        out[0] = state.currentValue;
        return;
    }
    // The closing value extends the last step to a whole sub-block.
    const float v = out[count - 1];
    out[count] = static_cast<float>(v + (state.currentValue - v) * 32.0 / lastLength);
}

} // namespace qel

QEL_REGISTER_ELEMENT(MultiLFO, &qel::ElementTypeRegistration::CreateNamed<qel::MultiLFO>)
