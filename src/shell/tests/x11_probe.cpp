// Test helper for the window tests: finds the main window of a process on the
// X display and reports or closes it the way a window manager would.
//
//   trellik_x11_probe windows <pid>      one line per mapped top-level window
//                                        of <pid>: "<width>x<height> <title>"
//   trellik_x11_probe close <pid> [<w>]  sends WM_DELETE_WINDOW (the close
//                                        button) to each such window, or only
//                                        to those narrower than <w> pixels
//                                        (a dialog above the main window)
//   trellik_x11_probe keys <pid> <w> <key>...
//                                        gives the keyboard focus to the first
//                                        such window narrower than <w> and
//                                        presses the keys (X key names such as
//                                        Down, Return) there, as a person at
//                                        the keyboard would (XTest)
//   trellik_x11_probe resize <pid> <w> <h>
//                                        resizes each such window (there is no
//                                        window manager on the test display)
//   trellik_x11_probe shot <pid> <file>  writes what the display shows of the
//                                        first such window as a binary PPM
// Exit status: 0 when at least one window was found, 1 when none, 2 on usage
// or display errors.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the process id that the window's client stored in the given property, or -1 when the
// property is absent, has another type or cannot be read, so such a window does not match a real
// pid. The atom is passed in because the caller looks up many windows and needs to intern the name
// only once.
long window_pid(Display* display, Window window, Atom net_wm_pid) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    // The length argument counts 32-bit units, so 1 asks for a single CARDINAL. The count check
    // also rejects a missing property, for which the call itself still reports Success.
    if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib hands back format 32 items as an array of long, even where long is 64 bits wide, so
        // the value must be read as unsigned long and not as a 32-bit integer.
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
}

// Reads the UTF-8 title set by the client. A window without that property, or with it stored under
// another type, yields an empty string.
std::string window_title(Display* display, Window window) {
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // 1024 units of 32 bits limit the title to its first 4096 bytes. For this 8-bit text, count is
    // the length in bytes.
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return title;
}

// Looks only at the direct children of the root window, which is where top-level windows sit when
// no window manager wraps them in frames. XQueryTree lists them from the bottom of the stack to
// the top, so the first match is the lowest one.
std::vector<Window> mapped_windows_of(Display* display, long pid) {
    Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
        // IsViewable means that the window and all its ancestors are mapped; windows that were
        // created but not shown are left out.
        if (attributes.map_state != IsViewable) continue;
        if (window_pid(display, children[i], net_wm_pid) == pid) found.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

// The argument count and action are checked before the display is opened. The window list is then
// taken once, and each action works on that snapshot.
int main(int argc, char** argv) {
    const bool keys = argc >= 5 && std::strcmp(argv[1], "keys") == 0;
    const bool resize = argc == 5 && std::strcmp(argv[1], "resize") == 0;
    const bool shot = argc == 4 && std::strcmp(argv[1], "shot") == 0;
    // Three arguments pass with any action name; a name that no branch below handles ends in the
    // final else. "keys 42 300" has no key to press and gets the usage text.
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "close") == 0) && !keys && !resize && !shot) {
        std::fprintf(
            stderr,
            "usage: %s windows <pid> | close <pid> [<max-width>] | keys <pid> <max-width> <key>... | "
            "resize <pid> <width> <height> | shot <pid> <file.ppm>\n",
            argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    long pid = std::strtol(argv[2], nullptr, 10);
    std::vector<Window> windows = mapped_windows_of(display, pid);
    if (std::strcmp(argv[1], "windows") == 0) {
        for (Window window : windows) {
            XWindowAttributes attributes;
            XGetWindowAttributes(display, window, &attributes);
            std::printf("%dx%d %s\n", attributes.width, attributes.height,
                        window_title(display, window).c_str());
        }
    } else if (resize) {
        const long width = std::strtol(argv[3], nullptr, 10);
        const long height = std::strtol(argv[4], nullptr, 10);
        // Checked while the values are still signed: -5 would turn into a huge number in the
        // unsigned casts below. Text that is not a number parses as 0 and is refused here too.
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
            std::fprintf(stderr, "the size must be two whole numbers of pixels, 1 to 16384\n");
            XCloseDisplay(display);
            return 2;
        }
        for (Window window : windows)
            XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // Xlib buffers requests; this sends them and waits until the server has processed them.
        XSync(display, False);
    } else if (shot && !windows.empty()) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, windows.front(), &attributes);
        XImage* image = XGetImage(display, windows.front(), 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        // The file is opened only once the image exists, so a failed capture does not create or
        // truncate it. A null out therefore covers both failures, and the image is freed only if
        // there is one.
        std::FILE* out = image != nullptr ? std::fopen(argv[3], "wb") : nullptr;
        if (out == nullptr) {
            if (image != nullptr) XDestroyImage(image);
            std::fprintf(stderr, "cannot take or write the picture\n");
            XCloseDisplay(display);
            return 2;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                unsigned long pixel = XGetPixel(image, x, y);
                // The shifts fit a visual with 8 bits per channel and red in the highest byte:
                // with masks 0xff0000, 0xff00 and 0xff, pixel 0x336699 becomes the bytes 0x33,
                // 0x66, 0x99.
                unsigned char rgb[3] = {static_cast<unsigned char>((pixel & image->red_mask) >> 16),
                                        static_cast<unsigned char>((pixel & image->green_mask) >> 8),
                                        static_cast<unsigned char>(pixel & image->blue_mask)};
                std::fwrite(rgb, 1, 3, out);
            }
        }
        std::fclose(out);
        XDestroyImage(image);
    } else if (std::strcmp(argv[1], "close") == 0) {
        Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
        // 0 stands for no limit, so every window found gets the message.
        const long max_width = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
        for (Window window : windows) {
            XWindowAttributes attributes;
            // The limit is exclusive: with 400, a window 399 pixels wide is closed and one of 400
            // is skipped.
            if (max_width > 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
                attributes.width >= max_width)
                continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            // With NoEventMask the event goes to the client that created the window, whatever
            // events it selected. It is a request: the client decides how to react.
            XSendEvent(display, window, False, NoEventMask, &event);
        }
        XSync(display, False);
    } else if (keys) {
        const long max_width = std::strtol(argv[3], nullptr, 10);
        bool pressed = false;
        for (Window window : windows) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width >= max_width)
                continue;
            XRaiseWindow(display, window);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            // The focus change must have reached the server before the first key, since XTest keys
            // go to whichever window has the focus and name no target.
            XSync(display, False);
            for (int i = 4; i < argc; ++i) {
                KeySym symbol = XStringToKeysym(argv[i]);
                if (symbol == NoSymbol) {
                    std::fprintf(stderr, "unknown key %s\n", argv[i]);
                    XCloseDisplay(display);
                    return 2;
                }
                KeyCode key = XKeysymToKeycode(display, symbol);
                // Each press is paired with its release, or the server would regard the key as
                // held down.
                XTestFakeKeyEvent(display, key, True, 0);
                XTestFakeKeyEvent(display, key, False, 0);
                XSync(display, False);
            }
            pressed = true;
            break;
        }
        // Has its own exit status because windows may exist without one being narrow enough: for
        // widths 800 and 300, a limit of 400 picks the second, while 200 gives status 1.
        XCloseDisplay(display);
        return pressed ? 0 : 1;
    } else {
        std::fprintf(stderr, "unknown action %s\n", argv[1]);
        XCloseDisplay(display);
        return 2;
    }
    XCloseDisplay(display);
    // Depends on the windows found, not on those acted on: "close" with a limit that skips them
    // all still returns 0.
    return windows.empty() ? 1 : 0;
}
