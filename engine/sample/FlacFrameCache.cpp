/*
 * Keeps decoded FLAC frames as interleaved integers in a limited set of slots, so that repeated
 * reads need no new decoding. A caller looks a sample frame up with Find; on a miss it obtains a
 * slot from Take, fills it with Store and makes it visible with Keep, then converts values out
 * with Copy. The used stamps, drawn from one clock, decide which slot is replaced. Samples of up
 * to 16 bits are held in narrow, wider ones in wide.
 */
#include "engine/sample/FlacFrameCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{

namespace
{
struct ToFloat
{
    float factor;
    template <typename V>
    float operator()(V value) const noexcept
    {
        return static_cast<float>(value) * factor;
    }
};

struct RoundedToInt16
{
    float factor;
    template <typename V>
    std::int16_t operator()(V value) const noexcept
    {
        // For 24-bit input the two factors amount to 2^-8: 384 becomes 1.5 and rounds to 2 in the
        // default rounding mode, while 8388607 rounds up to 32768 and needs the clamp to 32767.
        const float rounded = std::nearbyint(static_cast<float>(value) * factor * 32768.0f);
        return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
    }
};

template <typename V, typename T, typename Convert>
void ConvertValues(const V* __restrict values, std::size_t count, Convert convert, T* __restrict out) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = convert(values[i]);
}

template <typename T, typename Convert>
void CopyFrom(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
              Convert convert, T* out) noexcept
{
    const std::size_t offset = static_cast<std::size_t>(frame - slot.start) * channels;
    const std::size_t values = static_cast<std::size_t>(count) * channels;
    if (slot.narrow != nullptr)
        ConvertValues(slot.narrow.get() + offset, values, convert, out);
    else
        ConvertValues(slot.wide.get() + offset, values, convert, out);
}

// libFLAC's channels, one array each, into interleaved values. Mono and stereo, the usual cases,
// get loops of their own that the compiler vectorises (with indices that cannot wrap).
template <typename V>
void InterleaveChannels(const std::int32_t* const channelValues[], std::uint32_t channels, std::size_t frames,
                        V* __restrict out) noexcept
{
    if (channels == 1)
    {
        const std::int32_t* __restrict mono = channelValues[0];
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = static_cast<V>(mono[i]);
        return;
    }
    if (channels == 2)
    {
        const std::int32_t* __restrict left = channelValues[0];
        const std::int32_t* __restrict right = channelValues[1];
        for (std::size_t i = 0; i < frames; ++i)
        {
            out[2 * i] = static_cast<V>(left[i]);
            out[2 * i + 1] = static_cast<V>(right[i]);
        }
        return;
    }
    for (std::size_t c = 0; c < channels; ++c)
    {
        const std::int32_t* source = channelValues[c];
        V* to = out + c;
        for (std::size_t i = 0; i < frames; ++i, to += channels)
            *to = static_cast<V>(source[i]);
    }
}
} // namespace

// The factor is 2^(1 - bits), which maps full scale to [-1, 1): for 16 bits it is 1/32768.
FlacFrameCache::FlacFrameCache(std::uint32_t channelCount, std::uint32_t sampleBits, std::uint32_t capacity)
    : channels(channelCount), bits(sampleBits), frameCapacity(capacity),
      factor(std::ldexp(1.0f, 1 - static_cast<int>(sampleBits))), slots(slotCount)
{
}

const FlacFrameCache::Slot* FlacFrameCache::Find(std::uint64_t frame) noexcept
{
    for (std::size_t i = 0; i < inUse; ++i)
    {
        Slot& slot = slots[i];
        // The subtraction is unsigned, so a frame before the slot's start wraps to a huge number
        // and fails the same test. A slot with 0 frames never matches.
        if (frame - slot.start < slot.frames)
        {
            slot.used = ++clock;
            return &slot;
        }
    }
    return nullptr;
}

FlacFrameCache::Slot& FlacFrameCache::Take() noexcept
{
    Slot* oldest = &slots[0];
    for (std::size_t i = 1; i < inUse; ++i)
        if (slots[i].used < oldest->used)
            oldest = &slots[i];
    // A slot is added only if the least recently used one is still recent, a sign that the working
    // set is larger than the cache. With 4 slots in use, an age of 7 ticks adds one and an age of
    // 8 recycles the oldest.
    if (mayGrow && inUse < slots.size() && oldest->frames != 0 && clock - oldest->used < 2 * inUse)
        oldest = &slots[inUse++];
    // Hides the old contents from Find until Keep is called, so a decode that fails in between
    // leaves no half-filled slot to be found.
    oldest->frames = 0;
    oldest->used = ++clock;
    return *oldest;
}

void FlacFrameCache::Store(Slot& slot, const std::int32_t* const channelValues[], std::uint32_t frames)
{
    // Buffers are reused while they are large enough; allocating at least frameCapacity spares a
    // reallocation when a short frame comes before a longer one.
    if (frames > slot.capacity)
    {
        // Left uninitialised: every value is written before it is read.
        const std::uint32_t capacity = std::max(frames, frameCapacity);
        const std::size_t values = static_cast<std::size_t>(capacity) * channels;
        slot.narrow.reset();
        slot.wide.reset();
        if (bits <= 16)
            slot.narrow.reset(new std::int16_t[values]);
        else
            slot.wide.reset(new std::int32_t[values]);
        slot.capacity = capacity;
    }
    if (slot.narrow != nullptr)
        InterleaveChannels(channelValues, channels, frames, slot.narrow.get());
    else
        InterleaveChannels(channelValues, channels, frames, slot.wide.get());
}

void FlacFrameCache::Keep(Slot& slot, std::uint64_t start, std::uint32_t frames) noexcept
{
    slot.start = start;
    slot.frames = frames;
}

void FlacFrameCache::Release() noexcept
{
    for (Slot& slot : slots)
    {
        slot.narrow.reset();
        slot.wide.reset();
        // Store compares against capacity, so a stale value here would make it write through a
        // null buffer.
        slot.capacity = 0;
        slot.frames = 0;
    }
}

void FlacFrameCache::Copy(const Slot& slot, std::uint64_t frame, std::uint32_t count, float* out) const noexcept
{
    CopyFrom(slot, channels, frame, count, ToFloat { factor }, out);
}

void FlacFrameCache::Copy(const Slot& slot, std::uint64_t frame, std::uint32_t count, std::int16_t* out) const noexcept
{
    // Stored 16-bit samples already have the output form, and this bit depth implies that narrow
    // is the buffer in use.
    if (bits == 16)
    {
        const std::size_t offset = static_cast<std::size_t>(frame - slot.start) * channels;
        std::memcpy(out, slot.narrow.get() + offset, sizeof(std::int16_t) * count * channels);
    }
    else
        CopyFrom(slot, channels, frame, count, RoundedToInt16 { factor }, out);
}

} // namespace qel
