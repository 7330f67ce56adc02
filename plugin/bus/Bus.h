#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "foundation/String.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

/** A memory source for the channel buffers of owning buses: anything whose Allocate(bytes) gives
    16-byte aligned memory or nullptr, such as the render context's block arena. The bus never
    frees what it takes; the arena is rewound wholesale. */
template <typename Arena>
concept BusArena = requires(Arena& arena, std::size_t bytes) {
    { arena.Allocate(bytes) } -> std::convertible_to<void*>;
};

/** An engine audio bus: one float buffer per channel of its layout, a frame count, a name and
    three state bits.

    The channel table either belongs to someone else (the host's channels attached with
    SetBuffers) or, for a bus that owns storage, is carved from an arena by Allocate at every
    block start. A bus never frees channel memory.

    State bits:
    - owns storage: Allocate takes a new table and new buffers from the arena;
    - clear on first write: a silent bus is zeroed when it is first written;
    - silent: the buffers hold no signal this block; readers treat the bus as zeros.

    The use count is a plain counter the element model keeps on a processing element's first
    output; it has no effect on the bus itself.

    Thread safety: none. The owner creates, reshapes and destroys a bus while no render pass uses
    it; during a block it is used by the audio thread only.
*/
class Bus
{
public:
    /** A bus over an outside channel table (nullptr: attach one later with SetBuffers). Named
        "Main Out", silent, owning nothing. Message thread, may allocate. */
    Bus(ChannelSetType layout, std::uint32_t numFrames, float* const* channels);

    /** A bus that owns its storage, carved from an arena by Allocate. Named "Main Out", all three
        state bits set. Message thread, may allocate. */
    Bus(ChannelSetType layout, std::uint32_t numFrames);

    /** A view bus for one conversion: a layout of its own over a channel table that belongs to
        someone else (another bus's table, an oscillator's own buffers). As the outside-table
        constructor but unnamed; callers pass true. It lives on the creator's stack: the creator
        clears silent when the channels hold a live signal, hands it to the bus mixer as a source
        and destroys it. Any thread, may allocate (the name). */
    Bus(ChannelSetType layout, std::uint32_t numFrames, float* const* channels, bool view);

    Bus(const Bus&) = default;
    Bus& operator=(const Bus&) = default;

    [[nodiscard]] ChannelSetType GetLayout() const noexcept { return layout; }
    [[nodiscard]] std::uint32_t GetNumChannels() const noexcept { return GetChannelCount(layout); }

    [[nodiscard]] const String& GetName() const noexcept { return name; }
    void SetName(const String& newName) { name = newName; }

    //==============================================================================================
    // Use count. Thread of the tree change.

    void Retain() noexcept { ++useCount; }
    void Release() noexcept { --useCount; }
    [[nodiscard]] std::uint32_t GetUseCount() const noexcept { return useCount; }

    //==============================================================================================
    // Block operations. Audio thread; no allocation beyond the given arena.

    [[nodiscard]] std::uint32_t GetNumFrames() const noexcept { return numFrames; }
    void SetNumFrames(std::uint32_t frames) noexcept { numFrames = frames; }

    /** Start of a block for a bus that does not own storage: sets the frame count and marks the
        bus silent; the table and its buffers are left alone. */
    void Allocate(std::uint32_t frames) noexcept
    {
        numFrames = frames;
        flags |= silentBit;
    }

    /** Start of a block: sets the frame count and marks the bus silent. A bus that owns storage
        also takes a new channel table and, per channel, frames rounded up to a multiple of 4
        samples from the arena; the buffers hold stale data until written. False when the arena
        gave no memory: an owning bus then has no table this block (GetWritableBuffers answers
        nullptr). */
    template <BusArena Arena>
    bool Allocate(Arena& arena, std::uint32_t frames) noexcept
    {
        Allocate(frames);
        if ((flags & ownsStorageBit) == 0)
            return true;

        const std::uint32_t numChannels = GetNumChannels();
        if (numChannels == 0)
        {
            channels = nullptr;
            return true;
        }

        auto* table = static_cast<float**>(arena.Allocate(numChannels * sizeof(float*)));
        bool complete = table != nullptr;
        for (std::uint32_t c = 0; complete && c < numChannels; ++c)
        {
            table[c] = static_cast<float*>(arena.Allocate(RoundUpToFour(frames) * sizeof(float)));
            complete = table[c] != nullptr;
        }

        channels = complete ? table : nullptr;
        return complete;
    }

    /** Attaches an outside channel table (one buffer per channel of the layout, each at least the
        frame count long) and clears silent. */
    void SetBuffers(float* const* newChannels) noexcept
    {
        channels = newChannels;
        flags &= static_cast<std::uint8_t>(~silentBit);
    }

    /** The channel table for writing: a silent bus that clears on first write is zeroed over the
        frame count first; silent is cleared in every case. */
    [[nodiscard]] float* const* GetWritableBuffers() noexcept
    {
        if ((flags & (silentBit | clearOnFirstWriteBit)) == (silentBit | clearOnFirstWriteBit))
            Clear();

        flags &= static_cast<std::uint8_t>(~silentBit);
        return channels;
    }

    /** The channel table for reading; meaningful only while the bus is not silent. */
    [[nodiscard]] const float* const* GetBuffers() const noexcept { return channels; }

    /** Zeroes the frame count of every channel; the state bits do not change. */
    void Clear() noexcept;

    /** Linear fade-in over the first n samples of every channel: sample k is scaled by k / n, so
        the fade starts at 0 and ends at (n - 1) / n. Samples from n on are untouched. Nothing for
        a silent bus, n = 0 or a layout without channels. */
    void FadeIn(std::uint32_t n) noexcept;

    /** Linear fade-out over the first n samples: sample k is scaled by 1 - k / n, so the first
        sample keeps its value and the last is scaled by 1 / n. Nothing in the same cases as
        FadeIn. */
    void FadeOut(std::uint32_t n) noexcept;

    /** Adds n samples of each of this bus's channels, read from sourceOffset, into the channel of
        the same index of target at targetOffset. A silent target is made writable first (zeroed
        over its whole frame range when it clears on first write) and copied into instead of
        added to. Nothing happens when this bus is silent. The target must have at least this
        bus's channels and room for targetOffset + n frames; this bus must hold sourceOffset + n. */
    void MixInto(Bus& target, std::uint32_t n, std::uint32_t targetOffset, std::uint32_t sourceOffset) const noexcept;

    /** As MixInto, but always copies: the target's samples in the range are replaced. */
    void CopyInto(Bus& target, std::uint32_t n, std::uint32_t targetOffset, std::uint32_t sourceOffset) const noexcept;

    //==============================================================================================
    // State bits.

    [[nodiscard]] bool OwnsStorage() const noexcept { return (flags & ownsStorageBit) != 0; }
    [[nodiscard]] bool ClearsOnFirstWrite() const noexcept { return (flags & clearOnFirstWriteBit) != 0; }
    [[nodiscard]] bool IsSilent() const noexcept { return (flags & silentBit) != 0; }

    void SetClearOnFirstWrite(bool on) noexcept { SetBits(clearOnFirstWriteBit, on); }
    void SetSilent(bool on) noexcept { SetBits(silentBit, on); }

private:
    static constexpr std::uint8_t ownsStorageBit = 0x01;
    static constexpr std::uint8_t clearOnFirstWriteBit = 0x02;
    static constexpr std::uint8_t silentBit = 0x04;

    [[nodiscard]] static constexpr std::size_t RoundUpToFour(std::uint32_t frames) noexcept
    {
        return (static_cast<std::size_t>(frames) + 3) & ~std::size_t { 3 };
    }

    /** Scales the first n samples by gains from start in steps of direction / n. */
    void Fade(std::uint32_t n, float start, float direction) noexcept;

    void SetBits(std::uint8_t mask, bool on) noexcept
    {
        flags = static_cast<std::uint8_t>(on ? (flags | mask) : (flags & ~mask));
    }

    ChannelSetType layout;
    std::uint32_t useCount = 0;
    float* const* channels = nullptr;
    std::uint32_t numFrames;
    String name;
    std::uint8_t flags = silentBit;
};

} // namespace qel
