#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qel
{

/** Colours that a script gives the keys of the on-screen keyboard: one atomic word per MIDI key,
    written by the thread running the script (the audio thread) and polled by the user interface,
    which never runs code on the audio thread.

    A word holds the ARGB colour in its low 32 bits and a set flag in bit 32; the generation
    counts every store so that a reader can skip unchanged tables.

    Thread safety: Set and Clear on one writer thread; reads on any thread. No allocation, no lock.
*/
class KeyColourStore
{
public:
    static constexpr int numKeys = 128;

    struct KeyColour
    {
        std::uint32_t argb = 0;
        bool set = false;
    };

    /** Stores the colour of key 0..127 (others are ignored). */
    void Set(int key, std::uint32_t argb) noexcept { Store(key, (std::uint64_t { 1 } << 32) | argb); }

    /** Marks key 0..127 as having no colour. */
    void Clear(int key) noexcept { Store(key, 0); }

    [[nodiscard]] KeyColour Get(int key) const noexcept
    {
        if (key < 0 || key >= numKeys)
            return {};
        const std::uint64_t word = keys[static_cast<std::size_t>(key)].load(std::memory_order_acquire);
        return { static_cast<std::uint32_t>(word & 0xffffffffu), (word >> 32) != 0 };
    }

    /** Changes with every store. */
    [[nodiscard]] std::uint32_t GetGeneration() const noexcept { return generation.load(std::memory_order_acquire); }

private:
    void Store(int key, std::uint64_t word) noexcept
    {
        if (key < 0 || key >= numKeys)
            return;
        keys[static_cast<std::size_t>(key)].store(word, std::memory_order_release);
        generation.fetch_add(1, std::memory_order_acq_rel);
    }

    std::array<std::atomic<std::uint64_t>, numKeys> keys {};
    std::atomic<std::uint32_t> generation { 0 };
};

/** An element that carries key colours for the keyboard views (script processors). */
class KeyColourSource
{
public:
    virtual ~KeyColourSource() = default;
    [[nodiscard]] virtual const KeyColourStore& GetKeyColourStore() const noexcept = 0;
};

} // namespace qel
