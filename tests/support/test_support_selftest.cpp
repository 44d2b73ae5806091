// The harness itself: a wrong line, exit code or key here would make every
// process and end-to-end test lie.
#include <gtest/gtest.h>

#include "child_process.h"
#include "x_session.h"

// Xlib after GoogleTest: its macros would break gtest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace test_support;

TEST(ChildProcess, ReadsLinesStderrAndExitCode) {
    // The last output has no newline at its end, to check that such a rest still counts as a line
    // when the child exits.
    ChildProcess child({"/bin/sh", "-c", "echo first; echo oops >&2; printf 'no newline'; exit 3"});
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.waitForLine("first", milliseconds(5000)), 0);
    EXPECT_EQ(child.waitExit(milliseconds(5000)), 3);
    auto lines = child.lines();
    // Two lines, since oops went to stderr and must not turn up among those of stdout.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "no newline");
    EXPECT_EQ(child.stderrText(), "oops\n");
    EXPECT_EQ(child.waitForPrefix("missing", milliseconds(10)), -1);
}

TEST(ChildProcess, PassesEnvironmentAndWorkingDirectoryAndReportsSignals) {
    ChildProcess child({"/bin/sh", "-c", "echo \"$GREETING\"; pwd; kill -TERM $$"}, "/", {{"GREETING", "hej"}});
    EXPECT_EQ(child.waitForLine("hej", milliseconds(5000)), 0);
    EXPECT_EQ(child.waitForLine("/", milliseconds(5000)), 1);
    // The shell kills itself with SIGTERM, which is 15, so 143 is expected: a death by signal
    // reads as 128 plus its number.
    EXPECT_EQ(child.waitExit(milliseconds(5000)), 128 + 15);
}

TEST(XSession, FindsWindowSendsKeysAndReadsPixels) {
    XServer server(320, 240);
    ASSERT_TRUE(server.ok()) << server.error();
    XClient client(server.display());
    ASSERT_TRUE(client.ok());
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_NE(dpy, nullptr);
    int screen = DefaultScreen(dpy);
    // Nothing is drawn into this window. The X server fills it with the background colour, so the
    // screenshot below should be plain green.
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 100, 80, 0, 0, 0x00ff00);
    XStoreName(dpy, w, "probe window");
    XSelectInput(dpy, w, KeyPressMask | ExposureMask);
    XMapWindow(dpy, w);
    // Waits until the server has handled the mapping, because the search below uses another
    // connection.
    XSync(dpy, False);

    Window found = client.waitForWindow("probe window", milliseconds(5000));
    ASSERT_EQ(found, w);
    client.focus(found);
    client.tap(XK_Left);
    bool gotLeft = false;
    for (int i = 0; i < 200 && !gotLeft; ++i) {
        // XNextEvent blocks on an empty queue, so XPending guards it and the loop stays bounded at
        // 200 rounds of 10 ms, about 2 s.
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == KeyPress && XLookupKeysym(&ev.xkey, 0) == XK_Left) gotLeft = true;
        }
        usleep(10000);
    }
    EXPECT_TRUE(gotLeft);
    Image img = client.screenshot(found);
    ASSERT_EQ(img.width, 100);
    ASSERT_EQ(img.height, 80);
    EXPECT_EQ(img.at(50, 40), 0x00ff00u);
    EXPECT_EQ(img.count(0x00ff00, 0, 0, 100, 80), 100 * 80);
    XCloseDisplay(dpy);
}
