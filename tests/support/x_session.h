// A headless X server for tests, and an X client that drives windows the way
// a person and a window manager do: XTest key events, WM_DELETE_WINDOW, and
// screenshots of a window's pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

// Xlib's headers define macros (None, Bool, Status) that break GoogleTest, so
// this header stays free of them: an X window id is an unsigned long.
struct _XDisplay;

namespace test_support {

using WindowId = unsigned long;

// Starts Xvfb on a free display number and stops it in the destructor.
class XServer {
public:
    explicit XServer(int width = 1024, int height = 768);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }  // such as ":42"
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Number of pixels inside the rectangle that equal rgb.
    int count(uint32_t rgb, int x, int y, int w, int h) const;
    bool savePpm(const std::string& path) const;
};

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    _XDisplay* display() const { return dpy_; }

    // A mapped top-level window whose name is title; 0 when none appeared in time.
    WindowId waitForWindow(const std::string& title, milliseconds timeout);
    // Gives the window the keyboard focus and puts the pointer over it.
    void focus(WindowId window);

    // XTest key events by key symbol (XK_Return, XK_Left, XK_1 ...), flushed at once.
    void keyDown(unsigned long keysym);
    void keyUp(unsigned long keysym);
    // Press and release in one request to the X server, so that both reach the
    // window's event queue together, however loaded the machine is.
    void pressAndRelease(unsigned long keysym);
    void tap(unsigned long keysym, milliseconds hold = milliseconds(30));
    // Taps each character of text (digits, letters, '.'), with a pause between keys.
    void type(const std::string& text, milliseconds gap = milliseconds(40));

    // Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
    void closeWindow(WindowId window);

    Image screenshot(WindowId window);

private:
    _XDisplay* dpy_ = nullptr;
};

}  // namespace test_support
