#pragma once

#include <cstdint>

namespace qel
{

/** A process-wide serial number for events and scripts: each call returns the next one, from 0,
    wrapping after 2^32 calls. Any thread; lock-free. */
[[nodiscard]] std::uint32_t NextSerialNumber() noexcept;

} // namespace qel
