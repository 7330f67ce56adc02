#pragma once

#include "engine/sample/SampleLoop.h"

#include <cstdint>

namespace qel
{

/** How a sample is played: the range, the direction, what a loop does after note-off, and the
    loop itself. The same record describes the options stored in a sample file (in its
    SampleProperties) and those an oscillator applies.

    Thread safety: a value; written on the message or loading thread, read by the audio thread
    under the owner's locks.
*/
struct PlaybackOptions
{
    /** First frame played forward; the frame at which reverse play stops. */
    std::uint32_t start = 0;
    /** End of play in frames; 0 or a negative value counts back from the end of the sample. */
    std::int32_t stop = 0;
    /** 0 forward, 1 reverse. */
    std::int32_t playDirection = 0;
    /** After note-off: 0 the voice leaves the loop at its end and plays on to Stop, 1 it keeps looping. */
    std::int32_t playRelease = 1;
    /** True when a loop is defined; the loop below is meaningful only then. */
    bool loopEnabled = false;
    SampleLoop loop;

    /** Moves Start, Stop and the loop points after frames were inserted or removed, so that they
        keep pointing at the same audio. startFrame and frameCount give the edit, newTotalFrames the
        sample's length after it. A point inside a removed range moves to the edit position; every
        point ends inside the new length. Stop values counting back from the end keep doing so.
        Loops of type 2 are left alone. Rebuilds the cross-fade tables when the loop moved (may
        allocate). */
    void ShiftForEdit(std::uint32_t startFrame, std::uint32_t frameCount, bool inserted, std::uint32_t newTotalFrames);

    [[nodiscard]] bool operator==(const PlaybackOptions& other) const noexcept = default;
};

} // namespace qel
