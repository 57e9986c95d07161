/*
 * Drives and observes other programs' windows through one X connection held in this file. Connect
 * opens it, and FindWindow calls Connect itself; the other functions use the connection unchecked,
 * so one of these two must have succeeded first. Windows are found by walking the tree below the
 * root and comparing titles. Input goes through XTest, and each input call ends in XSync, so the
 * server has handled the event before the next step, though the target program may not have
 * reacted yet.
 */
#include "tests/support/x11/DesktopProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace DesktopProbe
{
namespace
{
Display* display = nullptr;

// Prefers the UTF-8 title that modern toolkits set and falls back to the older WM_NAME. The result
// is empty when the window has neither.
std::string TitleOf(XWindow window)
{
    std::string title;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // A missing property also returns Success, with data left null, hence the second test. The
    // length 1024 counts 32-bit units, so up to 4096 bytes of title are read.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data)
    {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name)
    {
        title = name;
        XFree(name);
    }
    return title;
}

// The windows below root down to the given depth: a window manager puts
// each client window inside a frame of its own.
void Collect(XWindow parent, int depth, std::vector<XWindow>* found)
{
    Window root, up;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        // A window is listed before the windows inside it.
        found->push_back(children[i]);
        if (depth > 1)
            Collect(children[i], depth - 1, found);
    }
    if (children)
        XFree(children);
}

// Xlib's default handler ends the process on an error such as BadWindow. With this one the failing
// call just returns its failure value, which the callers check. The handler holds for the whole
// process, not just for this connection.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;  // a window may go away while it is looked at
}

// The number of zero bits below a colour mask: 0xFF0000 gives 16, 0xFF gives 0. The test of mask
// itself keeps a zero mask from looping forever.
unsigned Shift(unsigned long mask)
{
    unsigned shift = 0;
    while (mask && !(mask & 1))
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
}  // namespace

bool Connect()
{
    if (display)
        return true;
    display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XSetErrorHandler(IgnoreErrors);
    int event, error, major, minor;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

XWindow FindWindow(const char* title)
{
    if (!Connect())
        return 0;
    std::vector<XWindow> windows;
    // Depth 2 finds a client window both directly below the root, when no window manager runs, and
    // inside a window manager's frame.
    Collect(DefaultRootWindow(display), 2, &windows);
    for (XWindow window : windows)
        if (IsMapped(window) && TitleOf(window) == title)
            return window;
    return 0;
}

// IsViewable also requires that all the window's ancestors are mapped, so a client inside a hidden
// frame does not count.
bool IsMapped(XWindow window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

int CountMappedWindows()
{
    std::vector<XWindow> windows;
    // Depth 1 counts a framed window once, by its frame.
    Collect(DefaultRootWindow(display), 1, &windows);
    int mapped = 0;
    for (XWindow window : windows)
        mapped += IsMapped(window) ? 1 : 0;
    return mapped;
}

bool WindowPlace(XWindow window, int* x, int* y, int* width, int* height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return false;
    Window child;
    // The attributes give a position relative to the parent, which may be a frame, so the window's
    // own origin is translated to root coordinates instead.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
    *width = attributes.width;
    *height = attributes.height;
    return true;
}

std::vector<uint8_t> GrabScreen(int x, int y, int width, int height)
{
    std::vector<uint8_t> rgb;
    // A failed grab, for example of a rectangle reaching off the screen, returns an empty vector.
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return rgb;
    const unsigned redShift = Shift(image->red_mask), greenShift = Shift(image->green_mask),
                   blueShift = Shift(image->blue_mask);
    rgb.reserve(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const unsigned long pixel = XGetPixel(image, column, row);
            // The masks come from the image, so the output is R, G, B whatever the server's order:
            // with a red mask of 0xFF0000 the pixel 0x123456 gives red 0x12.
            rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> redShift));
            rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> greenShift));
            rgb.push_back(static_cast<uint8_t>((pixel & image->blue_mask) >> blueShift));
        }
    XDestroyImage(image);
    return rgb;
}

void MovePointer(int x, int y)
{
    // Screen -1 means the screen the pointer is on now.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

void PressButton(int button)
{
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), True, CurrentTime);
    XSync(display, False);
}

void ReleaseButton(int button)
{
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display, False);
}

void Click(int x, int y)
{
    MovePointer(x, y);
    PressButton(1);
    ReleaseButton(1);
}

namespace
{
void SendKey(const char* name, bool down)
{
    // A keycode stands for a physical key, so "A" presses the same key as "a"; a capital needs
    // Shift_L held down around it. A keysym that no key carries gives code 0 and sends nothing.
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
    if (code == 0)
        return;
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
}
}  // namespace

void PressKey(const char* name)
{
    SendKey(name, true);
}

void ReleaseKey(const char* name)
{
    SendKey(name, false);
}

void TapKey(const char* name)
{
    SendKey(name, true);
    SendKey(name, false);
}

void RequestClose(XWindow window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which may
    // then close it or refuse.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}
}  // namespace DesktopProbe
