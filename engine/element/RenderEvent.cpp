/*
 * Packs typed commands into the bytes of a RenderEvent and unpacks them again. Each WriteTo sets
 * the event's type and stores its fields at fixed byte offsets; the matching Read takes them from
 * the same offsets, so the two must change together. Payloads overlap: byte 24 starts an element
 * pointer, a beat position or a sequence index, and only the type tells which. No Read rejects a
 * wrong type, so the caller looks at the type first.
 */
#include "engine/element/RenderEvent.h"

namespace qel
{

namespace
{

// Pointers travel as 64-bit integers so that the slot is filled whatever the pointer size.
template <std::size_t offset>
Element* LoadElement(const RenderEvent& event) noexcept
{
    // Where pointers have 32 bits, the upper half was stored as zero, so narrowing loses nothing.
    return reinterpret_cast<Element*>(static_cast<std::uintptr_t>(event.Load<std::uint64_t, offset>()));
}

// Stores the address alone: the event does not own the element, which must still exist when a
// reader follows the pointer.
template <std::size_t offset>
void StoreElement(RenderEvent& event, Element* element) noexcept
{
    event.Store<std::uint64_t, offset>(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(element)));
}

template <std::size_t offset>
bool LoadFlag(const RenderEvent& event) noexcept
{
    return event.Load<std::uint8_t, offset>() != 0;
}

template <std::size_t offset>
void StoreFlag(RenderEvent& event, bool flag) noexcept
{
    // Writing exactly 0 or 1 keeps equal flags equal in the bytewise comparison, although LoadFlag
    // takes any non-zero byte as true.
    event.Store<std::uint8_t, offset>(flag ? 1 : 0);
}

// A value with its given byte; an absent value is stored as zero bytes.
template <typename T, std::size_t valueOffset, std::size_t givenOffset>
std::optional<T> LoadOptional(const RenderEvent& event) noexcept
{
    if (! LoadFlag<givenOffset>(event))
        return std::nullopt;
    return event.Load<T, valueOffset>();
}

template <typename T, std::size_t valueOffset, std::size_t givenOffset>
void StoreOptional(RenderEvent& event, const std::optional<T>& value) noexcept
{
    // Overwriting the slot even without a value keeps a former payload's bytes from making two
    // events with absent values compare unequal.
    event.Store<T, valueOffset>(value.value_or(T {}));
    StoreFlag<givenOffset>(event, value.has_value());
}

} // namespace

bool operator==(const RenderEvent& a, const RenderEvent& b) noexcept
{
    // Compares raw bytes, not numbers: 0.0 and -0.0 differ, while two NaNs with the same bits
    // match. Gaps between fields count too, and the writers leave those untouched, so equal
    // commands give equal events only if the gaps held the same bytes before.
    const auto* const bytesA = reinterpret_cast<const std::byte*>(&a);
    const auto* const bytesB = reinterpret_cast<const std::byte*>(&b);
    constexpr std::size_t timeOffset = offsetof(RenderEvent, time);

    return a.type == b.type
           && std::memcmp(bytesA + timeOffset, bytesB + timeOffset, RenderEvent::size - timeOffset) == 0;
}

ElementActivation ElementActivation::Read(const RenderEvent& event) noexcept
{
    return { LoadElement<24>(event), LoadFlag<32>(event) };
}

void ElementActivation::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::SetElementActive;
    StoreElement<24>(event, target);
    StoreFlag<32>(event, active);
}

VoiceGainCommand VoiceGainCommand::Read(const RenderEvent& event) noexcept
{
    VoiceGainCommand command;
    // The value fills bytes 32 to 35 and its given flag byte 36, so a start gain of 0 stays
    // distinct from none at all. Note and velocity work the same way, the last flag being byte 72.
    command.startGain = LoadOptional<float, 32, 36>(event);
    command.targetGain = event.Load<float, 40>();
    command.voiceId = event.Load<std::int32_t, 44>();
    command.rampMilliseconds = event.Load<double, 48>();
    command.release = LoadFlag<56>(event);
    command.note = LoadOptional<std::int32_t, 60, 64>(event);
    command.velocity = LoadOptional<std::int32_t, 68, 72>(event);
    return command;
}

void VoiceGainCommand::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::VoiceGain;
    StoreOptional<float, 32, 36>(event, startGain);
    event.Store<float, 40>(targetGain);
    event.Store<std::int32_t, 44>(voiceId);
    event.Store<double, 48>(rampMilliseconds);
    StoreFlag<56>(event, release);
    StoreOptional<std::int32_t, 60, 64>(event, note);
    StoreOptional<std::int32_t, 68, 72>(event, velocity);
}

LoopPlayersStart LoopPlayersStart::Read(const RenderEvent& event) noexcept
{
    // This flag travels as a 32-bit integer, not as the single byte LoadFlag reads, so both
    // directions need the same width.
    return { event.Load<std::int32_t, 20>(), event.Load<std::int32_t, 24>() != 0, event.Load<double, 32>() };
}

void LoopPlayersStart::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::StartLoopPlayers;
    event.Store<std::int32_t, 20>(managerSetting);
    event.Store<std::int32_t, 24>(synchronisedStart ? 1 : 0);
    // Starts at 32 because the integer at 24 ends at byte 27 and a double is placed on a multiple
    // of 8.
    event.Store<double, 32>(startOffsetBeats);
}

LoopPlayersStop LoopPlayersStop::Read(const RenderEvent& event) noexcept
{
    return { event.Load<std::int32_t, 20>() };
}

void LoopPlayersStop::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::StopLoopPlayers;
    event.Store<std::int32_t, 20>(managerSetting);
}

LocateCommand LocateCommand::Read(const RenderEvent& event) noexcept
{
    return { event.Load<double, 24>() };
}

void LocateCommand::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::Locate;
    event.Store<double, 24>(beatPosition);
}

SequenceSelection SequenceSelection::Read(const RenderEvent& event) noexcept
{
    return { event.Load<std::int32_t, 20>(), event.Load<std::int32_t, 24>() };
}

void SequenceSelection::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::SelectSequence;
    event.Store<std::int32_t, 20>(managerSetting);
    event.Store<std::int32_t, 24>(index);
}

// The event's type is the only record of which kind of value was stored. The same four bytes at 56
// would read as 1.0 for a float and 1065353216 for an integer.
ParameterChange ParameterChange::Read(const RenderEvent& event) noexcept
{
    ParameterChange change;
    change.parameterId = event.Load<std::uint32_t, 32>();
    change.voiceAddressed = LoadFlag<36>(event);
    change.voiceId = event.Load<std::int32_t, 40>();
    change.accumulate = LoadFlag<44>(event);
    change.immediate = LoadFlag<45>(event);
    change.target = LoadElement<48>(event);

    switch (event.type)
    {
        case EventType::IntParameterChange: change.value = event.Load<std::int32_t, 56>(); break;
        case EventType::BoolParameterChange: change.value = LoadFlag<56>(event); break;
        // Every type other than the integer and bool changes is read as a float.
        default: change.value = event.Load<float, 56>(); break;
    }

    return change;
}

// Unlike the other writers, this one picks the event type from the alternative that value holds,
// so the type and the bytes at 56 agree.
void ParameterChange::WriteTo(RenderEvent& event) const noexcept
{
    event.Store<std::uint32_t, 32>(parameterId);
    StoreFlag<36>(event, voiceAddressed);
    event.Store<std::int32_t, 40>(voiceId);
    StoreFlag<44>(event, accumulate);
    StoreFlag<45>(event, immediate);
    StoreElement<48>(event, target);

    if (const auto* const f = std::get_if<float>(&value))
    {
        event.type = EventType::FloatParameterChange;
        event.Store<float, 56>(*f);
    }
    else if (const auto* const i = std::get_if<std::int32_t>(&value))
    {
        event.type = EventType::IntParameterChange;
        event.Store<std::int32_t, 56>(*i);
    }
    else if (const auto* const b = std::get_if<bool>(&value))
    {
        event.type = EventType::BoolParameterChange;
        // Fills byte 56 alone; bytes 57 to 59 keep what they held, and Read ignores them for a
        // bool.
        StoreFlag<56>(event, *b);
    }
}

ScriptModulationCommand ScriptModulationCommand::Read(const RenderEvent& event) noexcept
{
    ScriptModulationCommand command;
    command.eventId = event.Load<std::int32_t, 32>();
    // An absent voice id comes back as nullopt, not as voice 0, since byte 40 says whether one was
    // given.
    command.voiceId = LoadOptional<std::int32_t, 36, 40>(event);
    command.targetValue = event.Load<float, 44>();
    command.rampTime = event.Load<float, 48>();
    command.startValue = LoadOptional<float, 52, 56>(event);
    return command;
}

void ScriptModulationCommand::WriteTo(RenderEvent& event) const noexcept
{
    event.type = EventType::ScriptModulation;
    event.Store<std::int32_t, 32>(eventId);
    StoreOptional<std::int32_t, 36, 40>(event, voiceId);
    event.Store<float, 44>(targetValue);
    event.Store<float, 48>(rampTime);
    // Without a start value, bytes 52 to 56 all become zero, and Read returns nullopt.
    StoreOptional<float, 52, 56>(event, startValue);
}

} // namespace qel
