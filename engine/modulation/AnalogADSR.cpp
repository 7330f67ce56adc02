/*
 * Produces an attack, decay, sustain and release control signal with exponential segments, one
 * value per 32-frame sub-block. Note events and parameter setters change a State's segment, key,
 * velocity and coefficients; ComputeSignal then renders from them, calling Step to advance the
 * level and move between segments. In legato mode the held-note count helps decide when an attack
 * or a release starts. The velocity gain is applied to the output and not to the stored level, so
 * the segment thresholds compare ungained levels.
 */
#include "engine/modulation/AnalogADSR.h"

#include <algorithm>
#include <cmath>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
namespace ss = source_support;
using AdsrIds = AnalogADSR::ParameterIds;

constexpr float adsrVelocityScale = 0.007874016f; // 1/127
constexpr double adsrLog2OfThreeHalves = 0.5849625007211563;
constexpr float adsrLog2Of10000 = 13.287712f;
// Exponential falls approach zero without a natural end, so Step takes 0.00001 (-100 dB) as
// silence.
constexpr float adsrEndLevel = 0.00001f;

std::uint32_t AdsrRegisterTime(const char* name, const char* displayName, float defaultValue)
{
    return ss::RegisterStateFloat(name, displayName, 0.0001f, 10.0f, defaultValue, 3, 6, 0.001f);
}

std::uint32_t AdsrRegisterAmount(const char* name, const char* displayName, float min, float max, const char* text)
{
    // A maximum above 2 selects decibels: DynamicRange with 40 is in dB, the key and velocity
    // depths with 2 or 1 are percentages.
    ParameterDescription<float> d(name, min, max, max > 2.0f ? ParameterUnit::Decibels : ParameterUnit::PercentNormalized, 0, nullptr,
                                  ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    d.SetDisplayName(displayName);
    d.SetDescriptionText(text);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

AdsrIds AdsrRegisterAll()
{
    AdsrIds ids;
    auto& registry = ParameterRegistry::GetInstance();
    ids.attackTime = AdsrRegisterTime("AttackTime", "Attack Time", 0.001f);
    ids.decayTime = AdsrRegisterTime("DecayTime", "Decay Time", 0.05f);
    ids.keyToDecay = AdsrRegisterAmount(
        "KeyToDecay", "Key > Decay", -2.0f, 2.0f,
        "key to decay modulation depth. -100% means that the decay in halved each octave");
    ids.keyToAttack = AdsrRegisterAmount(
        "KeyToAttack", "Key > Attack", -2.0f, 2.0f,
        "key to attack modulation depth. -100% means that the attack in halved each octave");
    ids.velToDecay = AdsrRegisterAmount("VelToDecay", "Vel > Decay", -1.0f, 1.0f, "Velocity to decay modulation depth");
    ids.punch = ss::RegisterStateFloat("Punch", "Punch", 0.0f, 1.0f, 0.0f, 2);
    ids.velToAttack = AdsrRegisterAmount("VelToAttack", "Vel > Attack", -1.0f, 1.0f, "velocity to attack modulation depth");
    ids.dynamicRange = AdsrRegisterAmount("DynamicRange", "Dynamic Range", 0.0f, 40.0f, "velocity to dynamic range (dB)");
    ids.sustainLevel = ss::RegisterStateFloat("SustainLevel", "Sustain Level", 0.0f, 1.0f, 1.0f, 2);
    ids.releaseTime = AdsrRegisterTime("ReleaseTime", "Release Time", 0.01f);
    {
        ParameterDescription<float> d("ManualTrigger", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
        d.SetDisplayName("Manual Trigger");
        d.SetFlag(ParameterFlags::Saved, false);
        ids.manualTrigger = registry.RegisterFloat(d);
    }
    {
        ParameterDescription<int> d("TriggerMode", 0, 0, 1, ParameterUnit::Generic, 4, ParameterAccess::ReadWrite,
                                    ParameterScope::Element);
        d.SetDisplayName("Trigger Mode");
        d.SetFlag(ParameterFlags::Modulatable, false);
        d.SetValueToTextFunction([](const Element*, int value) -> String
                                 { return value == 0 ? String("Retrigger") : value == 1 ? String("Legato") : String(); });
        ids.triggerMode = registry.RegisterInt(d);
    }
    ids.invertVelocity = ss::RegisterElementBool("InvertVelocity", "Invert Velocity", false);
    {
        ParameterDescription<bool> d("AttackDecayMode", false);
        d.SetDisplayName("Attack/Decay Mode");
        ids.attackDecayMode = registry.RegisterBool(d);
    }
    return ids;
}

[[maybe_unused]] const AdsrIds& adsrIdsAtStart = AnalogADSR::RegisterParameters();

// The share of the remaining distance covered in one sub-block, such that a third of it is covered
// in the given number: 1 sub-block gives 0.333, 2 give 1 - sqrt(2/3) = 0.184.
double AdsrCoefficientForSubBlocks(double subBlocks) noexcept
{
    // The negated comparison catches NaN along with zero and negative counts. These and infinity
    // return 1, which covers the whole distance in one step.
    if (! (subBlocks > 0.0) || ! std::isfinite(subBlocks))
        return 1.0;
    return 1.0 - std::exp2(-adsrLog2OfThreeHalves / subBlocks);
}
} // namespace

//==================================================================================================
// State

ElementState* AnalogADSR::State::CloneInto(BlockArena& arena) const
{
    // A null clone is passed on to the caller. A copy starts without held notes and with its ramp
    // at rest; TriggerVoice sets both up for its note.
    State* copy = CloneStateInto(arena, *this);
    if (copy != nullptr)
    {
        copy->heldNotes = 0;
        copy->sustainRamp.Init(0.0f);
    }
    return copy;
}

void AnalogADSR::State::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ControlSignalSourceState::Prepare(blockSize, sampleRate);
    auto& owner = static_cast<AnalogADSR&>(GetOwner());
    // Refreshes attack and decay; release depends on neither key nor velocity and is computed
    // apart. The factor 0.03125 is 1/32: 0.01 s at 48000 Hz is 480 frames or 15 sub-blocks, for a
    // coefficient of about 0.027.
    owner.UpdateCoefficients(*this, false);
    releaseCoefficient = static_cast<float>(
        AdsrCoefficientForSubBlocks(static_cast<double>(releaseTime) * static_cast<double>(sampleRate) * 0.03125));
    if (! (releaseTime > 0.0f))
        releaseCoefficient = 1.0f;
}

//==================================================================================================
// Element

const AnalogADSR::ParameterIds& AnalogADSR::RegisterParameters()
{
    static const ParameterIds ids = AdsrRegisterAll();
    return ids;
}

AnalogADSR::AnalogADSR(const String& instanceName) : ControlSignalSource("AnalogADSR", instanceName, Polarity::Unipolar)
{
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    SetPerVoice(true);

    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bindFloat = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bindFloat(ids.attackTime, &AnalogADSR::SetAttackTime, &AnalogADSR::GetAttackTime));
    floats.push_back(bindFloat(ids.decayTime, &AnalogADSR::SetDecayTime, &AnalogADSR::GetDecayTime));
    floats.push_back(bindFloat(ids.sustainLevel, &AnalogADSR::SetSustainLevel, &AnalogADSR::GetSustainLevel));
    floats.push_back(bindFloat(ids.releaseTime, &AnalogADSR::SetReleaseTime, &AnalogADSR::GetReleaseTime));
    floats.push_back(bindFloat(ids.manualTrigger, &AnalogADSR::SetManualTrigger, &AnalogADSR::GetManualTrigger));
    floats.push_back(bindFloat(ids.keyToAttack, &AnalogADSR::SetKeyToAttack, &AnalogADSR::GetKeyToAttack));
    floats.push_back(bindFloat(ids.keyToDecay, &AnalogADSR::SetKeyToDecay, &AnalogADSR::GetKeyToDecay));
    floats.push_back(bindFloat(ids.velToAttack, &AnalogADSR::SetVelToAttack, &AnalogADSR::GetVelToAttack));
    floats.push_back(bindFloat(ids.velToDecay, &AnalogADSR::SetVelToDecay, &AnalogADSR::GetVelToDecay));
    floats.push_back(bindFloat(ids.dynamicRange, &AnalogADSR::SetDynamicRange, &AnalogADSR::GetDynamicRange));
    floats.push_back(bindFloat(ids.punch, &AnalogADSR::SetPunch, &AnalogADSR::GetPunch));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.attackDecayMode), *this, &AnalogADSR::SetAttackDecayMode,
                                      &AnalogADSR::GetAttackDecayMode));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.invertVelocity), *this, &AnalogADSR::SetInvertVelocity,
                                      &AnalogADSR::GetInvertVelocity));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.triggerMode), *this, &AnalogADSR::SetTriggerMode,
                                     &AnalogADSR::GetTriggerMode));
    SetDisplayName("Analog ADSR");
    AddParameters("AnalogADSR", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

// Multiplies the base time by a velocity factor and a key factor, then converts seconds to
// sub-blocks and those to a coefficient. A time not above zero gives 1, an immediate jump.
float AnalogADSR::SegmentCoefficient(float time, float keyAmount, float velocityAmount, std::uint32_t key,
                                     std::uint32_t velocity) const noexcept
{
    if (! (time > 0.0f))
        return 1.0f;
    float u = static_cast<float>(velocity) * adsrVelocityScale;
    if (invertVelocity)
        u = 1.0f - u;
    // This is 10000 to the power of amount times u: an amount of 0.5 with u at 1 makes the time
    // 100 times longer, -0.5 makes it 100 times shorter, and 0 leaves it.
    const float e = std::exp2(velocityAmount * adsrLog2Of10000 * u);
    // The factor is 1/12, so the amount counts doublings per octave from key 60: -1 gives 0.5 at
    // key 72 and 2 at key 48.
    const float s = std::exp2(keyAmount * 0.083333336f * (static_cast<float>(key) - 60.0f));
    const double subBlocks = static_cast<double>(e * time * s) * (static_cast<double>(GetSampleRate()) * 0.03125);
    return static_cast<float>(AdsrCoefficientForSubBlocks(subBlocks));
}

void AnalogADSR::UpdateCoefficients(State& state, bool gain) const noexcept
{
    state.attackCoefficient =
        SegmentCoefficient(state.attackTime, state.keyToAttack, state.velToAttack, state.key, state.velocity);
    state.decayCoefficient =
        SegmentCoefficient(state.decayTime, state.keyToDecay, state.velToDecay, state.key, state.velocity);
    // The exponent equals (velocity / 127 - 1) * range / 20. With a range of 40 dB, velocity 127
    // gives a gain of about 1 and velocity 0 gives 0.01. Callers pass false to keep the gain
    // already in use.
    if (gain)
        state.velocityGain = std::pow(10.0f, (static_cast<float>(state.velocity) * 0.0003937008f - 0.05f) *
                                                 state.dynamicRange);
}

// Before the element is prepared the value is just stored; State::Prepare derives the coefficients
// from it later.
void AnalogADSR::SetShapeValue(State& s, float State::*field, float v) const noexcept
{
    s.*field = v;
    if (IsPrepared())
        UpdateCoefficients(s, false);
}

void AnalogADSR::SetAttackTime(State& s, float v) noexcept
{
    SetShapeValue(s, &State::attackTime, v);
}

void AnalogADSR::SetDecayTime(State& s, float v) noexcept
{
    SetShapeValue(s, &State::decayTime, v);
}

void AnalogADSR::SetKeyToAttack(State& s, float v) noexcept
{
    SetShapeValue(s, &State::keyToAttack, v);
}

void AnalogADSR::SetKeyToDecay(State& s, float v) noexcept
{
    SetShapeValue(s, &State::keyToDecay, v);
}

void AnalogADSR::SetVelToAttack(State& s, float v) noexcept
{
    SetShapeValue(s, &State::velToAttack, v);
}

void AnalogADSR::SetVelToDecay(State& s, float v) noexcept
{
    SetShapeValue(s, &State::velToDecay, v);
}

void AnalogADSR::SetReleaseTime(State& s, float v) noexcept
{
    s.releaseTime = v;
    // Has to stay the same formula as in State::Prepare, or a release time would change its effect
    // with the next preparation.
    if (IsPrepared())
        s.releaseCoefficient = v > 0.0f ? static_cast<float>(AdsrCoefficientForSubBlocks(
                                              static_cast<double>(v) * static_cast<double>(GetSampleRate()) * 0.03125))
                                        : 1.0f;
}

void AnalogADSR::SetDynamicRange(State& s, float v) noexcept
{
    s.dynamicRange = v;
    if (IsPrepared())
        UpdateCoefficients(s, true);
}

void AnalogADSR::SetSustainLevel(State& s, float v) noexcept
{
    // The template state just stores the value. Another state in sustain glides to it over one
    // millisecond, 48 frames at 48000 Hz, which avoids a step in the output; in other segments the
    // ramp is put at rest on it, ready for the sustain to come.
    if (&s != GetTemplateState())
    {
        if (s.segment == sustain)
            s.sustainRamp.SetTarget(static_cast<int>(GetSampleRate() * 0.001f), v);
        else
            s.sustainRamp.Init(v);
    }
    s.sustainLevel = v;
}

void AnalogADSR::SetManualTrigger(State& s, float v) noexcept
{
    // Acts on the rise across 0.5, so the old value must be read before the new one is stored.
    // Idle and releasing states do not react, and a restarted attack climbs from the present level
    // rather than from zero.
    if (IsPrepared() && v > 0.5f && ! (s.manualTrigger > 0.5f) &&
        (s.segment == attack || s.segment == decay || s.segment == sustain))
        s.segment = attack;
    s.manualTrigger = v;
}

void AnalogADSR::SetAttackDecayMode(State& s, bool on) noexcept
{
    // Attack/decay mode has no sustain to stay in, so a state found there ends at once.
    if (on && ! s.attackDecayMode && s.segment == sustain)
        s.segment = idle;
    if (! on && s.attackDecayMode && s.phase == ControlSignalSourceState::released)
    {
        if ((triggerMode != 1 || s.heldNotes == 1) && s.segment != idle)
            s.segment = release;
        ss::ReleaseHeldNote(s.heldNotes);
    }
    s.attackDecayMode = on;
}

void AnalogADSR::SetTriggerMode(int mode)
{
    triggerMode = std::clamp(mode, 0, 1);
    // Legato has to count its notes in one shared state; Retrigger gives each voice its own.
    SetPerVoice(triggerMode == 0);
}

std::uint32_t AnalogADSR::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    // The place in this list is what the positional lookup goes by, so reordering or inserting
    // entries would redirect existing ids.
    const std::uint32_t positional[] = {ids.attackTime,  ids.decayTime,       ids.sustainLevel, ids.releaseTime,
                                        ids.manualTrigger, ids.triggerMode,   ids.attackDecayMode, ids.keyToAttack,
                                        ids.keyToDecay,  ids.velToAttack,     ids.velToDecay,   ids.invertVelocity,
                                        ids.dynamicRange, ids.punch};
    return source_support::MapPositionalId(parameterId, positional);
}

//==================================================================================================
// Voices

void AnalogADSR::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<State&>(*base);
    // In legato mode the segment may simply go on, yet the coefficients below still take the new
    // note's key and velocity. CountLegatoNote has already counted the note, so that count is
    // taken back before the increment shared by both modes.
    if (triggerMode == 1)
    {
        if (ss::CountLegatoNote(context, state.heldNotes))
            state.segment = attack;
        --state.heldNotes; // counted once more below
    }
    else
    {
        state.segment = attack;
    }
    // Clamped before the cast, since a negative value would wrap to a huge unsigned key.
    state.key = static_cast<std::uint32_t>(std::clamp(noteEvent.data1, 0, 127));
    state.velocity = static_cast<std::uint32_t>(std::clamp(noteEvent.data2, 0, 127));
    UpdateCoefficients(state, true);
    state.sustainRamp.Init(state.sustainLevel);
    state.releaseAtSustain = false;
    ++state.heldNotes;
}

void AnalogADSR::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ControlSignalSource::RetriggerVoice(context, noteEvent);
    if (triggerMode == 1)
        return;
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<State&>(*base);
    state.key = static_cast<std::uint32_t>(std::clamp(noteEvent.data1, 0, 127));
    state.velocity = static_cast<std::uint32_t>(std::clamp(noteEvent.data2, 0, 127));
    // Passing false keeps the current velocity gain while the attack and decay times follow the
    // new key and velocity.
    UpdateCoefficients(state, false);
    // Release and idle are left alone, so a retrigger does not revive them. The level is not
    // touched, and the new attack starts from it without a jump.
    if (state.segment == attack || state.segment == decay || state.segment == sustain)
        state.segment = attack;
}

void AnalogADSR::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ControlSignalSource::ReleaseVoice(context, noteEvent);
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    auto& state = static_cast<State&>(*base);
    // In legato mode the last held note alone may release, so the test has to see the count before
    // ReleaseHeldNote lowers it. In attack/decay mode the envelope runs to its end whatever the
    // note-off.
    if ((triggerMode != 1 || state.heldNotes == 1) && ! state.attackDecayMode && state.segment != idle)
    {
        // A release brought by a note-on during the attack is put off: attack and decay are
        // completed, and Step then goes to release in place of sustain. An immediate release would
        // cut the attack short.
        if (noteEvent.type == EventType::NoteOn && state.segment == attack)
            state.releaseAtSustain = true; // within its own start
        else
            state.segment = release;
    }
    ss::ReleaseHeldNote(state.heldNotes);
}

//==================================================================================================
// Rendering

void AnalogADSR::Step(State& state, std::uint32_t frames) const noexcept
{
    // A short sub-block takes the matching part of the exponential: 16 frames with c = 0.19 give 1
    // - sqrt(0.81) = 0.1, and two such halves leave 0.9 * 0.9 = 0.81, the same as one full step.
    const auto scaled = [frames](float c)
    { return frames >= 32 ? c : 1.0f - std::pow(1.0f - c, static_cast<float>(frames) / 32.0f); };
    switch (state.segment)
    {
        case attack:
        {
            const float peak = 1.0f + state.punch;
            const float c = scaled(state.attackCoefficient);
            // Aims at 1.5 times the peak, so the curve crosses the peak in finite time and is cut
            // off there; aimed at the peak itself it would creep towards it. Punch 0.5 gives a
            // peak of 1.5 and an aim of 2.25.
            state.level = std::min(state.level + c * (1.5f - state.level + 1.5f * state.punch), peak);
            if (! (state.level < peak))
            {
                state.segment = decay;
                // Checked at once in case nothing remains to decay: with Punch 0 and sustain 1 the
                // state goes straight to sustain, where a decay step would first dip below it.
                if (state.attackDecayMode ? state.level <= adsrEndLevel : state.level <= state.sustainLevel)
                    state.segment = state.attackDecayMode ? idle : state.releaseAtSustain ? release : sustain;
            }
            break;
        }
        case decay:
            // Falls towards zero; the sustain level merely ends the fall. With sustain 0.5 and a
            // coefficient of 1/3 the level goes 1, 0.667, 0.444 and stops.
            state.level -= scaled(state.decayCoefficient) * state.level;
            if (state.attackDecayMode ? state.level <= adsrEndLevel : state.level <= state.sustainLevel)
                state.segment = state.attackDecayMode ? idle : state.releaseAtSustain ? release : sustain;
            break;
        case release:
            state.level -= scaled(state.releaseCoefficient) * state.level;
            if (state.level <= adsrEndLevel)
                state.segment = idle;
            break;
        default:
            break;
    }
}

void AnalogADSR::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                               bool wholeBlock) noexcept
{
    auto& state = static_cast<State&>(base);
    state.previousConstant = state.constant;
    // One value for the start of each sub-block plus a closing one. For 40 frames that is 3
    // values, at frames 0, 32 and 64, and pad is 24, the distance of the last one past the end. At
    // least one frame is expected.
    const std::uint32_t numValues = ((numFrames + 31) >> 5) + 1;
    const std::uint32_t pad = (0u - numFrames) & 31u;
    const float gain = state.velocityGain;

    if (state.segment == idle || (state.segment == sustain && ! state.sustainRamp.IsRamping()))
    {
        const float value = state.segment == idle ? 0.0f : gain * state.sustainLevel;
        // Puts the level exactly on the sustain level, so that a later release starts from what
        // was being output.
        if (state.segment == sustain)
            state.level = state.sustainLevel;
        // A single value stands for the whole block, so a part of a block is written out value by
        // value instead.
        state.constant = wholeBlock;
        if (wholeBlock)
            state.SetSingleValue(value);
        else
            std::fill_n(state.GetValuePointer(context), numValues, value);
        return;
    }

    state.constant = false;
    float* const out = state.GetValuePointer(context);
    if (state.segment == sustain)
    {
        std::uint32_t left = numFrames;
        for (std::uint32_t i = 0; i + 1 < numValues; ++i)
        {
            out[i] = gain * state.sustainRamp.GetValue();
            const std::uint32_t f = std::min<std::uint32_t>(left, 32);
            state.sustainRamp.Advance(static_cast<int>(f));
            left -= f;
        }
        // Looks pad frames further on, because the closing value belongs to the end of a full
        // sub-block while the ramp has advanced just by the frames rendered.
        out[numValues - 1] = gain * state.sustainRamp.Peek(static_cast<int>(pad));
        state.level = state.sustainLevel;
        return;
    }

    std::uint32_t left = numFrames;
    for (std::uint32_t i = 0; i + 1 < numValues; ++i)
    {
        // With Punch the level may run above 1 while the output is held at 1, so Punch shows as a
        // flat top before the decay.
        out[i] = std::min(state.level, 1.0f);
        const std::uint32_t f = std::min<std::uint32_t>(left, 32);
        Step(state, f);
        left -= f;
    }
    // Extends the last, possibly short, step to a full 32 frames. With 8 frames rendered, a move
    // from 0.50 to 0.52 is multiplied by 4 and gives 0.58; with pad 0 the result is the level
    // itself, capped at 1.
    const float previous = out[numValues - 2];
    out[numValues - 1] =
        std::min(previous + (state.level - previous) * 32.0f / static_cast<float>(32 - pad), 1.0f);
    // The gain comes last because the cap at 1 and the extension above work on ungained levels.
    if (gain != 1.0f)
        for (std::uint32_t i = 0; i < numValues; ++i)
            out[i] *= gain;
    // Finishes after the values are written, so the end of the release is still output in this
    // block.
    if (state.segment == idle)
        state.Finish();
}

} // namespace qel

QEL_REGISTER_ELEMENT(AnalogADSR, &qel::ElementTypeRegistration::CreateNamed<qel::AnalogADSR>)
