/*
 * Supplies fade tables, display texts, random arithmetic and play bounds, and runs the pool that
 * lends voices their memory. The tables are built once and then only read, so GetWindowTable can
 * hand out bare pointers. The seed functions keep no state: a caller stores the seed, makes it
 * valid with UsableSeed and steps it with NextSeed. In VoiceMemory, Prepare sizes one block, and
 * an atomic mask records which slabs are free, so Take and Give need no lock.
 */
#include "engine/oscillators/sample/GrainShared.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <ctime>
#include <new>
#include <vector>

#include "engine/sample/PlaybackOptions.h"

namespace qel::grain
{

namespace
{

struct WindowTables
{
    std::vector<float> hanning, welch, squared;

    WindowTables() : hanning(windowTableSize), welch(windowTableSize), squared(windowTableSize)
    {
        constexpr double pi = 3.14159265358979323846;
        for (int i = 0; i < windowTableSize; ++i)
        {
            // x runs from 0 to just under 1. At i = 32768 it is 0.5, and the three entries are
            // 0.5, 0.75 and 0.25.
            const float x = static_cast<float>(i) / static_cast<float>(windowTableSize);
            hanning[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(pi * static_cast<double>(x)));
            welch[static_cast<std::size_t>(i)] = (2.0f - x) * x;
            squared[static_cast<std::size_t>(i)] = x * x;
        }
    }
};

const WindowTables& Tables()
{
    static const WindowTables tables;
    return tables;
}

// Built before anything asks: the parameter registration runs from static initialisers too.
[[maybe_unused]] const WindowTables& tablesAtStart = Tables();

constexpr std::array<const char*, 4> windowNames{"Triangle", "Hanning", "Welch", "Squared"};
// One list serves two parameters: LoopMode uses entries 0 to 2, and PitchCompMode 1 and 2 are
// shifted by 2 to reach the last two.
constexpr std::array<const char*, 5> modeNames{"None", "Forward", "Forward-Backward", "Grain size", "Period"};

constexpr std::uint32_t modulus = 0x7FFFFFFFu;

} // namespace

const float* GetWindowTable(int window) noexcept
{
    const WindowTables& t = Tables();
    switch (window)
    {
        case 1: return t.hanning.data();
        case 2: return t.welch.data();
        case 3: return t.squared.data();
        default: return nullptr;
    }
}

const char* GetWindowName(int window) noexcept
{
    return window >= 0 && window < 4 ? windowNames[static_cast<std::size_t>(window)] : nullptr;
}

const char* GetLoopModeName(int mode) noexcept
{
    return mode >= 0 && mode <= 2 ? modeNames[static_cast<std::size_t>(mode)] : nullptr;
}

const char* GetPitchCompModeName(int mode) noexcept
{
    return mode >= 1 && mode <= 2 ? modeNames[static_cast<std::size_t>(mode + 2)] : nullptr;
}

std::uint32_t NextSeed(std::uint32_t seed) noexcept
{
    const std::uint32_t hi = seed >> 16;
    const std::uint32_t lo = seed & 0xFFFFu;
    // For a seed below 2^31 this counts units of 2^16. Its low 15 bits go back in place; the rest
    // counts units of 2^31, which equal 1 under this modulus and are simply added. A set top bit
    // is folded the same way, and no sum passes 32 bits.
    const std::uint32_t hiProduct = hi * 16807u;
    std::uint32_t t = lo * 16807u + ((hiProduct & 0x7FFFu) << 16);
    if ((t & 0x80000000u) != 0)
        t = (t & modulus) + 1;
    t += hiProduct >> 15;
    if ((t & 0x80000000u) != 0)
        t = (t & modulus) + 1;
    return t;
}

std::uint32_t UsableSeed(std::uint32_t seed) noexcept
{
    seed %= modulus;
    return seed == 0 ? 1u : seed;
}

std::uint32_t ClockSeed() noexcept
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}

Bounds PlayRange(const PlaybackOptions& options, std::uint32_t frames) noexcept
{
    std::int64_t stop = options.stop;
    if (stop <= 0)
    {
        stop += static_cast<std::int64_t>(frames);
        // With 1000 frames, a stop of -100 gives 900, 0 gives 1000, and -1000 leaves 0 and so
        // falls back to 1000.
        if (stop < 1)
            stop = frames;
    }
    stop = std::min<std::int64_t>(stop, frames);
    const std::int64_t start = std::min<std::int64_t>(options.start, frames);
    return {static_cast<double>(start), static_cast<double>(stop)};
}

Bounds EffectiveLoopBounds(const PlaybackOptions& options, int loopMode, std::uint32_t frames) noexcept
{
    if (options.loopEnabled && options.loop.GetType() != SampleLoop::oneShotType && loopMode != 0)
        return {static_cast<double>(std::min(options.loop.GetStart(), frames)),
                static_cast<double>(std::min(options.loop.GetEnd(), frames))};
    return PlayRange(options, frames);
}

//==================================================================================================

void VoiceMemory::FreeBytes::operator()(std::byte* p) const noexcept
{
    ::operator delete(p, std::align_val_t{16});
}

VoiceMemory::~VoiceMemory() = default;

bool VoiceMemory::Prepare(std::size_t bytes)
{
    bytes = (bytes + 15) & ~std::size_t{15};
    if (bytes == slabBytes && storage != nullptr)
        return false;
    storage.reset();
    slabBytes = 0;
    freeSlabs.store(0, std::memory_order_release);
    // Not written here: a slab's pages are touched only by the voice that plays in it.
    auto* const block =
        static_cast<std::byte*>(::operator new(bytes * numSlabs, std::align_val_t{16}, std::nothrow));
    // Failure also returns true, as the old slabs are gone. No bit is set, so Take gives nullptr.
    if (block == nullptr)
        return true;
    storage.reset(block);
    slabBytes = bytes;
    freeSlabs.store((std::uint64_t{1} << numSlabs) - 1, std::memory_order_release);
    return true;
}

std::byte* VoiceMemory::Take() noexcept
{
    std::uint64_t free = freeSlabs.load(std::memory_order_acquire);
    while (free != 0)
    {
        const int slab = std::countr_zero(free);
        // Claims the lowest free slab: binary mask 1100 gives slab 2 and leaves 1000. A failed
        // exchange reloads free, and the loop picks again.
        if (freeSlabs.compare_exchange_weak(free, free & ~(std::uint64_t{1} << slab), std::memory_order_acq_rel))
            return storage.get() + static_cast<std::size_t>(slab) * slabBytes;
    }
    shortfalls.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void VoiceMemory::Give(std::byte* slab) noexcept
{
    if (slab == nullptr || storage == nullptr || slab < storage.get())
        return;
    // The division rounds down, so a pointer anywhere inside a slab finds that slab.
    const auto index = static_cast<std::size_t>(slab - storage.get()) / slabBytes;
    if (index >= static_cast<std::size_t>(numSlabs))
        return;
    freeSlabs.fetch_or(std::uint64_t{1} << index, std::memory_order_acq_rel);
}

} // namespace qel::grain
