/*
 * Counts bytes and separators in one pass without touching the file system; text exactly at a
 * bound passes, and so does empty text.
 */
#include "vfs/NativePathLimit.h"

#include <algorithm>

namespace qel
{

bool FitsNativePathLimit(std::string_view text) noexcept
{
    return text.size() <= maxNativePathBytes &&
           static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) <= maxNativePathParts;
}

std::string DescribeNativePathLimit()
{
    return "the system's limit of " + std::to_string(PATH_MAX) + " bytes (PATH_MAX) or " +
           std::to_string(maxNativePathParts) + " parts";
}

} // namespace qel
