#pragma once

#include <cstdint>

namespace qel
{

/** The unit of a float or int parameter: it decides the value text and how typed text is read
    back (ParameterDescription<float> and <int>). The numbers are stored and exchanged (scripts
    pass them), so they never change; a number outside this list behaves as Generic.

    The Sync units hold seconds, milliseconds or hertz, and beats while the owning element follows
    the host tempo. QelFilter is a filter mode from -1 (low-pass) through 0 (off) to +1
    (high-pass), shown on a 0..127 scale. LinearGain is shown in decibels. Pan runs from -1 (left)
    to +1 (right). MidiKey is for int parameters: a note number shown as a note name. */
enum class ParameterUnit : std::int32_t
{
    Generic = 0,
    Percent = 1,
    PercentNormalized = 2,
    Seconds = 3,
    SyncSeconds = 4,
    MilliSeconds = 5,
    SyncMilliSeconds = 6,
    Hertz = 7,
    SyncHertz = 8,
    Decibels = 9,
    QelFilter = 10,
    LinearGain = 11,
    Pan = 12,
    Megabyte = 13,
    SemiTones = 14,
    Cents = 15,
    MidiKey = 16,
};

/** True for the tempo-syncable units 4, 6 and 8. Any thread. */
[[nodiscard]] constexpr bool IsSyncUnit(ParameterUnit unit) noexcept
{
    return unit == ParameterUnit::SyncSeconds || unit == ParameterUnit::SyncMilliSeconds
        || unit == ParameterUnit::SyncHertz;
}

} // namespace qel
