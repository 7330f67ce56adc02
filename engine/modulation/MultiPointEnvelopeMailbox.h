#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

#include "engine/modulation/MultiPointEnvelope.h"

namespace qel
{

/** Values written for the shared state by threads other than the audio thread, waiting for the
    audio thread to apply them (which may reshape the running segment).

    One slot per point field and per state parameter: a later write to a slot replaces an earlier
    one that was not taken yet, which is what a parameter write means. Writers store the value,
    then raise the slot's bit (release); the audio thread takes a whole word of bits at once
    (acquire) and reads the values. A value stored after its bit was taken is applied again at the
    next drain, so nothing is lost.

    Thread safety: Post from any number of threads; Drain from the audio thread only. Lock-free,
    no allocation.
*/
class MultiPointEnvelope::SharedStateMailbox
{
public:
    enum Slot : std::uint32_t
    {
        firstTime = 0,
        firstLevel = maxPoints,
        firstCurve = 2 * maxPoints,
        speedSlot = 3 * maxPoints,
        smoothSlot,
        velocityAmountSlot,
        velocitySensSlot,
        numSlots,
    };

    static constexpr std::uint32_t SlotOf(PointField field, std::uint32_t index) noexcept
    {
        switch (field)
        {
            case PointField::Time:
                return firstTime + index;
            case PointField::Level:
                return firstLevel + index;
            case PointField::Curve:
                return firstCurve + index;
        }
        return firstTime + index;
    }

    /** Any thread. slot must be below numSlots. */
    void Post(std::uint32_t slot, float value) noexcept
    {
        values[slot].store(value, std::memory_order_relaxed);
        dirty[slot / 64].fetch_or(std::uint64_t{1} << (slot % 64), std::memory_order_release);
    }

    /** Calls apply(slot, value) for every slot written since the last drain. Audio thread. */
    template <typename Apply> void Drain(Apply&& apply) noexcept
    {
        for (std::uint32_t word = 0; word < numWords; ++word)
        {
            if (dirty[word].load(std::memory_order_relaxed) == 0)
                continue;

            std::uint64_t bits = dirty[word].exchange(0, std::memory_order_acquire);
            while (bits != 0)
            {
                const auto bit = static_cast<std::uint32_t>(std::countr_zero(bits));
                bits &= bits - 1;
                const std::uint32_t slot = word * 64 + bit;
                apply(slot, values[slot].load(std::memory_order_relaxed));
            }
        }
    }

private:
    static constexpr std::uint32_t numWords = (numSlots + 63) / 64;

    std::array<std::atomic<float>, numSlots> values{};
    std::array<std::atomic<std::uint64_t>, numWords> dirty{};
};

} // namespace qel
