#pragma once

#include <cstdint>
#include <algorithm>
#include <climits>
#include <vector>

namespace qel::vARuzur
{

/** A pool of active segments mixed block by block into a voice's synthesis ring. Setup sizes
    the pool (set-up code, allocates only when the size changes); the rest is audio-thread code
    and allocates nothing. Times are output frames at the source rate, 64-bit so that a voice
    can run for days. */
class SegmentMixer
{
public:
    struct Segment
    {
        bool active = false;
        bool started = false;
        std::int64_t startTime = 0;
        std::int64_t sourceOffset = 0;
        int length = 0;
        int fadeInStart = 0;
        int fadeInLength = 0;
        int fadeOutStart = 0;
        int fadeOutLength = 0;
        const float* fadeIn = nullptr;
        const float* fadeOut = nullptr;
        float gain = 1.0f;
        int position = 0;
    };

    /** Binds the sources (the first non-null of planar, interleaved float, interleaved 16-bit),
        the ring and the source wrap range; current time 0; slots that are active stay so. */
    void Setup(int poolSize, const float* const* planar, const float* interleaved, const std::int16_t* int16,
        int channels, float* const* ring, int ringLength, std::int64_t loopStart, std::int64_t loopEnd);
    void SetSourceRange(std::int64_t loopStart, std::int64_t loopEnd) noexcept;
    /** Frames of the source; a wrapped source frame at or past it is read as silence. */
    void SetSourceFrames(std::int64_t frames) noexcept { sourceFrames = frames; }

    /** Takes the slot after the last one used, even when it is still active (counted). */
    void AddSegment(std::int64_t startTime, std::int64_t sourceOffset, int length, int fadeInStart, int fadeInLength,
        const float* fadeIn, int fadeOutStart, int fadeOutLength, const float* fadeOut, float gain) noexcept;

    /** Ends every segment at once (a voice reused for another note). */
    void DeactivateAll() noexcept
    {
        for (Segment& slot : slots)
            slot.active = false;
        std::fill(activeSlots.begin(), activeSlots.end(), 0);
    }

    /** Clears and renders n ring frames from the current time. */
    void Render(int n) noexcept;
    /** Renders up to time when it is not behind the current time. */
    void AdvanceTo(std::int64_t time) noexcept;

    [[nodiscard]] std::int64_t GetCurrentTime() const noexcept { return currentTime; }
    [[nodiscard]] int GetPoolSize() const noexcept { return int(slots.size()); }
    [[nodiscard]] int GetActiveCount() const noexcept;
    /** Active segments overwritten because the pool was full, since construction. */
    [[nodiscard]] std::uint64_t GetOverwriteCount() const noexcept { return overwrites; }

private:
    void Mix(Segment& slot, int count, std::int64_t time) noexcept;
    void SetActive(int index, bool active) noexcept;

    const float* const* planar = nullptr;
    const float* interleaved = nullptr;
    const std::int16_t* int16 = nullptr;
    int channels = 0;
    float* const* ring = nullptr;
    int ringLength = 0;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;
    std::int64_t sourceFrames = INT64_MAX;
    std::int64_t currentTime = 0;
    std::vector<Segment> slots;
    std::vector<std::uint64_t> activeSlots; // one bit a slot, so that a render visits only the active ones
    int lastSlot = 0;
    std::uint64_t overwrites = 0;
};

} // namespace qel::vARuzur
