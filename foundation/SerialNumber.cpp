#include "foundation/SerialNumber.h"

#include <atomic>

namespace qel
{

std::uint32_t NextSerialNumber() noexcept
{
    // Scripts on the audio thread and background commands draw numbers at the same time.
    static std::atomic<std::uint32_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

} // namespace qel
