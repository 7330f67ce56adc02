#pragma once

namespace qel::ScriptUI
{

/** The size rules of the script page, from its root panel's size. In clamped mode the page keeps
    within 120..720 x 55..480; the app itself lays the page out unclamped. Any thread (pure). */
struct ScriptPageSize
{
    static constexpr int DefaultWidth = 720;
    static constexpr int DefaultHeight = 480;
    static constexpr int MinimumWidth = 120;
    static constexpr int MinimumHeight = 55;

    /** The root panel's height, or for an unsized root (0) the bottom of its children's extent,
        at least the minimum height; the page writes this back to the root panel. */
    [[nodiscard]] static int RootHeight(int rootHeight, int childrenExtentBottom) noexcept;

    /** The width the app should give the page. */
    [[nodiscard]] static int PreferredWidth(int rootWidth, bool clamped) noexcept;
    /** The height the app should give the page, from RootHeight. */
    [[nodiscard]] static int PreferredHeight(int rootHeight, bool clamped) noexcept;

    /** The size a build gives the page (and its root panel and view). */
    [[nodiscard]] static int BuildWidth(int rootWidth, bool clamped) noexcept;
    [[nodiscard]] static int BuildHeight(int rootHeight, bool clamped) noexcept;
};

} // namespace qel::ScriptUI
