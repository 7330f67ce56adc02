#pragma once

#include "engine/parameters/ParameterUnit.h"

namespace qel
{

class EngineProxy;

/** The 30 note values a tempo-synchronised time or rate steps through, longest first: index i
    stands for Beats(i) beats and reads Name(i) ("32x" ... "1/1" ... "1/64 tri"). Used by the
    parameter widgets while an element's "SyncToHost" switch is on, and to preview the value the
    engine will show after the switch flips. Pure functions; any thread. */
struct NoteValueScale
{
    static constexpr int size = 30;
    /** The index of "1/1" (4 beats): what a reset shows in sync mode. */
    static constexpr int wholeNote = 10;

    [[nodiscard]] static float Beats(int index) noexcept;
    [[nodiscard]] static const char* Name(int index) noexcept;

    /** The first index whose value the beats (plus 0.0001) reach; below "1/64" gives the last. */
    [[nodiscard]] static int IndexOfBeats(float beats) noexcept;

    /** The largest table value not above the beats, from 128 down; below "1/64" gives the last
        value, never 0. */
    [[nodiscard]] static float SnapBeats(float beats) noexcept;

    /** A value of a syncable unit converted as the switch flips at the tempo (beats per minute):
        turned on, a time or rate becomes a snapped note value in beats; turned off, beats become
        a time or rate clamped to [minimum, maximum]. Other units come back unchanged. A zero
        rate or a tempo of 0 never divides by zero: they give the longest note value, or the
        maximum. */
    [[nodiscard]] static float ConvertForSwitch(float value, ParameterUnit unit, float tempo, bool turnedOn,
                                                float minimum, float maximum) noexcept;

    /** The tempo of the engine root the proxy mirrors ("/"), 120 when there is none. Message
        thread. */
    [[nodiscard]] static float EngineTempo(EngineProxy* proxy);

    /** True when the registered parameter is a float with a tempo-syncable unit: its widgets then
        also listen to the element's "SyncToHost" switch. */
    [[nodiscard]] static bool IsSyncableFloat(unsigned parameterId) noexcept;
};

} // namespace qel
