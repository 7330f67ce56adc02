#include "foundation/MidiState.h"

namespace qel
{

namespace
{

enum : std::int32_t
{
    noteOffType = 128,
    noteOnType = 144,
    polyPressureType = 160,
    controllerType = 176,
    programType = 192,
    channelPressureType = 208,
    pitchBendType = 224,
    transportStopType = 261,
};

constexpr std::int32_t sustainController = 64;
constexpr std::int32_t allSoundsOffController = 120;
constexpr std::int32_t allNotesOffController = 123;

bool IsInMidiRange(std::int32_t number) noexcept
{
    return number >= 0 && number <= 127;
}

} // namespace

MidiState::MidiState(bool tracking) noexcept : tracking(tracking)
{
    for (int c = 0; c < numControllers; ++c)
        controllers[static_cast<std::size_t>(c)] = DefaultControllerValue(c);
}

std::uint8_t MidiState::DefaultControllerValue(int controller) noexcept
{
    return (controller == 11 || controller == 43) ? 127 : 0;
}

void MidiState::ProcessMessage(std::int64_t time, std::int32_t type, std::int32_t data1, std::int32_t data2) noexcept
{
    switch (type)
    {
        case noteOnType:
            if (! (data2 != 0 ? NoteOn(time, data1, data2) : NoteOff(time, data1, 0)))
                return;
            break;

        case noteOffType:
            if (! NoteOff(time, data1, data2))
                return;
            break;

        case polyPressureType:
            if (tracking && IsInMidiRange(data1))
                notes[static_cast<std::size_t>(data1)].polyPressure = static_cast<std::uint8_t>(data2);
            break;

        case controllerType:
            Controller(data1, data2);
            break;

        case programType:
            if (tracking)
                program = static_cast<std::uint8_t>(data1);
            break;

        case channelPressureType:
            if (tracking)
                channelPressure = static_cast<std::uint8_t>(data1);
            break;

        case pitchBendType:
            if (tracking)
                pitchBend = static_cast<std::int16_t>(((data1 & 0x7F) | ((data2 & 0x7F) << 7)) - 8192);
            break;

        case transportStopType:
            ResetNotes();
            break;

        default:
            break;
    }

    changeSignal.Emit(*this);
}

bool MidiState::NoteOn(std::int64_t time, std::int32_t note, std::int32_t velocity) noexcept
{
    if (! IsInMidiRange(note))
        return false;

    if (tracking)
    {
        NoteSlot& slot = notes[static_cast<std::size_t>(note)];
        ++slot.count;
        slot.velocity = static_cast<std::uint8_t>(velocity);
        slot.polyPressure = 0;
        slot.onTime = time;
        slot.on = true;
        slot.sustained = sustainPedal ? 1 : 0;
        PublishHeld(note);
    }
    noteOnSignal.Emit(*this, static_cast<unsigned>(note), static_cast<unsigned>(velocity));
    return true;
}

bool MidiState::NoteOff(std::int64_t time, std::int32_t note, std::int32_t velocity) noexcept
{
    if (! IsInMidiRange(note))
        return false;

    if (tracking)
    {
        NoteSlot& slot = notes[static_cast<std::size_t>(note)];
        if (slot.count > 0)
            --slot.count;
        slot.releaseVelocity = static_cast<std::uint8_t>(velocity);
        slot.offTime = time;
        slot.off = true;
        PublishHeld(note);
    }
    noteOffSignal.Emit(*this, static_cast<unsigned>(note), static_cast<unsigned>(velocity));
    return true;
}

void MidiState::Controller(std::int32_t controller, std::int32_t value) noexcept
{
    if (tracking)
    {
        if (IsInMidiRange(controller))
            controllers[static_cast<std::size_t>(controller)] = static_cast<std::uint8_t>(value);

        if (controller == sustainController)
        {
            sustainPedal = value > 63;
            for (NoteSlot& slot : notes)
                if (! sustainPedal)
                    slot.sustained = 0;
                else if (slot.count != 0)
                    slot.sustained = 1;
        }
        else if (controller == allSoundsOffController || controller == allNotesOffController)
        {
            ResetNotes();
        }
    }
    const std::uint32_t count = (controllerStamp.load(std::memory_order_relaxed) >> 7) + 1;
    controllerStamp.store((count << 7) | (static_cast<std::uint32_t>(controller) & 0x7F), std::memory_order_release);
    controllerSignal.Emit(*this, static_cast<unsigned>(controller), static_cast<unsigned>(value));
}

void MidiState::PublishHeld(int note) noexcept
{
    const auto n = static_cast<unsigned>(note & 0x7F);
    std::atomic<std::uint64_t>& word = heldNotes[n / 64];
    const std::uint64_t bit = std::uint64_t { 1 } << (n % 64);
    const std::uint64_t current = word.load(std::memory_order_relaxed);
    word.store(notes[n].count > 0 ? (current | bit) : (current & ~bit), std::memory_order_release);
}

void MidiState::ResetNotes() noexcept
{
    for (NoteSlot& slot : notes)
    {
        slot.count = 0;
        slot.sustained = 0;
        slot.velocity = 0;
        slot.releaseVelocity = 0;
        slot.polyPressure = 0;
        slot.on = false;
        slot.off = false;
    }
    for (std::atomic<std::uint64_t>& word : heldNotes)
        word.store(0, std::memory_order_release);
}

template <typename Predicate> std::int32_t MidiState::LatestNote(Predicate&& accept) const noexcept
{
    std::int32_t latest = -1;
    for (std::int32_t note = 0; note < numNotes; ++note)
    {
        const NoteSlot& slot = notes[static_cast<std::size_t>(note)];
        if (! slot.on || ! accept(slot))
            continue;
        // Ascending note order: ">=" lets the higher note win on equal times.
        if (latest < 0 || slot.onTime >= notes[static_cast<std::size_t>(latest)].onTime)
            latest = note;
    }
    return latest;
}

std::int32_t MidiState::GetLastNote(bool includeReleased) const noexcept
{
    return LatestNote([includeReleased](const NoteSlot& slot) { return includeReleased || slot.count != 0; });
}

std::int32_t MidiState::GetLastNoteBefore(std::int64_t time, bool includeReleased) const noexcept
{
    return LatestNote([time, includeReleased](const NoteSlot& slot)
                      { return slot.onTime < time && (includeReleased || slot.count != 0); });
}

bool MidiState::IsAnyNoteHeld() const noexcept
{
    for (const NoteSlot& slot : notes)
        if (slot.count != 0)
            return true;
    return false;
}

} // namespace qel
