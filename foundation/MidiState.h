#pragma once

#include "foundation/SignalN.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace qel
{

/** The running state of one MIDI stream: held notes with their times, 128 controller values,
    program, pressures, pitch bend and the sustain pedal. Every processed event is announced
    through the signals; the owner connects its slots to them.

    A state built without tracking keeps nothing (notes, controllers, program, pressures and bend
    stay as constructed) and only forwards events to its signals. The engine root's state works
    that way; parts, layers and event processors track.

    Thread safety: processed on the audio thread by its owner; the signals run on that thread.
    Nothing is locked. Connecting slots happens while no event is processed.
*/
class MidiState
{
public:
    /** (state, note or controller number, velocity or value) */
    using NoteSignal = Signal<const MidiState&, unsigned, unsigned>;
    using ControllerSignal = Signal<const MidiState&, unsigned, unsigned>;
    using ChangeSignal = Signal<const MidiState&>;

    /** The record of one note number. */
    struct NoteSlot
    {
        /** Note-ons minus note-offs received, never below 0. */
        std::int32_t count = 0;
        /** Set when the note starts with the sustain pedal down or the pedal goes down while the
            note is held; cleared for every note when the pedal goes up, not by a note-off. */
        std::uint8_t sustained = 0;
        /** Velocity of the last note-on. */
        std::uint8_t velocity = 0;
        /** Velocity of the last note-off (0 for a note-on with velocity 0). */
        std::uint8_t releaseVelocity = 0;
        /** Last polyphonic key pressure; 0 after each note-on. */
        std::uint8_t polyPressure = 0;
        /** Absolute sample times of the last note-on and note-off. */
        std::int64_t onTime = 0;
        bool on = false;
        std::int64_t offTime = 0;
        bool off = false;
    };

    static constexpr int numNotes = 128;
    static constexpr int numControllers = 128;

    /** Everything zero except the controllers, which take their default values. Any thread; no
        allocation. */
    explicit MidiState(bool tracking) noexcept;

    MidiState(const MidiState&) = delete;
    MidiState& operator=(const MidiState&) = delete;

    /** The value a controller starts with: 127 for 11 and 43 (expression), 0 for the others and
        for numbers outside 0..127. Any thread. */
    [[nodiscard]] static std::uint8_t DefaultControllerValue(int controller) noexcept;

    //==============================================================================================
    // Processing. Audio thread; no allocation beyond what connected slots do.

    // Render events reach a MidiState through ProcessMidiStateEvent (engine/element), which
    // turns each one into a ProcessMessage call.

    /** The state change of one event, given by its render event type code and its two data
        values, at absolute sample time. The types read: 128 note-off, 144 note-on (velocity 0
        is a note-off), 160 poly pressure, 176 controller, 192 program, 208 channel pressure, 224
        pitch bend and 261 transport stop (resets the notes). A note outside 0..127 in a note-on or
        note-off ends processing without any signal. Every other case emits the change signal
        last, unknown types included. */
    void ProcessMessage(std::int64_t time, std::int32_t type, std::int32_t data1, std::int32_t data2) noexcept;

    /** Clears count, sustain, velocities, poly pressure and both flags of every note; the on and
        off times stay. No signal. */
    void ResetNotes() noexcept;

    //==============================================================================================
    // Queries. Audio thread (or any thread while no event is processed).

    /** Among notes that had a note-on and are still held (or any such note with includeReleased),
        the one with the latest on time, the higher note on equal times; -1 when there is none. */
    [[nodiscard]] std::int32_t GetLastNote(bool includeReleased) const noexcept;

    /** As GetLastNote among the notes whose on time is strictly before time. */
    [[nodiscard]] std::int32_t GetLastNoteBefore(std::int64_t time, bool includeReleased) const noexcept;

    /** True when any note's count is above 0. */
    [[nodiscard]] bool IsAnyNoteHeld() const noexcept;

    /** The slot of a note 0..127. */
    [[nodiscard]] const NoteSlot& GetNote(int note) const noexcept
    {
        return notes[static_cast<std::size_t>(note & 0x7F)];
    }
    /** The value of a controller 0..127. */
    [[nodiscard]] std::uint8_t GetController(int controller) const noexcept
    {
        return controllers[static_cast<std::size_t>(controller & 0x7F)];
    }
    [[nodiscard]] std::uint8_t GetProgram() const noexcept { return program; }
    [[nodiscard]] std::uint8_t GetChannelPressure() const noexcept { return channelPressure; }
    /** -8192..8191, 0 at rest. */
    [[nodiscard]] std::int16_t GetPitchBend() const noexcept { return pitchBend; }
    /** Controller 64 last above 63. */
    [[nodiscard]] bool IsSustainPedalDown() const noexcept { return sustainPedal; }
    [[nodiscard]] bool IsTracking() const noexcept { return tracking; }

    //==============================================================================================
    // Polled by the user interface, which never runs code on the audio thread. Any thread.

    /** Changes with every controller message taken in: a running count above bit 7 and the last
        controller number in bits 0-6. 0 before the first controller. */
    [[nodiscard]] std::uint32_t GetControllerStamp() const noexcept
    {
        return controllerStamp.load(std::memory_order_acquire);
    }

    /** Whether a note is held (tracking states only): bit n of word n / 64. */
    [[nodiscard]] bool IsNoteHeld(int note) const noexcept
    {
        const auto n = static_cast<unsigned>(note & 0x7F);
        return ((heldNotes[n / 64].load(std::memory_order_acquire) >> (n % 64)) & 1u) != 0;
    }

    //==============================================================================================
    // Signals, for the owner to connect to (message thread, before processing starts).

    /** (state, note, velocity) after a note-on was taken in. */
    [[nodiscard]] NoteSignal& GetNoteOnSignal() noexcept { return noteOnSignal; }
    /** (state, note, release velocity) after a note-off was taken in. */
    [[nodiscard]] NoteSignal& GetNoteOffSignal() noexcept { return noteOffSignal; }
    /** (state, controller, value) after a controller was taken in. */
    [[nodiscard]] ControllerSignal& GetControllerSignal() noexcept { return controllerSignal; }
    /** (state) after every processed event. */
    [[nodiscard]] ChangeSignal& GetChangeSignal() noexcept { return changeSignal; }

private:
    // Returns false when the note is out of range and processing must stop.
    bool NoteOff(std::int64_t time, std::int32_t note, std::int32_t velocity) noexcept;
    bool NoteOn(std::int64_t time, std::int32_t note, std::int32_t velocity) noexcept;
    void Controller(std::int32_t controller, std::int32_t value) noexcept;

    template <typename Predicate> std::int32_t LatestNote(Predicate&& accept) const noexcept;

    // Destroyed in reverse order: change, controller, note-off, note-on.
    NoteSignal noteOnSignal;
    NoteSignal noteOffSignal;
    ControllerSignal controllerSignal;
    ChangeSignal changeSignal;

    std::int16_t pitchBend = 0;
    std::uint8_t channelPressure = 0;
    std::uint8_t program = 0;
    std::array<std::uint8_t, numControllers> controllers{};
    std::array<NoteSlot, numNotes> notes{};
    bool sustainPedal = false;
    const bool tracking;
    // Written by the processing thread only; read by any thread.
    std::atomic<std::uint32_t> controllerStamp{0};
    std::array<std::atomic<std::uint64_t>, 2> heldNotes{};
    void PublishHeld(int note) noexcept;
};

} // namespace qel
