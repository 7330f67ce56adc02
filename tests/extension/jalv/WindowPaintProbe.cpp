// Counts the rows and columns of an X window that nothing painted: captured by the window
// system itself (XGetImage of the window's area on the root window, as a screenshot sees it), a
// row or column counts when every pixel in it is pure black (the colour of an X window and of
// the toolkit's LV2 wrapper where nothing draws). Usage: WindowPaintProbe <window id>.
// Prints "size <w>x<h> rows <n> columns <m>"; exit status 2 when the window cannot be read.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <window id>\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
    {
        std::fprintf(stderr, "no window %s\n", argv[1]);
        return 2;
    }
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    const int width = attributes.width, height = attributes.height;
    XImage* image = XGetImage(display, attributes.root, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
    {
        std::fprintf(stderr, "the window's area could not be read\n");
        return 2;
    }
    std::vector<int> painted(static_cast<std::size_t>(width + height), 0);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            if ((XGetPixel(image, column, row) & 0xffffffUL) != 0)
            {
                painted[static_cast<std::size_t>(row)] = 1;
                painted[static_cast<std::size_t>(height + column)] = 1;
            }
    int rows = 0, columns = 0;
    for (int row = 0; row < height; ++row)
        rows += painted[static_cast<std::size_t>(row)] == 0 ? 1 : 0;
    for (int column = 0; column < width; ++column)
        columns += painted[static_cast<std::size_t>(height + column)] == 0 ? 1 : 0;
    std::printf("size %dx%d rows %d columns %d\n", width, height, rows, columns);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}
