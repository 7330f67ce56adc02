#include "engine/sample/FlacFrameCache.h"

#include <algorithm>
#include <cmath>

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

struct AsInt16
{
    template <typename V>
    std::int16_t operator()(V value) const noexcept
    {
        return static_cast<std::int16_t>(value);
    }
};

struct RoundedToInt16
{
    float factor;
    template <typename V>
    std::int16_t operator()(V value) const noexcept
    {
        const float rounded = std::nearbyint(static_cast<float>(value) * factor * 32768.0f);
        return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
    }
};

// Mono and stereo, the usual cases, get loops of their own that the compiler vectorises (with
// indices that cannot wrap).
template <typename V, typename T, typename Convert>
void Interleave(const V* values, std::size_t capacity, std::uint32_t channels, std::size_t offset, std::size_t count,
                Convert convert, T* __restrict out) noexcept
{
    if (channels == 1)
    {
        const V* __restrict mono = values + offset;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = convert(mono[i]);
        return;
    }
    if (channels == 2)
    {
        const V* __restrict left = values + offset;
        const V* __restrict right = values + capacity + offset;
        for (std::size_t i = 0; i < count; ++i)
        {
            out[2 * i] = convert(left[i]);
            out[2 * i + 1] = convert(right[i]);
        }
        return;
    }
    for (std::size_t c = 0; c < channels; ++c)
    {
        const V* source = values + c * capacity + offset;
        T* to = out + c;
        for (std::size_t i = 0; i < count; ++i, to += channels)
            *to = convert(source[i]);
    }
}

template <typename T, typename Convert>
void CopyFrom(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
              Convert convert, T* out) noexcept
{
    const auto offset = static_cast<std::size_t>(frame - slot.start);
    if (slot.narrow != nullptr)
        Interleave(slot.narrow.get(), slot.capacity, channels, offset, count, convert, out);
    else
        Interleave(slot.wide.get(), slot.capacity, channels, offset, count, convert, out);
}
} // namespace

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
    if (mayGrow && inUse < slots.size() && oldest->frames != 0 && clock - oldest->used < 2 * inUse)
        oldest = &slots[inUse++];
    oldest->frames = 0;
    oldest->used = ++clock;
    return *oldest;
}

void FlacFrameCache::Store(Slot& slot, const std::int32_t* const channelValues[], std::uint32_t frames)
{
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
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        const std::size_t at = static_cast<std::size_t>(c) * slot.capacity;
        if (slot.narrow != nullptr)
            std::transform(channelValues[c], channelValues[c] + frames, slot.narrow.get() + at,
                           [](std::int32_t value) { return static_cast<std::int16_t>(value); });
        else
            std::copy_n(channelValues[c], frames, slot.wide.get() + at);
    }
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
    if (bits == 16)
        CopyFrom(slot, channels, frame, count, AsInt16 {}, out);
    else
        CopyFrom(slot, channels, frame, count, RoundedToInt16 { factor }, out);
}

} // namespace qel
