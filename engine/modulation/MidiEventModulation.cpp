#include "engine/modulation/MidiEventModulation.h"

#include <algorithm>
#include <cmath>

#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/MidiNames.h"
#include "foundation/MidiState.h"

namespace qel
{

namespace
{
constexpr std::uint32_t subBlockFrames = 32;

// The float nearest 1/127: a 7-bit value to 0..1.
constexpr float sevenBitScale = 0.007874016f;

// Pitch bend around its centre 8192: 2^-13 below, 8193 x 2^-26 (about 1/8191) above, so that 0
// and 16383 reach the two ends.
constexpr float bendScaleBelow = 0.00012207031f;
constexpr float bendScaleAbove = 0.00012208521f;

// Smoothing exponents per second: per frame, and per 32-frame sub-block (32 times the first).
constexpr double sampleSmoothingRate = 159.9462;
constexpr double subBlockSmoothingRate = 5118.2783;

// Below this the output counts as settled and snaps to its target.
constexpr float settledThreshold = 1e-7f;

// count per-frame smoother steps. Near the target a single-frame step can fall below half a float
// step and leave the value where it is; then the value is as close as it can get and snaps to the
// target (otherwise a source rendered in blocks of fewer than 32 frames would never settle).
void SampleSteps(float& value, float target, float coefficient, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const float next = value + (target - value) * coefficient;
        if (next == value)
        {
            value = target;
            return;
        }
        value = next;
    }
}

String TypeText(const Element*, int value)
{
    switch (value)
    {
        case MidiEventModulation::polyAftertouch:
            return String("PolyAfterTouch");
        case MidiEventModulation::controller:
            return String("MIDI CC");
        case MidiEventModulation::channelAftertouch:
            return String("ChanAfterTouch");
        case MidiEventModulation::pitchBend:
            return String("PitchBend");
        default:
            return String();
    }
}

String SubTypeText(const Element* element, int value)
{
    const auto* source = dynamic_cast<const MidiEventModulation*>(element);
    if (source == nullptr || source->GetType() != MidiEventModulation::controller)
        return String();
    // Numbers outside the 128-entry table give the empty name.
    return String(GetMidiControllerName(value));
}

std::uint32_t RegisterIntParameter(const char* name, int defaultValue, String (*text)(const Element*, int))
{
    ParameterDescription<int> description(name, defaultValue, ParameterUnit::Generic, 5, ParameterAccess::ReadOnly,
                                          ParameterScope::Element);
    description.SetValueToTextFunction(text);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const std::uint32_t typeIdAtStart = MidiEventModulation::GetTypeParameterId();
[[maybe_unused]] const std::uint32_t subTypeIdAtStart = MidiEventModulation::GetSubTypeParameterId();

float InitialValue(std::int32_t type, std::int32_t subType) noexcept
{
    if (type != MidiEventModulation::controller)
        return 0.0f;
    // DefaultControllerValue answers 0 outside 0..127: a number above the table reads no entry.
    return static_cast<float>(MidiState::DefaultControllerValue(subType)) * sevenBitScale;
}

String InstanceName(std::int32_t type, std::int32_t subType)
{
    switch (type)
    {
        case MidiEventModulation::polyAftertouch:
            return String("@PolyAfterTouch");
        case MidiEventModulation::channelAftertouch:
            return String("@ChanAfterTouch");
        case MidiEventModulation::pitchBend:
            return String("@PitchBend");
        default:
            return String("@MIDI CC %1").Arg(subType, 10);
    }
}

String DisplayName(std::int32_t type, std::int32_t subType)
{
    switch (type)
    {
        case MidiEventModulation::polyAftertouch:
            return String("Poly Aftertouch");
        case MidiEventModulation::channelAftertouch:
            return String("Channel Aftertouch");
        case MidiEventModulation::pitchBend:
            return String("Pitch Bend");
        default:
            return String("MIDI CC %1").Arg(subType, 10);
    }
}
} // namespace

//==================================================================================================
// MidiEventModulationState

MidiEventModulationState::MidiEventModulationState(MidiEventModulation& owner, float initialValue) noexcept
    : ControlSignalSourceState(owner), target(initialValue), current(initialValue), initial(initialValue)
{
}

void MidiEventModulationState::Start(const RenderEvent&, std::uint32_t) noexcept
{
    target = initial;
    current = initial;
    fresh = 1;
}

//==================================================================================================
// MidiEventModulation

std::shared_ptr<MidiEventModulation> MidiEventModulation::CreateFromName(const String& name)
{
    if (name == "@PitchBend")
        return std::make_shared<MidiEventModulation>(pitchBend, 0);
    if (name == "@PolyAfterTouch")
        return std::make_shared<MidiEventModulation>(polyAftertouch, 0);
    if (name == "@ChanAfterTouch")
        return std::make_shared<MidiEventModulation>(channelAftertouch, 0);

    if (name.StartsWith("@MIDI CC ") || name.StartsWith("@Midi CC "))
    {
        // Only the low 8 bits are kept: "@MIDI CC 300" is controller 44.
        const unsigned number = name.Mid(9).ToUInt(nullptr, 10);
        return std::make_shared<MidiEventModulation>(controller, static_cast<std::int32_t>(number & 0xFFu));
    }

    return nullptr;
}

MidiEventModulation::MidiEventModulation(std::int32_t sourceType, std::int32_t sourceSubType)
    : ControlSignalSource("MidiEventModulation", InstanceName(sourceType, sourceSubType), Polarity::Bipolar),
      type(sourceType),
      subType(sourceSubType)
{
    SetDisplayName(DisplayName(type, subType));
    UpdatePolarity();

    const float initial = InitialValue(type, subType);
    SetStates(std::make_unique<MidiEventModulationState>(*this, initial),
              std::make_unique<MidiEventModulationState>(*this, initial));

    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(GetTypeParameterId()), *this, &MidiEventModulation::SetType,
                                     &MidiEventModulation::GetType));
    ints.push_back(MakeParameterInfo(*registry.FindInt(GetSubTypeParameterId()), *this,
                                     &MidiEventModulation::SetSubType, &MidiEventModulation::GetSubType));
    AddParameters("MidiEventModulation", {}, {}, std::move(ints));

    SetPerVoice(type == polyAftertouch);
    SetReceivesEvents(true);
    UpdateCoefficients();
    ClearModifiedFlag();
}

std::uint32_t MidiEventModulation::GetTypeParameterId()
{
    static const std::uint32_t id = RegisterIntParameter("Type", controller, &TypeText);
    return id;
}

std::uint32_t MidiEventModulation::GetSubTypeParameterId()
{
    static const std::uint32_t id = RegisterIntParameter("SubType", 1, &SubTypeText);
    return id;
}

void MidiEventModulation::SetType(int newType)
{
    type = newType;
    UpdatePolarity();
    SetPerVoice(type == polyAftertouch);
    if (IsPrepared())
        UpdateCoefficients();
}

void MidiEventModulation::SetSubType(int newSubType)
{
    subType = newSubType;
    UpdatePolarity();
    if (IsPrepared())
        UpdateCoefficients();
}

void MidiEventModulation::UpdatePolarity() noexcept
{
    const bool unipolar =
        type == polyAftertouch || type == controller || type == programChange || type == channelAftertouch;
    SetPolarity(unipolar ? Polarity::Unipolar : Polarity::Bipolar);
}

void MidiEventModulation::UpdateCoefficients() noexcept
{
    // Before preparation the element has no rate: smooth as at 44.1 kHz.
    const double rate = GetSampleRate() > 0.0f ? static_cast<double>(GetSampleRate()) : 44100.0;
    sampleCoefficient = static_cast<float>(1.0 - std::exp2(-sampleSmoothingRate / rate));
    subBlockCoefficient = static_cast<float>(1.0 - std::exp2(-subBlockSmoothingRate / rate));
}

void MidiEventModulation::DoInit()
{
    ControlSignalSource::DoInit();
    UpdateCoefficients();
}

ElementState* MidiEventModulation::CloneState(BlockArena& arena) const
{
    return type == polyAftertouch ? ControlSignalSource::CloneState(arena) : nullptr;
}

float MidiEventModulation::GetEventValue(const RenderEvent& event) const noexcept
{
    float value = 0.0f;
    switch (type)
    {
        case polyAftertouch:
        case controller:
            value = static_cast<float>(event.data2) * sevenBitScale;
            break;
        case programChange:
        case channelAftertouch:
            value = static_cast<float>(event.data1) * sevenBitScale;
            break;
        case pitchBend:
        {
            const std::int32_t bend = event.data1 + 128 * event.data2;
            const float scale = bend < 8192 ? bendScaleBelow : bendScaleAbove;
            value = 0.5f + 0.5f * static_cast<float>(bend - 8192) * scale;
            break;
        }
        default:
            break;
    }
    return IsBipolar() ? 2.0f * value - 1.0f : value;
}

//==================================================================================================
// Events

void MidiEventModulation::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    ControlSignalSource::HandleEvents(context, events, numFrames);

    // A message of an earlier block that no render took: taken now, before this block's.
    if (hasUnseen && unseenBlock != context.GetBlockCounter())
        TakeUnseen(static_cast<MidiEventModulationState&>(*GetSharedState()));

    blockEvents = nullptr;
    numBlockEvents = 0;
    eventsBlock = context.GetBlockCounter();
    if (events.empty())
        return;

    // Poly aftertouch belongs to voices, which take their own key's messages as they render.
    if (type != polyAftertouch)
        for (const RenderEvent& event : events)
            if (Matches(event, context))
            {
                unseenTarget = GetEventValue(event);
                unseenBlock = eventsBlock;
                hasUnseen = true;
            }

    // The caller's list may live on the heap and change after this call; the copy lives until the
    // block arena is rewound. Without room this block's events are left out.
    RenderEvent* const copy = context.GetBlockArena().AllocateArray<RenderEvent>(events.size());
    if (copy == nullptr)
        return;
    std::copy(events.begin(), events.end(), copy);
    blockEvents = copy;
    numBlockEvents = static_cast<std::uint32_t>(events.size());
}

void MidiEventModulation::TakeUnseen(MidiEventModulationState& shared) noexcept
{
    shared.target = unseenTarget;
    shared.constant = false;
    hasUnseen = false;
}

std::span<const RenderEvent> MidiEventModulation::GetBlockEvents(const RenderContext& context) const noexcept
{
    // A copy from an earlier block lies in arena memory that has been handed out again.
    if (blockEvents == nullptr || eventsBlock != context.GetBlockCounter())
        return {};
    return {blockEvents, numBlockEvents};
}

bool MidiEventModulation::Matches(const RenderEvent& event, const RenderContext& context) const noexcept
{
    if (static_cast<std::int32_t>(event.type) != type)
        return false;

    switch (type)
    {
        case polyAftertouch:
        {
            // Only the voice's own key. The shared state, rendered outside any voice, takes none.
            const VoiceContext* voice = context.GetVoiceContext();
            if (voice == nullptr)
                return false;
            const RenderEvent& trigger = voice->GetTriggerEvent();
            if (trigger.type != EventType::NoteOn && trigger.type != EventType::NoteOff)
                return false;
            return event.data1 == trigger.data1;
        }
        case controller:
            return event.data1 == subType;
        case channelAftertouch:
        case pitchBend:
            return true;
        default:
            return false;
    }
}

//==================================================================================================
// Rendering

void MidiEventModulation::Advance(MidiEventModulationState& state, float*& out, std::uint32_t& offset,
                                  std::uint32_t limit) const noexcept
{
    if (std::abs((state.target - state.current) * subBlockCoefficient) >= settledThreshold)
    {
        while (offset < limit)
        {
            *out++ = state.current;
            const std::uint32_t gap = limit - offset;
            if (gap >= subBlockFrames)
            {
                state.current += (state.target - state.current) * subBlockCoefficient;
            }
            else
            {
                SampleSteps(state.current, state.target, sampleCoefficient, gap);
            }
            offset += subBlockFrames;
        }
        return;
    }

    state.current = state.target;
    while (offset < limit)
    {
        *out++ = state.target;
        offset += subBlockFrames;
    }
}

void MidiEventModulation::WriteEndValue(MidiEventModulationState& state, float* out,
                                        std::uint32_t numFrames) const noexcept
{
    // The value at the next sub-block boundary; current itself stays at the end of the range.
    float value = state.current;
    if (const std::uint32_t rest = numFrames % subBlockFrames; rest != 0)
        SampleSteps(value, state.target, sampleCoefficient, subBlockFrames - rest);
    *out = value;
    state.fresh = 0;
}

void MidiEventModulation::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                                        bool wholeBlock) noexcept
{
    auto& state = static_cast<MidiEventModulationState&>(base);
    const std::span<const RenderEvent> events = GetBlockEvents(context);

    // Messages of a block the shared state did not render, or could not keep: the value glides to
    // the last of them from here. Messages of this block kept in the copy are taken below, in time.
    if (hasUnseen && &base == GetSharedState())
    {
        if (unseenBlock != context.GetBlockCounter() || events.empty())
            TakeUnseen(state);
        hasUnseen = false;
    }

    if (state.constant && events.empty() && wholeBlock)
    {
        state.SetSingleValue(state.current);
        return;
    }

    const std::uint64_t position = context.GetSubBlockOffset() + state.subBlockPosition;
    float* out = state.GetValuePointer(context);
    std::uint32_t offset = 0;
    bool taken = false;

    for (const RenderEvent& event : events)
    {
        // Both ends belong to the range: an event at its end is taken again by the next call,
        // which only sets the same target once more.
        if (event.time < position || event.time > position + numFrames || ! Matches(event, context))
            continue;

        const auto time = static_cast<std::uint32_t>(event.time - position);
        Advance(state, out, offset, time);
        state.target = GetEventValue(event);

        // No glide at the very start of a voice.
        if (state.fresh != 0 && offset == 0)
        {
            state.current = state.target;
            state.fresh = 0;
        }

        // The event lies inside a sub-block whose value is written already: bring current to the
        // sub-block's end with the new target, or to the end of the range when that comes first,
        // so that current always stands where the next value is due.
        if (offset != time)
            SampleSteps(state.current, state.target, sampleCoefficient, std::min(offset, numFrames) - time);

        taken = true;
    }

    if (! taken && std::abs((state.target - state.current) * subBlockCoefficient) < settledThreshold)
    {
        state.current = state.target;
        state.previousConstant = state.constant;
        state.constant = true;
        state.SetSingleValue(state.target);
        state.fresh = 0;
        return;
    }

    state.previousConstant = state.constant;
    state.constant = false;
    Advance(state, out, offset, numFrames);
    WriteEndValue(state, out, numFrames);
}

} // namespace qel
