#pragma once

#include <atomic>
#include <cstdint>

namespace qel
{

/** The process-wide voice-id counter: each call returns the current value and moves it on, from 0,
    wrapping at 2^32. Voices started without an id and the script hosts draw from it.
    Any thread (relaxed atomic: ids only need to differ). */
inline std::uint32_t NextVoiceId() noexcept
{
    static std::atomic<std::uint32_t> counter { 0 };
    return counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace qel
