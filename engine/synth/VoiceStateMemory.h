#pragma once

// Room for a voice's state in its arena, starting on a cache line.

#include <cstddef>
#include <cstdint>

#include "engine/element/BlockArena.h"

namespace qel
{

/** The cache line the render's per-voice states are laid out for. */
inline constexpr std::size_t voiceStateLineBytes = 64;

/** size bytes from arena starting on a cache-line boundary, or nullptr when the arena has no room.
    A state of two lines then spans two, not three: every voice call reads most of such a state,
    and each line it touches is a likely cache miss. Up to three 16-byte granules before the
    state stay unused until the arena is rewound. Audio thread (the arena's rules). */
[[nodiscard]] inline void* AllocateLineAlignedVoiceState(BlockArena& arena, std::size_t size) noexcept
{
    static_assert(voiceStateLineBytes % BlockArena::alignment == 0);
    void* const memory = arena.Allocate(size + voiceStateLineBytes - BlockArena::alignment);
    if (memory == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = (address + voiceStateLineBytes - 1) & ~std::uintptr_t{voiceStateLineBytes - 1};
    return reinterpret_cast<void*>(aligned);
}

} // namespace qel
