#pragma once

namespace qel
{

/** The host transport bar's geometry: five 40-point cells (play, record, rewind, host, drag
    handle) along one screen edge, vertical on the large-screen layouts (device codes below 530)
    and horizontal on the small ones. Pure functions, any thread. */
struct HostTransportGeometry
{
    static constexpr int cell = 40;
    static constexpr int length = 5 * cell;
    static constexpr int handleStart = 4 * cell; // the handle is the last cell

    enum class Orientation
    {
        vertical,
        horizontal,
    };

    [[nodiscard]] static Orientation ForDeviceCode(int deviceCode) noexcept
    {
        return deviceCode < 530 ? Orientation::vertical : Orientation::horizontal;
    }

    /** Whether a press at (x, y) in bar coordinates lies in the drag handle. */
    [[nodiscard]] static bool IsOnHandle(Orientation orientation, int x, int y) noexcept
    {
        const int along = orientation == Orientation::vertical ? y : x;
        const int across = orientation == Orientation::vertical ? x : y;
        return across >= 0 && across < cell && along >= handleStart && along < length;
    }

    /** The offset a drag keeps between the pointer and the bar's start: the press position along
        the bar, so the handle stays under the finger. */
    [[nodiscard]] static int DragOffset(Orientation orientation, int x, int y) noexcept
    {
        return orientation == Orientation::vertical ? y : x;
    }

    /** The bar's new start along its edge for a pointer at pointerAlong (parent coordinates),
        kept between 0 and parentExtent - length. */
    [[nodiscard]] static int DraggedStart(int pointerAlong, int dragOffset, int parentExtent) noexcept
    {
        const int start = pointerAlong - dragOffset;
        const int last = parentExtent - length;
        if (start < 0 || last < 0)
            return 0;
        return start < last ? start : last;
    }
};

} // namespace qel
