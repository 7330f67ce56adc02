#pragma once

#include <limits.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace qel
{

/** The longest device path the system takes, in bytes: PATH_MAX counts the terminating zero. */
inline constexpr std::size_t maxNativePathBytes = PATH_MAX - 1;
/** The most separators ('/') a device path may hold: every name between two takes at least one
    byte, so a path of PATH_MAX bytes holds no more. */
inline constexpr std::size_t maxNativePathParts = PATH_MAX / 2;

/** Whether a path's text is within both bounds. A path past them names no file: the native
    volume refuses it as missing before any toolkit or system call (the toolkit takes one step,
    and some of its calls one stack frame and one copy of the path, per part). Any thread. */
[[nodiscard]] bool FitsNativePathLimit(std::string_view text) noexcept;

/** The limit as load messages name it: "the system's limit of 4096 bytes (PATH_MAX) or 2048
    parts". */
[[nodiscard]] std::string DescribeNativePathLimit();

} // namespace qel
