/*
 * Starts a private Xvfb server and looks at its windows through Xlib. An Xvfb object forks the
 * server and reads the display number from a pipe; an XSession then opens its own connection to
 * that display for searches, focus, closing and screenshots. The sessions share a process-wide
 * error handler and the set of their connections, so that a window vanishing between two requests
 * does not end the program. Destroy the sessions before their Xvfb, because Xlib by default ends
 * the process when a connection is lost.
 */
#include "x_display.hpp"

#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorva::testing {

// The parent waits on a pipe until Xvfb writes its display number and a line end. If Xvfb cannot
// be started, the child exits, the pipe closes and the constructor throws without using up the 60
// seconds.
Xvfb::Xvfb() {
    int ready[2];
    // Close-on-exec keeps both ends out of the Xvfb program. The child's dup() of the write end
    // does not inherit that flag, so this one copy survives execlp and is the descriptor passed to
    // -displayfd.
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        // The display number arrives on this descriptor once Xvfb serves.
        const int fd = ::dup(ready[1]);
        const std::string fd_text = std::to_string(fd);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::setpgid(0, 0);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    pollfd waiting{ready[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A read may bring part of the number, so the loop goes on to the line end: "1" followed by
    // "2\n" must become display 12 and not display 1.
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
        if (::poll(&waiting, 1, 1000) != 1) continue;
        char buffer[16];
        const auto n = ::read(ready[0], buffer, sizeof buffer);
        // Zero means the write end is closed, so no number can follow. This works because the
        // parent has closed its own copy.
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
    ::kill(pid_, SIGTERM);
    // Up to 500 waits of 20 ms give Xvfb about 10 seconds to end after SIGTERM. After that it is
    // killed, and waitpid collects it so that no zombie remains.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

namespace {

// The test's own connections, and the handler that was there before.
std::set<Display*> own_displays;
XErrorHandler earlier_handler = nullptr;

// The client's windows come and go while the test looks at them (GTK's own
// short-lived windows among them): a window listed by one request and gone
// by the next is no failure of the test, while Xlib's default handler would
// end the whole test program on it. Errors on any other connection (GTK's,
// in a program that has both) go to the handler that was there before.
int ignore_vanished_windows(Display* display, XErrorEvent* error) {
    // Just these three codes on a session's own connection are dropped; the Xlib call then reports
    // failure to its caller, which skips the window. Other codes on the same connection still
    // reach the earlier handler.
    if (own_displays.count(display) != 0 &&
        (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch)) {
        return 0;
    }
    return earlier_handler != nullptr ? earlier_handler(display, error) : 0;
}

}  // namespace

XSession::XSession(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
    own_displays.insert(display_);
    const XErrorHandler earlier = XSetErrorHandler(ignore_vanished_windows);
    // A second session finds this handler already installed. Storing it as the earlier one would
    // make the handler call itself without end.
    if (earlier != ignore_vanished_windows) earlier_handler = earlier;
}

XSession::~XSession() {
    // Forgets the pointer, since a later connection of someone else may get the same address and
    // must not have its errors dropped.
    own_displays.erase(display_);
    XCloseDisplay(display_);
}

// Looks at the direct children of the root window and returns the first visible one whose title
// matches. Titles are read up to 1024 units of four bytes, so a title over 4096 bytes would be cut
// and not match.
std::optional<unsigned long> XSession::find_window(const std::string& title) {
    const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return {};
    std::optional<unsigned long> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        std::string name;
        if (XGetWindowProperty(display_, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr) {
            name.assign(reinterpret_cast<char*>(data), items);
        }
        if (data != nullptr) XFree(data);
        if (name == title) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Looks about every 100 ms until the limit has passed. A limit of zero returns empty without
// looking once.
std::optional<unsigned long> XSession::wait_for_window(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto window = find_window(title)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

void XSession::close_window(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window. Nothing waits for
    // the window to close, and the flush is needed because the request would otherwise stay in
    // Xlib's buffer.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

bool XSession::has_focus(unsigned long window) {
    Window focus;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    // GTK may focus a child window of its toplevel.
    while (focus != None && focus != PointerRoot) {
        if (focus == window) return true;
        Window root, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) return false;
        if (children != nullptr) XFree(children);
        // A parent equal to the root means a top-level window was reached without meeting
        // `window`, so the focus is in another window.
        if (parent == root) return false;
        focus = parent;
    }
    return false;
}

void XSession::clear_focus() {
    XSetInputFocus(display_, None, RevertToNone, CurrentTime);
    // Waits until the server has handled the request, so a has_focus() call that follows does not
    // see the old focus.
    XSync(display_, False);
}

ScreenshotStats XSession::screenshot(const std::filesystem::path& png) {
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root, &attributes);
    XImage* image = XGetImage(display_, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) throw std::runtime_error("XGetImage failed");
    const int width = attributes.width, height = attributes.height;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    ScreenshotStats stats;
    std::set<unsigned long> colours;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Three bytes per pixel with no padding between rows. In a screen 1600 wide, x=2, y=1
            // starts at (1600 + 2) * 3 = 4806.
            unsigned char* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            out[0] = static_cast<unsigned char>((pixel >> 16) & 0xff);
            out[1] = static_cast<unsigned char>((pixel >> 8) & 0xff);
            out[2] = static_cast<unsigned char>(pixel & 0xff);
            ++stats.pixels;
            if (out[0] < 96 && out[1] < 96 && out[2] < 96) ++stats.dark;
            // The cap bounds the set's size, so a `distinct` of 4096 means at least that many
            // colours.
            if (colours.size() < 4096) colours.insert(pixel & 0xffffff);
        }
    }
    XDestroyImage(image);
    stats.distinct = colours.size();
    // The pixbuf borrows the bytes of `rgb` and does not free them, so the vector must live until
    // the pixbuf is released. The row length passed here must match the packing used in the loop.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                                 nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return stats;
}

}  // namespace qorva::testing
