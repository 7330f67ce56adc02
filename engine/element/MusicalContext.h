#pragma once

#include <cstdint>

namespace qel
{

/** Transport state reported with the musical context. */
enum class PlayState : std::int32_t
{
    NoTransport = -1, ///< the host gives no transport information
    Stopped = 0,
    Playing = 1
};

/** The host's tempo, transport, meter, positions and loop for one block.

    The plugin layer copies the host adapter's record over the head of the render context as a
    whole before each block, so this stays a plain copyable record. Positions are in quarter-note
    beats; sample distances are in frames at the render context's sample rate. offline is the
    host's non-realtime flag for the block: offline, streamed voices wait for late disk data and
    a reverb waits for its rebuild instead of going silent (bounded waits; see RenderContext).

    Thread safety: audio thread while it heads a render context; plain value otherwise.
*/
struct MusicalContext
{
    MusicalContext() noexcept = default;

    float tempo = 120.0f;                       ///< beats per minute
    PlayState playState = PlayState::NoTransport;
    bool positionChanged = false;               ///< the position jumped in this block
    std::int32_t numerator = 4;                 ///< time signature
    std::int32_t denominator = 4;               ///< time signature
    double songPosition = 0.0;                  ///< where the song stands; while stopped, where it resumes
    double beatPosition = 0.0;                  ///< at the start of the block
    double barPosition = 0.0;                   ///< beats since the start of the current bar
    double samplesToNextBeat = 0.0;
    double samplesToNextBar = 0.0;
    bool looping = false;                       ///< host loop on
    double loopStart = 0.0;                     ///< host loop bounds, beats
    double loopEnd = 0.0;
    bool offline = false;                       ///< the host renders this block offline (an export)
};

} // namespace qel
