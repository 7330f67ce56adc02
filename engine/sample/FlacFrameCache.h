#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** The FLAC frames a reader decoded last, kept interleaved as the reader hands frames out, so that
    reads landing in them (the voices of one sample streaming at nearby positions, a block
    overlapping the one before) copy instead of decoding again. Samples of up to 16 bits are kept
    as 16-bit values, larger ones as 32-bit values: a 16-bit read of a 16-bit stream is then a plain
    copy of the kept values.

    A slot's memory is taken when it first holds a frame, for the largest frame the stream
    information states, and reused from then on; a larger frame (a damaged or misdeclared file)
    makes its slot anew. A slot holds a frame only once the reader has checked where it lies
    (Keep): one taken for decoding is empty until then.

    The slot taken for a new frame is the one used longest ago. Readers that only ever read on
    from where they stopped (preloads, whole-file reads) use two slots. Once a reader reads at
    several positions, a frame is decoded into a slot not yet in use, while there are any, when
    the slot used longest ago was used lately (within two uses for each slot in use): the frames
    the voices read in turn do not fit in the slots in use.

    Thread safety: the reader's (one thread at a time).
*/
class FlacFrameCache
{
public:
    struct Slot
    {
        // Interleaved, capacity frames of channels values: narrow for samples of up to 16 bits.
        std::unique_ptr<std::int16_t[]> narrow;
        std::unique_ptr<std::int32_t[]> wide;
        std::uint32_t capacity = 0;
        std::uint64_t start = 0;
        std::uint32_t frames = 0; // 0: empty
        std::uint64_t used = 0;
    };

    static constexpr std::size_t slotCount = 16;

    /** Slots for frames of channels values of bits bits, frameCapacity frames each once in use. */
    FlacFrameCache(std::uint32_t channels, std::uint32_t bits, std::uint32_t frameCapacity);

    /** The slot holding frame, marked as used now; null when none does. */
    [[nodiscard]] const Slot* Find(std::uint64_t frame) noexcept;

    /** The slot used longest ago among those in use, emptied and marked as used now. */
    Slot& Take() noexcept;

    /** Writes frames frames of libFLAC's channels into slot, still empty (made anew when it has
        less room), interleaving them. */
    void Store(Slot& slot, const std::int32_t* const channelValues[], std::uint32_t frames);

    /** Keeps slot's frames as those from start on. */
    void Keep(Slot& slot, std::uint64_t start, std::uint32_t frames) noexcept;

    /** Every slot empty, its memory given back. */
    void Release() noexcept;

    /** From now on Take may bring more slots into use. */
    void AllowMoreSlots() noexcept { mayGrow = true; }

    /** Copies count frames of slot from frame on, interleaved, into out as the reader hands them
        out: floats scaled by 2^(1 - bits); 16-bit values as they are for 16-bit samples, else
        rounded from the scaled value. */
    void Copy(const Slot& slot, std::uint64_t frame, std::uint32_t count, float* out) const noexcept;
    void Copy(const Slot& slot, std::uint64_t frame, std::uint32_t count, std::int16_t* out) const noexcept;

private:
    std::uint32_t channels;
    std::uint32_t bits;
    std::uint32_t frameCapacity;
    float factor;
    std::vector<Slot> slots;
    std::size_t inUse = 2;
    bool mayGrow = false;
    std::uint64_t clock = 0;
};

} // namespace qel
