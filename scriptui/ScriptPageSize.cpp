/*
 * Turns the root panel's size into page sizes with pure integer rules, where a width of 0 means
 * unsized and the upper limits apply only when clamped.
 */
#include "scriptui/ScriptPageSize.h"

#include <algorithm>

namespace qel::ScriptUI
{

int ScriptPageSize::RootHeight(int rootHeight, int childrenExtentBottom) noexcept
{
    return rootHeight != 0 ? rootHeight : std::max(childrenExtentBottom, MinimumHeight);
}

int ScriptPageSize::PreferredWidth(int rootWidth, bool clamped) noexcept
{
    // Tested before the clamp, which would otherwise turn 0 into 120 instead of 720.
    if (rootWidth == 0)
        return DefaultWidth;
    return clamped ? std::clamp(rootWidth, MinimumWidth, DefaultWidth) : rootWidth;
}

int ScriptPageSize::PreferredHeight(int rootHeight, bool clamped) noexcept
{
    return clamped ? std::clamp(rootHeight, MinimumHeight, DefaultHeight) : rootHeight;
}

int ScriptPageSize::BuildWidth(int rootWidth, bool clamped) noexcept
{
    // Unlike PreferredWidth, the minimum holds unclamped too: 100 gives 120, while 900 stays 900
    // unless clamped to 720.
    int w = rootWidth == 0 ? DefaultWidth : rootWidth;
    if (w <= MinimumWidth)
        w = MinimumWidth;
    if (clamped && w > DefaultWidth)
        w = DefaultWidth;
    return w;
}

int ScriptPageSize::BuildHeight(int rootHeight, bool clamped) noexcept
{
    int h = std::max(rootHeight, MinimumHeight);
    if (clamped)
        h = std::min(h, DefaultHeight);
    return h;
}

} // namespace qel::ScriptUI
