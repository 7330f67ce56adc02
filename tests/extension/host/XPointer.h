#pragma once

// The X server's pointer and pixels for the host tests, in a file of its own: Xlib's header
// defines macros that clash with the toolkit's and the test framework's names.

#include <cstdint>
#include <vector>

namespace qel::test
{

/** Presses the first button at (x, y) of the screen, moves the pointer dy pixels down with the
    button held and releases it there, as a hand on a mouse does. False without an X server or
    its test extension. */
bool DragPointer(int x, int y, int dy);

/** The screen's pixels in the area (x, y, width, height) as 0xAARRGGBB, row by row; empty when
    they cannot be read. */
std::vector<std::uint32_t> ReadScreen(int x, int y, int width, int height);

} // namespace qel::test
