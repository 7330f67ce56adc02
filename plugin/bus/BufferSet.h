#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** The channel buffers of one bus for one block, as a host hands them to the plugin.

    Normally the table holds the host's own channel pointers and the plugin renders into them in
    place. A host that has one interleaved buffer instead attaches it after Set; GetChannels then
    splits it once per block into the entry's own storage and gives the table over that storage.

    The arrays only ever grow in capacity: a host that keeps its channel count and block size
    allocates nothing after its first block.

    Thread safety: the thread of the host's audio callback. Set allocates only when a larger
    channel count or block size than ever before is seen.
*/
class ChannelBuffers
{
public:
    ChannelBuffers() = default;

    /** Prepares the entry for a block of numFrames frames over numChannels channels: detaches any
        interleaved buffer, sizes the host table to numChannels (copying the given pointers; with
        channels null the entries keep what they held, new ones are null), clears the split flag
        and sizes the storage to numChannels * max(numFrames, 1) floats with the internal table
        pointing at channel i * max(numFrames, 1) of it. */
    void Set(std::uint32_t numChannels, std::uint32_t numFrames, float* const* channels);

    /** Attaches one interleaved buffer of the entry's channel count and frame count; it stays the
        host's. Detached again by the next Set. */
    void AttachInterleaved(const float* interleaved) noexcept
    {
        interleavedBuffer = interleaved;
        split = false;
    }

    /** The table to render into: the host's channel table, or, with an interleaved buffer
        attached, the internal table over the storage, filled from the interleaved buffer on the
        first call of the block. Valid until the next Set. */
    [[nodiscard]] float* const* GetChannels() noexcept;

    [[nodiscard]] std::uint32_t GetNumFrames() const noexcept { return numFrames; }
    [[nodiscard]] std::uint32_t GetNumChannels() const noexcept
    {
        return static_cast<std::uint32_t>(hostChannels.size());
    }

    [[nodiscard]] const std::vector<float*>& GetHostChannels() const noexcept { return hostChannels; }
    [[nodiscard]] const std::vector<float*>& GetInternalChannels() const noexcept { return internalChannels; }
    [[nodiscard]] const std::vector<float>& GetStorage() const noexcept { return storage; }
    [[nodiscard]] const float* GetInterleaved() const noexcept { return interleavedBuffer; }
    [[nodiscard]] bool IsSplit() const noexcept { return split; }

private:
    std::uint32_t numFrames = 0;
    const float* interleavedBuffer = nullptr;
    std::vector<float*> hostChannels;
    std::vector<float> storage;
    std::vector<float*> internalChannels;
    bool split = false;
};

/** What a host hands the plugin for one audio block: the buffers of the main output bus, one
    entry per auxiliary output bus in the plugin's order, and the skip flag.

    Host side of a block: clear the skip flag, Set the main entry with the channel count of the
    plugin's main output layout, the frame count and its channels; a host with auxiliary outputs
    calls SetNumAuxBuses with the plugin's count and Sets each entry from the next channels of its
    own list; then it calls the plugin's in-place processing. When the skip flag is set afterwards
    the block produced no audio and the host treats its buffers as silence.

    Thread safety: confined to the thread of the host's audio callback; no locks.
*/
class BufferSet
{
public:
    BufferSet() = default;

    /** Resizes the aux list; new entries are empty, surplus ones are destroyed from the end. */
    void SetNumAuxBuses(std::uint32_t count) { aux.resize(count); }

    [[nodiscard]] std::uint32_t GetNumAuxBuses() const noexcept { return static_cast<std::uint32_t>(aux.size()); }

    /** The buffers of the main output bus. */
    ChannelBuffers main;

    /** Set by the plugin when the block produced no audio; cleared by the host before each call. */
    bool skip = false;

    /** One entry per auxiliary output bus, in the plugin's order. */
    std::vector<ChannelBuffers> aux;
};

} // namespace qel
