#include "engine/modulation/ScriptEventModulation.h"

#include <algorithm>
#include <cmath>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
using ScriptIds = ScriptEventModulation::ParameterIds;

ScriptIds ScriptRegisterAll()
{
    ScriptIds ids;
    {
        ParameterDescription<int> d("EventId", 0, 0, 127, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                    ParameterScope::Element);
        d.SetDisplayName("Event Id");
        d.SetFlag(ParameterFlags::Modulatable, false);
        ids.eventId = ParameterRegistry::GetInstance().RegisterInt(d);
    }
    ids.bipolar = source_support::RegisterElementBool("Bipolar", "Bipolar", true);
    return ids;
}

[[maybe_unused]] const ScriptIds& scriptIdsAtStart = ScriptEventModulation::RegisterParameters();
} // namespace

ScriptModulationEvent ScriptModulationEvent::Read(const RenderEvent& event) noexcept
{
    ScriptModulationEvent e;
    e.eventId = event.Load<std::int32_t, 32>();
    e.targetNoteId = event.Load<std::int32_t, 36>();
    e.voiceAddressed = (event.Load<std::uint8_t, 40>() & 1) != 0;
    e.value = event.Load<float, 44>();
    e.rampMilliseconds = event.Load<float, 48>();
    e.startValue = event.Load<float, 52>();
    e.hasStartValue = (event.Load<std::uint8_t, 56>() & 1) != 0;
    return e;
}

void ScriptModulationEvent::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::ScriptModulation;
    event.Store<std::int32_t, 32>(eventId);
    event.Store<std::int32_t, 36>(targetNoteId);
    event.Store<std::uint8_t, 40>(voiceAddressed ? 1 : 0);
    event.Store<float, 44>(value);
    event.Store<float, 48>(rampMilliseconds);
    event.Store<float, 52>(startValue);
    event.Store<std::uint8_t, 56>(hasStartValue ? 1 : 0);
}

const ScriptEventModulation::ParameterIds& ScriptEventModulation::RegisterParameters()
{
    static const ParameterIds ids = ScriptRegisterAll();
    return ids;
}

ScriptEventModulation::ScriptEventModulation(const String& instanceName)
    : ControlSignalSource("ScriptEventModulation", instanceName, Polarity::Bipolar)
{
    SetReceivesEvents(true);
    SetStates(std::make_unique<ScriptEventModulationState>(*this), std::make_unique<ScriptEventModulationState>(*this));
    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &ScriptEventModulation::SetBipolar,
                                      &ScriptEventModulation::GetBipolar));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.eventId), *this, &ScriptEventModulation::SetEventId,
                                     &ScriptEventModulation::GetEventId));
    AddParameters("ScriptEventModulation", {}, std::move(bools), std::move(ints));
    SetPerVoice(true);
    ClearModifiedFlag();
}

void ScriptEventModulation::SetBipolar(bool on) noexcept
{
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

std::int32_t ScriptEventModulation::RampFrames(float milliseconds, float sampleRate) noexcept
{
    const double frames = std::floor(static_cast<double>(milliseconds) * 0.001 * static_cast<double>(sampleRate) + 0.5);
    if (! (frames > 0.0))
        return 0;
    return frames >= maxRampFrames ? maxRampFrames : static_cast<std::int32_t>(frames);
}

std::uint32_t ScriptEventModulation::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.eventId, ids.bipolar};
    return source_support::MapPositionalId(parameterId, positional);
}

void ScriptEventModulation::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    ControlSignalSource::HandleEvents(context, events, numFrames);
    blockEvents = nullptr;
    numBlockEvents = 0;
    eventsBlock = context.GetBlockCounter();

    const auto matches = [this](const RenderEvent& e)
    { return e.type == EventType::ScriptModulation && e.Load<std::int32_t, 32>() == eventId; };
    const auto count = static_cast<std::size_t>(std::count_if(events.begin(), events.end(), matches));
    if (count == 0)
        return;
    RenderEvent* const copy = context.GetBlockArena().AllocateArray<RenderEvent>(count);
    if (copy == nullptr)
        return; // no room this block: its events are left out
    std::copy_if(events.begin(), events.end(), copy, matches);
    blockEvents = copy;
    numBlockEvents = static_cast<std::uint32_t>(count);
}

std::span<const RenderEvent> ScriptEventModulation::BlockEvents(const RenderContext& context) const noexcept
{
    if (blockEvents == nullptr || eventsBlock != context.GetBlockCounter())
        return {};
    return {blockEvents, numBlockEvents};
}

void ScriptEventModulation::ComputeSignal(RenderContext& context, ControlSignalSourceState& base,
                                          std::uint32_t numFrames, bool wholeBlock) noexcept
{
    auto& state = static_cast<ScriptEventModulationState&>(base);
    LinearRamp& ramp = state.ramp;
    const std::span<const RenderEvent> events = BlockEvents(context);

    if (! ramp.IsRamping() && events.empty() && wholeBlock)
    {
        state.SetSingleValue(ramp.GetValue());
        state.previousConstant = state.constant;
        state.constant = true;
        return;
    }

    state.previousConstant = state.constant;
    state.constant = false;
    float* out = state.GetValuePointer(context);
    const std::uint64_t p = context.GetSubBlockOffset() + state.subBlockPosition;
    const VoiceContext* voice = context.GetVoiceContext();
    const float lower = IsBipolar() ? -1.0f : 0.0f;
    const float rate = GetSampleRate();

    std::uint32_t written = 0;
    std::uint32_t advanced = 0;
    bool taken = false;
    for (const RenderEvent& event : events)
    {
        if (event.time < p || event.time >= p + numFrames)
            continue;
        const ScriptModulationEvent e = ScriptModulationEvent::Read(event);
        if (e.voiceAddressed && (voice == nullptr || voice->GetId() != e.targetNoteId))
            continue;
        taken = true;
        const auto t = static_cast<std::uint32_t>(event.time - p);
        if (advanced < written)
        {
            const std::uint32_t to = std::min(t, written);
            ramp.Advance(static_cast<int>(to - advanced));
            advanced = to;
        }
        while (written < t)
        {
            *out++ = ramp.GetValue();
            const std::uint32_t step = std::min(numFrames - written, 32u);
            const std::uint32_t move = std::min(t - written, step);
            ramp.Advance(static_cast<int>(move));
            advanced += move;
            written += step;
        }
        if (e.hasStartValue)
            ramp.Init(std::isfinite(e.startValue) ? std::clamp(e.startValue, lower, 1.0f) : lower);
        const float target = std::isfinite(e.value) ? std::clamp(e.value, lower, 1.0f) : lower;
        const std::int32_t frames = e.rampMilliseconds > 0.0f ? RampFrames(e.rampMilliseconds, rate) : 0;
        if (frames > 0)
            ramp.SetTarget(frames, target);
        else
            ramp.Init(target);
    }

    if (! taken && wholeBlock && ! ramp.IsRamping())
    {
        // Events of other voices or frames only: the value holds over the call.
        state.SetSingleValue(ramp.GetValue());
        state.constant = true;
        return;
    }
    if (written > advanced)
        ramp.Advance(static_cast<int>(written - advanced));
    while (written < numFrames)
    {
        *out++ = ramp.GetValue();
        const std::uint32_t step = std::min(numFrames - written, 32u);
        ramp.Advance(static_cast<int>(step));
        written += step;
    }
    // The closing value stands at the next sub-block boundary.
    *out = ramp.Peek(static_cast<int>((0u - numFrames) & 31u));
}

} // namespace qel

QEL_REGISTER_ELEMENT(ScriptEventModulation, &qel::ElementTypeRegistration::CreateNamed<qel::ScriptEventModulation>)
