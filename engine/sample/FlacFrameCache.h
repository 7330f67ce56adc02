#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** The FLAC frames a reader decoded last, kept per channel as libFLAC delivers them, so that reads
    landing in them (the voices of one sample streaming at nearby positions, a block overlapping
    the one before) copy instead of decoding again.

    A slot's memory is taken when it first holds a frame, for the largest frame the stream
    information states, and reused from then on; a larger frame (a damaged or misdeclared file)
    makes its slot anew. A slot holds a frame only once the reader has checked where it lies
    (Keep): one taken for decoding is empty until then.

    Readers that only ever read on from where they stopped (preloads, whole-file reads) use two
    slots; every read that lands elsewhere and is not there brings one more slot into use, up to
    all of them.

    Thread safety: the reader's (one thread at a time).
*/
class FlacFrameCache
{
public:
    struct Slot
    {
        std::unique_ptr<std::int32_t[]> values; // channel after channel, capacity values each
        std::uint32_t capacity = 0;
        std::uint64_t start = 0;
        std::uint32_t frames = 0; // 0: empty
        std::uint64_t used = 0;

        [[nodiscard]] const std::int32_t* Channel(std::uint32_t channel) const noexcept
        {
            return values.get() + static_cast<std::size_t>(channel) * capacity;
        }
        [[nodiscard]] std::int32_t* Channel(std::uint32_t channel) noexcept
        {
            return values.get() + static_cast<std::size_t>(channel) * capacity;
        }
    };

    static constexpr std::size_t slotCount = 8;

    /** Slots for frames of channels values, frameCapacity frames each once in use. */
    FlacFrameCache(std::uint32_t channels, std::uint32_t frameCapacity);

    /** The slot holding frame, marked as used now; null when none does. */
    [[nodiscard]] const Slot* Find(std::uint64_t frame) noexcept;

    /** The slot used longest ago among those in use, emptied and marked as used now. */
    Slot& Take() noexcept;

    /** Makes room in slot for frames frames (anew, empty, when it has less). */
    void Fit(Slot& slot, std::uint32_t frames);

    /** Keeps slot's frames as those from start on. */
    void Keep(Slot& slot, std::uint64_t start, std::uint32_t frames) noexcept;

    /** One more slot in use, while there are slots left. */
    void Widen() noexcept;

    void Clear() noexcept;

    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channels; }

private:
    std::uint32_t channels;
    std::uint32_t frameCapacity;
    std::vector<Slot> slots;
    std::size_t inUse = 2;
    std::uint64_t clock = 0;
};

/** Copies count frames of slot from frame on, interleaved, into out as the reader hands them out:
    floats scaled by factor; 16-bit values as they are when bits is 16, else rounded from the
    scaled value. */
void CopyFlacFrames(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
                    float factor, std::uint32_t bits, float* out) noexcept;
void CopyFlacFrames(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
                    float factor, std::uint32_t bits, std::int16_t* out) noexcept;

} // namespace qel
