#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

struct PlaybackOptions;

/** What the granular and multi-grain oscillators and their engines share: the grain window
    tables, the minimal-standard random rule, the play range and loop bounds a voice follows, and
    the fixed pool of voice memory the oscillators hand their voices. */
namespace grain
{

//==================================================================================================
// Window tables

/** Entries of each window table: the rising half of the window, read backwards for fade-outs. */
inline constexpr int windowTableSize = 65536;
/** The table index width the oscillators pass to the engines. */
inline constexpr int windowTableBits = 16;

/** The fade shape of the oscillators' "Window" parameter: 0 "Triangle" (no table, linear fades),
    1 "Hanning", 2 "Welch", 3 "Squared". Any other value reads as Triangle. Built once per process on
    first use; any thread. */
[[nodiscard]] const float* GetWindowTable(int window) noexcept;

/** The text of a Window value ("Triangle", "Hanning", "Welch", "Squared"), or nullptr. */
[[nodiscard]] const char* GetWindowName(int window) noexcept;

/** The texts of LoopMode (0 "None", 1 "Forward", 2 "Forward-Backward") and PitchCompMode
    (1 "Grain size", 2 "Period"); nullptr outside those values. */
[[nodiscard]] const char* GetLoopModeName(int mode) noexcept;
[[nodiscard]] const char* GetPitchCompModeName(int mode) noexcept;

//==================================================================================================
// Random rule

/** The minimal-standard step: seed := 16807 x seed mod (2^31 - 1), done without division. */
[[nodiscard]] std::uint32_t NextSeed(std::uint32_t seed) noexcept;

/** A seed the rule can run from: taken modulo 2^31 - 1, and 0 (which the rule never leaves) as 1. */
[[nodiscard]] std::uint32_t UsableSeed(std::uint32_t seed) noexcept;

/** The draw of a seed: a value in (-1, 1). */
[[nodiscard]] inline double DrawOf(std::uint32_t seed) noexcept
{
    constexpr double scale = 1.0 / 1073741824.0 + 1.0 / 2305843009213693952.0; // 2^-30 + 2^-61
    return static_cast<double>(seed) * scale - 1.0;
}

/** The current time in seconds, the engines' default seed. */
[[nodiscard]] std::uint32_t ClockSeed() noexcept;

//==================================================================================================
// Play range

/** The source frames a voice plays between. */
struct Bounds
{
    double start = 0.0;
    double end = 0.0;
};

/** Start..Stop of the options in a sample of frames frames: a Stop of 0 or below counts back from
    the end (the whole sample when that leaves less than one frame), as the sample player reads
    it. */
[[nodiscard]] Bounds PlayRange(const PlaybackOptions& options, std::uint32_t frames) noexcept;

/** The bounds a voice's play position keeps to: the loop points when the options have a loop that
    loops (Loop flag set, Type not 2) and the voice's LoopMode is not 0 ("None"), else the play
    range. Used at voice start and every block, so option changes reach playing voices at once. */
[[nodiscard]] Bounds EffectiveLoopBounds(const PlaybackOptions& options, int loopMode, std::uint32_t frames) noexcept;

//==================================================================================================
// Voice memory

/** Grain memory for the voices of one oscillator, made when the oscillator is prepared so that
    a note-on never calls the heap: a fixed number of slabs of one size, handed out and back
    lock-free. The slabs are reserved, not written, until a voice uses them, so an oscillator
    whose voices never sound costs address space rather than memory. A voice that finds no slab
    left renders silence and finishes.

    Thread safety: Prepare on the message thread while no voice holds a slab (the owner stops its
    voices first); Take and Give on any thread, lock-free, no allocation. */
class VoiceMemory
{
public:
    static constexpr int numSlabs = 32;

    VoiceMemory() = default;
    ~VoiceMemory();
    VoiceMemory(const VoiceMemory&) = delete;
    VoiceMemory& operator=(const VoiceMemory&) = delete;

    /** Slabs of bytes each; keeps them when they already have that size. True when made anew. */
    bool Prepare(std::size_t bytes);

    /** A slab of GetSlabBytes bytes (16-byte aligned, contents undefined), or nullptr when none is
        left. */
    [[nodiscard]] std::byte* Take() noexcept;
    /** Returns a slab Take gave; nothing for nullptr or memory that is not a slab. */
    void Give(std::byte* slab) noexcept;

    [[nodiscard]] std::size_t GetSlabBytes() const noexcept { return slabBytes; }
    /** Voices that found no slab. */
    [[nodiscard]] std::uint64_t GetShortfallCount() const noexcept
    {
        return shortfalls.load(std::memory_order_relaxed);
    }

private:
    struct FreeBytes
    {
        void operator()(std::byte* p) const noexcept;
    };
    std::unique_ptr<std::byte, FreeBytes> storage;
    std::size_t slabBytes = 0;
    std::atomic<std::uint64_t> freeSlabs{0};
    std::atomic<std::uint64_t> shortfalls{0};
};

/** Hands out consecutive 16-byte aligned pieces of one slab. */
class SlabCursor
{
public:
    SlabCursor() noexcept = default;
    SlabCursor(std::byte* slab, std::size_t bytes) noexcept : next(slab), end(slab + bytes) {}

    /** count values of T, or nullptr when the slab has no room left. */
    template <typename T> [[nodiscard]] T* Take(std::size_t count) noexcept
    {
        const std::size_t bytes = (count * sizeof(T) + 15) & ~std::size_t{15};
        if (next == nullptr || bytes > static_cast<std::size_t>(end - next))
            return nullptr;
        T* const result = reinterpret_cast<T*>(next);
        next += bytes;
        return result;
    }

    /** Bytes that count values of T take from a slab. */
    template <typename T> [[nodiscard]] static constexpr std::size_t BytesFor(std::size_t count) noexcept
    {
        return (count * sizeof(T) + 15) & ~std::size_t{15};
    }

private:
    std::byte* next = nullptr;
    std::byte* end = nullptr;
};

} // namespace grain
} // namespace qel
