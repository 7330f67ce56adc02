#include "engine/sample/PlaybackOptions.h"

#include <algorithm>

namespace qel
{

namespace
{
struct Edit
{
    std::uint64_t at;
    std::uint64_t count;
    bool inserted;
    std::uint64_t newTotal;

    // A first frame (Start, loop start) follows the audio at its own position: frames inserted
    // exactly there push it on.
    [[nodiscard]] std::uint64_t ShiftFirst(std::uint64_t point) const noexcept
    {
        return Shift(point, point >= at);
    }

    // An exclusive end (Stop, loop end) follows the audio before it: frames inserted exactly at
    // the end are not inside.
    [[nodiscard]] std::uint64_t ShiftEnd(std::uint64_t point) const noexcept
    {
        return Shift(point, point > at);
    }

    [[nodiscard]] std::uint64_t Shift(std::uint64_t point, bool movesOnInsert) const noexcept
    {
        std::uint64_t moved = point;
        if (inserted)
        {
            if (movesOnInsert)
                moved = point + count;
        }
        else if (point >= at + count)
            moved = point - count;
        else if (point > at)
            moved = at;
        return std::min(moved, newTotal);
    }
};
} // namespace

void PlaybackOptions::ShiftForEdit(std::uint32_t startFrame, std::uint32_t frameCount, bool inserted,
                                   std::uint32_t newTotalFrames)
{
    const Edit edit { startFrame, frameCount, inserted, newTotalFrames };
    const std::uint64_t oldTotal =
        inserted ? (newTotalFrames >= frameCount ? newTotalFrames - frameCount : 0)
                 : static_cast<std::uint64_t>(newTotalFrames) + frameCount;

    start = static_cast<std::uint32_t>(edit.ShiftFirst(start));

    // Stop 0 means "the end of the sample" whatever its length; a negative Stop points at a
    // frame counted back from the old end and keeps counting back from the new one.
    if (stop > 0)
        stop = static_cast<std::int32_t>(std::min<std::uint64_t>(edit.ShiftEnd(static_cast<std::uint64_t>(stop)),
                                                                 0x7FFFFFFF));
    else if (stop < 0)
    {
        const std::uint64_t back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(stop));
        const std::uint64_t absolute = back < oldTotal ? oldTotal - back : 0;
        const std::uint64_t shifted = edit.ShiftEnd(absolute);
        stop = -static_cast<std::int32_t>(std::min<std::uint64_t>(newTotalFrames - shifted, 0x7FFFFFFF));
    }

    if (loop.GetType() == SampleLoop::oneShotType)
        return;

    const auto newStart = static_cast<std::uint32_t>(edit.ShiftFirst(loop.GetStart()));
    const auto newEnd = static_cast<std::uint32_t>(edit.ShiftEnd(loop.GetEnd()));
    if (newStart == loop.GetStart() && newEnd == loop.GetEnd())
        return;
    loop.SetStart(newStart);
    loop.SetEnd(newEnd);
    if (loop.HasCrossFade())
        loop.UpdateCrossFadeTables();
}

} // namespace qel
