#include "engine/sample/FlacFrameCache.h"

#include <algorithm>
#include <cmath>

namespace qel
{

FlacFrameCache::FlacFrameCache(std::uint32_t channelCount, std::uint32_t capacity)
    : channels(channelCount), frameCapacity(capacity), slots(slotCount)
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
    oldest->frames = 0;
    oldest->used = ++clock;
    return *oldest;
}

void FlacFrameCache::Fit(Slot& slot, std::uint32_t frames)
{
    if (frames <= slot.capacity)
        return;
    slot.frames = 0;
    const std::uint32_t capacity = std::max(frames, frameCapacity);
    // Left uninitialised: every value is written before it is read.
    slot.values.reset(new std::int32_t[static_cast<std::size_t>(capacity) * channels]);
    slot.capacity = capacity;
}

void FlacFrameCache::Keep(Slot& slot, std::uint64_t start, std::uint32_t frames) noexcept
{
    slot.start = start;
    slot.frames = frames;
}

void FlacFrameCache::Widen() noexcept
{
    inUse = std::min(inUse + 1, slots.size());
}

void FlacFrameCache::Clear() noexcept
{
    for (Slot& slot : slots)
        slot.frames = 0;
}

namespace
{
struct ToFloat
{
    float factor;
    float operator()(std::int32_t value) const noexcept { return static_cast<float>(value) * factor; }
};

struct ToInt16
{
    float factor;
    std::int16_t operator()(std::int32_t value) const noexcept
    {
        const float rounded = std::nearbyint(static_cast<float>(value) * factor * 32768.0f);
        return static_cast<std::int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
    }
};

// Mono and stereo, the usual cases, get loops of their own that the compiler vectorises.
template <typename T, typename Convert>
void Interleave(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
                Convert convert, T* __restrict out) noexcept
{
    const auto offset = static_cast<std::size_t>(frame - slot.start);
    if (channels == 1)
    {
        const std::int32_t* __restrict mono = slot.Channel(0) + offset;
        for (std::uint32_t i = 0; i < count; ++i)
            out[i] = convert(mono[i]);
        return;
    }
    if (channels == 2)
    {
        const std::int32_t* __restrict left = slot.Channel(0) + offset;
        const std::int32_t* __restrict right = slot.Channel(1) + offset;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            out[2 * i] = convert(left[i]);
            out[2 * i + 1] = convert(right[i]);
        }
        return;
    }
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        const std::int32_t* source = slot.Channel(c) + offset;
        T* to = out + c;
        for (std::uint32_t i = 0; i < count; ++i, to += channels)
            *to = convert(source[i]);
    }
}
} // namespace

void CopyFlacFrames(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
                    float factor, std::uint32_t, float* out) noexcept
{
    Interleave(slot, channels, frame, count, ToFloat { factor }, out);
}

void CopyFlacFrames(const FlacFrameCache::Slot& slot, std::uint32_t channels, std::uint64_t frame, std::uint32_t count,
                    float factor, std::uint32_t bits, std::int16_t* out) noexcept
{
    if (bits == 16)
        Interleave(slot, channels, frame, count, [](std::int32_t value) { return static_cast<std::int16_t>(value); }, out);
    else
        Interleave(slot, channels, frame, count, ToInt16 { factor }, out);
}

} // namespace qel
