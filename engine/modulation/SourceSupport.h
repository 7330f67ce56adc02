#pragma once

// Pieces the time-based modulation sources share: their random generators, tempo-sync
// conversion, the song-position arithmetic, the Legato held-note count, and the descriptions of
// the trigger-mode and polarity switches.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/String.h"

namespace qel
{

class RenderContext;
class Element;
class ControlSignalSourceState;
struct RenderEvent;

namespace source_support
{

//==================================================================================================
// Random generators. Plain functions on a caller-owned state; any thread, no allocation.

/** One step of the 64-bit linear congruential generator x := 1664525 x + 1013904223 (mod 2^64). */
inline std::uint64_t NextLcg(std::uint64_t& state) noexcept
{
    state = state * 1664525u + 1013904223u;
    return state;
}

/** The generator's value as float(x) x 2^-63 - 1: about -1 .. 1. */
[[nodiscard]] inline float LcgToBipolar(std::uint64_t x) noexcept
{
    return static_cast<float>(x) * 0x1p-63f - 1.0f;
}

/** The generator's value as float(x) x 2^-64: about 0 .. 1. */
[[nodiscard]] inline float LcgToUnipolar(std::uint64_t x) noexcept
{
    return static_cast<float>(x) * 0x1p-64f;
}

/** A well-spread 64-bit mix of two values (splitmix64 finaliser over a + golden-ratio b), so that
    clones made in the same instant from one generator still get distinct seeds. */
[[nodiscard]] std::uint64_t MixSeed(std::uint64_t a, std::uint64_t b) noexcept;

/** A seed for a new generator: processor time, wall time and a process-wide counter mixed, so
    that two elements built in the same clock tick differ. Any thread. */
[[nodiscard]] std::uint64_t FreshSeed() noexcept;

//==================================================================================================
// Song position and tempo. Any thread, no allocation.

/** x - floor(x): the position within a cycle, also for negative positions (a count-in); 0 for a
    value that is not finite. */
[[nodiscard]] double FlooredFraction(double x) noexcept;

/** floor(position) modulo count in 0 .. count - 1 (count at least 1); 0 for a position that is not
    finite. */
[[nodiscard]] std::int32_t FlooredIndex(double position, std::int32_t count) noexcept;

/** Cycle length in beats snapped down to the tempo-sync note list (128 .. 1/16 beat, 1/24 below);
    beats + 0.0001 is compared, so a value a hair short of a note length still takes it. */
[[nodiscard]] float SnapToNoteLength(float beats) noexcept;

/** The SyncToHost conversion of a rate: tempo / 60 / value. Switching on gives beats per cycle
    snapped to the note list; switching off gives hertz clamped to 0 .. maxHz. A value or tempo
    that is not positive and finite gives back the value unchanged. */
[[nodiscard]] float ConvertSyncedRate(float value, float tempo, bool syncOn, float maxHz) noexcept;

/** Cycles per second of a rate: hz itself, or, synced, tempo / 60 / beats per cycle; 0 for a
    synced length or a tempo that is not positive and finite (the phase then holds). */
[[nodiscard]] double CyclesPerSecond(float rate, bool synced, float tempo) noexcept;

//==================================================================================================
// Voices. Audio thread.

/** The Legato count of a shared state at a note-on: registers the counter with the current voice
    (a voice killed while held counts down), increments it, and answers whether the note arrived
    while none was held (the source restarts then). */
bool CountLegatoNote(RenderContext& context, std::int32_t& heldNotes) noexcept;

/** The first Legato note of a shared state moves its render mark back to the note's time, so the
    frames of this block from the note on are computed again with the restart. */
void MarkRenderedUpToNote(RenderContext& context, ControlSignalSourceState& state, const RenderEvent& noteEvent) noexcept;

/** A note-off: the count falls by one, never below 0. */
inline void ReleaseHeldNote(std::int32_t& heldNotes) noexcept
{
    if (heldNotes > 0)
        --heldNotes;
}

//==================================================================================================
// Descriptions. Message thread (static initialisation), may allocate.

/** An element-level int "name" (display "Trigger Mode") 0 .. numModes - 1 with the texts "No
    Retrigger", "Retrigger", "Legato" and, with four modes, "Song". */
std::uint32_t RegisterTriggerMode(const char* name, int defaultValue, int numModes);

/** An element-level bool "Bipolar". */
std::uint32_t RegisterElementBool(const char* name, const char* displayName, bool defaultValue);

/** A float living in the states, additive modulation, linear unless a mapper is given. */
std::uint32_t RegisterStateFloat(const char* name, const char* displayName, float min, float max, float defaultValue,
                                 int unit, std::int32_t hostAttribute = 0, float logOffset = -1.0f);

} // namespace source_support
} // namespace qel

namespace qel::source_support
{

/** What a token of a stored list that is no number does to its entry. */
enum class UnreadableWord
{
    KeepsEntry, ///< the entry keeps its value ("UserTable")
    GivesZero,  ///< the entry becomes 0 ("Levels")
};

/** Numbers of a stored list ("Levels", "UserTable"): blank-separated tokens, read with '.' or,
    for texts written under a comma locale, ',' as the decimal separator. Token i that converts to
    a finite float is stored at out[i]; a token that does not convert keeps or zeroes its entry as
    asked; tokens past maxValues are ignored. Returns the number of tokens seen (up to maxValues).
    Any thread. */
std::size_t ParseFloatList(std::string_view text, float* out, std::size_t maxValues,
                           UnreadableWord unreadable = UnreadableWord::KeepsEntry) noexcept;

/** The values as "%f"-style fixed notation with six decimals and always '.', joined by blanks. */
[[nodiscard]] std::string FormatFloatList(const float* values, std::size_t count);

} // namespace qel::source_support

namespace qel::source_support
{

/** A note reaching a state with a held-note count and a restart request: in Legato (mode 2) only
    the first of overlapping notes restarts, from the note's time on; in the other modes every
    note does. Audio thread. */
template <typename State>
void RequestRestartForNote(RenderContext& context, State& state, int triggerMode, const RenderEvent& noteEvent) noexcept
{
    if (triggerMode == 2)
    {
        if (CountLegatoNote(context, state.heldNotes))
        {
            MarkRenderedUpToNote(context, state, noteEvent);
            state.restart = true;
        }
        return;
    }
    state.restart = true;
    ++state.heldNotes;
}

/** The seeds of the random sources' states. Each element keeps one generator, stepped for every
    seed it hands out, so states cloned in the same instant still differ; the state id is mixed in
    as well unless a test fixed the seed (then a run replays exactly). Audio thread for Next. */
class SeedSource
{
public:
    SeedSource() noexcept : generator(FreshSeed()) {}

    /** Makes every later seed a function of this one. Thread that changes the tree. */
    void Fix(std::uint64_t seed) noexcept
    {
        generator = seed;
        fixed = true;
    }

    [[nodiscard]] std::uint64_t Next(std::uint32_t stateId) noexcept
    {
        const std::uint64_t x = NextLcg(generator);
        return fixed ? MixSeed(x, 0) : MixSeed(x, stateId);
    }

private:
    std::uint64_t generator;
    bool fixed = false;
};

} // namespace qel::source_support

#include <span>

namespace qel::source_support
{

/** A generic positional id ("Param%1") translated to the parameter at
    that position of the list; any other id unchanged. Any thread. */
[[nodiscard]] std::uint32_t MapPositionalId(std::uint32_t parameterId, std::span<const std::uint32_t> positional) noexcept;

} // namespace qel::source_support

#include <algorithm>

#include "engine/element/ControlSignalSource.h"

namespace qel::source_support
{

/** The trigger-mode switch of the LFOs (State has a restart request): the mode clamped to 0..3,
    one state per voice only in mode 1, and "Song" (3) restarts the shared state. Returns the
    mode to store. Thread that changes the tree. */
template <typename State>
[[nodiscard]] int SwitchLfoTriggerMode(ControlSignalSource& source, int mode)
{
    const int clamped = std::clamp(mode, 0, 3);
    source.SetPerVoice(clamped == 1);
    if (clamped == 3)
        static_cast<State&>(*source.GetSharedState()).restart = true;
    return clamped;
}

/** SyncToHost switched: the voice template's rate (State::freq) converted with ConvertSyncedRate
    at the tempo of the last render, and the rate parameter announced. Thread that changes the
    tree. */
template <typename State>
void ConvertTemplateRate(ControlSignalSource& source, bool syncOn, float tempo, float maxHz, std::uint32_t freqId)
{
    auto& voiceTemplate = static_cast<State&>(*source.GetTemplateState());
    voiceTemplate.freq = ConvertSyncedRate(voiceTemplate.freq, tempo, syncOn, maxHz);
    source.NotifyParameterChanged(freqId);
}

/** A rate or phase setter of an LFO: stores value in field, and in "Song" mode (3), where the
    shared state runs for every voice, makes that state start again from the new setting. Any
    thread that sets parameters. */
template <typename State>
void StoreRestartingInSongMode(ControlSignalSource& source, int triggerMode, float& field, float value) noexcept
{
    field = value;
    if (triggerMode == 3)
        static_cast<State&>(*source.GetSharedState()).restart = true;
}

/** The ManualTrigger parameter of an LFO: a rising edge through 0.5 of a prepared source restarts
    the state it is written to. */
template <typename State>
void ApplyManualTrigger(const ControlSignalSource& source, State& state, float value) noexcept
{
    if (source.IsPrepared() && value > 0.5f && ! (state.manualTrigger > 0.5f))
        state.restart = true;
    state.manualTrigger = value;
}

} // namespace qel::source_support
