#include "XPointer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace qel::test
{

namespace
{

struct Connection
{
    Connection() : display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* display;
};

void Settle(Display* display)
{
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

bool DragPointer(int x, int y, int dy)
{
    Connection connection;
    Display* display = connection.display;
    int event = 0, error = 0, major = 0, minor = 0;
    if (display == nullptr || ! XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    Settle(display);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    Settle(display);
    constexpr int steps = 10;
    for (int step = 1; step <= steps; ++step)
    {
        XTestFakeMotionEvent(display, -1, x, y + dy * step / steps, CurrentTime);
        Settle(display);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    Settle(display);
    return true;
}

std::vector<std::uint32_t> ReadScreen(int x, int y, int width, int height)
{
    Connection connection;
    Display* display = connection.display;
    std::vector<std::uint32_t> pixels;
    if (display == nullptr || width <= 0 || height <= 0)
        return pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels.push_back(0xff000000u | static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffffu));
    XDestroyImage(image);
    return pixels;
}

} // namespace qel::test
