/*
 * Starts Xvfb as a child process and drives windows on it through Xlib. XServer reads the display
 * number from a pipe and makes it the name that XClient opens. waitForWindow gives the id that
 * focus, closeWindow and screenshot take. Key events name no window and go to the one with the
 * focus, so focus comes before the keys. Check ok on both objects first, as driving a window needs
 * an open display.
 */
#include "x_session.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace test_support {

XServer::XServer(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return;
    }
    // -displayfd lets Xvfb pick a free display number and tell us which.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end stays open across exec, so Xvfb can be given its number as an argument.
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-ac",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With the parent's copy closed, the read below sees end of file as soon as the child is gone,
    // instead of waiting out the 10 s.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return;
    }
    std::string number;
    auto deadline = Clock::now() + milliseconds(10000);
    while (Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Short polls bring the loop back to the deadline check while Xvfb is silent.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        // The newline ends the number: the bytes 4, 2 and newline give display_ the value ":42".
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report a display within 10 s (is the xvfb package installed?)";
        // Xvfb may still be running here, so it is stopped and reaped. Setting pid_ to -1 then
        // keeps the destructor from signalling a process id that is no longer ours.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    display_ = ":" + number;
}

XServer::~XServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Gives Xvfb 200 rounds of 10 ms, about 2 s, to end by itself before SIGKILL. waitpid also
        // reaps it, so no zombie is left.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Image::count(uint32_t rgb, int x, int y, int w, int h) const {
    int n = 0;
    // The rectangle is clipped to the image: x = -5 with w = 10 covers columns 0 to 4, and one
    // wholly outside counts 0.
    for (int yy = std::max(0, y); yy < std::min(height, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(width, x + w); ++xx)
            if (at(xx, yy) == rgb) ++n;
    return n;
}

bool Image::savePpm(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : pixels) {
        // PPM wants the bytes in the order red, green, blue: 0x00ff00 becomes 0, 255, 0.
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
        fwrite(rgb, 1, 3, f);
    }
    return fclose(f) == 0;
}

XClient::XClient(const std::string& display) { dpy_ = XOpenDisplay(display.c_str()); }

XClient::~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
}

namespace {

std::string windowName(Display* dpy, Window w) {
    XTextProperty prop;
    if (!XGetWMName(dpy, w, &prop) || !prop.value) return {};
    std::string name(reinterpret_cast<char*>(prop.value), prop.nitems);
    XFree(prop.value);
    return name;
}

// Looks at the direct children of parent only, not deeper. A window that is not viewable is passed
// over even if its title fits, because X refuses focus and XGetImage on it.
Window findByName(Display* dpy, Window parent, const std::string& title) {
    Window root, ret, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, parent, &root, &ret, &children, &n)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attr;
        if (windowName(dpy, children[i]) == title && XGetWindowAttributes(dpy, children[i], &attr) &&
            attr.map_state == IsViewable)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

WindowId XClient::waitForWindow(const std::string& title, milliseconds timeout) {
    if (!dpy_) return 0;
    auto deadline = Clock::now() + timeout;
    // The search comes before the time check, so it runs at least once even with a timeout of
    // zero.
    do {
        Window w = findByName(dpy_, DefaultRootWindow(dpy_), title);
        if (w) return w;
        std::this_thread::sleep_for(milliseconds(20));
    } while (Clock::now() < deadline);
    return 0;
}

void XClient::focus(WindowId window) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy_, window, &attr)) return;
    // Puts the pointer in the middle, (50, 40) for a window of 100 by 80.
    XWarpPointer(dpy_, None, window, 0, 0, 0, 0, attr.width / 2, attr.height / 2);
    XSetInputFocus(dpy_, window, RevertToPointerRoot, CurrentTime);
    // Waits for the server to take the focus change, so that keys sent next, even over another
    // connection, find it in place.
    XSync(dpy_, False);
}

void XClient::keyDown(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XFlush(dpy_);
}

void XClient::keyUp(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
}

void XClient::pressAndRelease(unsigned long keysym) {
    KeyCode code = XKeysymToKeycode(dpy_, keysym);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XSync(dpy_, False);
}

void XClient::tap(unsigned long keysym, milliseconds hold) {
    keyDown(keysym);
    // keyDown has already flushed the press, so the key is really down for this long, and a
    // program that samples key state can see it.
    std::this_thread::sleep_for(hold);
    keyUp(keysym);
}

void XClient::type(const std::string& text, milliseconds gap) {
    for (char c : text) {
        char name[2] = {c, '\0'};
        // Digits and letters are their own keysym names, but the dot's name is "period".
        // Characters with no such name, such as a space, are skipped.
        KeySym sym = c == '.' ? XK_period : XStringToKeysym(name);
        if (sym == NoSymbol) continue;
        tap(sym);
        std::this_thread::sleep_for(gap);
    }
}

void XClient::closeWindow(WindowId window) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window. That client
    // decides whether to close, so the window may still exist on return.
    XSendEvent(dpy_, window, False, NoEventMask, &ev);
    XFlush(dpy_);
}

Image XClient::screenshot(WindowId window) {
    Image img;
    XWindowAttributes attr;
    // On failure the caller gets an image of 0 by 0, whose pixels must not be read with at.
    if (!XGetWindowAttributes(dpy_, window, &attr)) return img;
    XImage* x = XGetImage(dpy_, window, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!x) return img;
    img.width = attr.width;
    img.height = attr.height;
    img.pixels.resize(static_cast<size_t>(img.width) * img.height);
    // Counts the zero bits below a colour mask: 0xff0000 gives 16, 0x00ff00 gives 8.
    auto shiftOf = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    int rs = shiftOf(x->red_mask), gs = shiftOf(x->green_mask), bs = shiftOf(x->blue_mask);
    for (int y = 0; y < img.height; ++y)
        for (int xx = 0; xx < img.width; ++xx) {
            unsigned long p = XGetPixel(x, xx, y);
            uint32_t r = (p & x->red_mask) >> rs, g = (p & x->green_mask) >> gs, b = (p & x->blue_mask) >> bs;
            // Repacks the channels as 0xRRGGBB whatever order the server's masks have. Rows follow
            // each other without padding: (50, 40) at width 100 is index 4050.
            img.pixels[static_cast<size_t>(y) * img.width + xx] = (r << 16) | (g << 8) | b;
        }
    XDestroyImage(x);
    return img;
}

}  // namespace test_support
