// The start menu's server finder against a transport server in the test (on a
// port the system picks, polled on the test's thread), its recent file in a
// directory of the test's own, and the menu frame it makes.
#include "finder.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/keysym.h>
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "graphics/graphics.h"
#include "menu.h"
#include "netns.h"
#include "network/udp_protocol.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using menu::Finder;
using menu::Reach;

// Checks the server finder against a live loopback server, then the menu built on it. A test hands
// the server's port and a recent-file path to a Finder, and runUntil alternates server and finder
// polls until the expected state shows. The frame test uses the same fixture but compares copies
// of the video surface's pixels. The tests under X start menu_probe as a child process and judge
// it by its window, its output line, its exit code and the recent file it leaves.
class FinderTest : public ::testing::Test {
protected:
    // The port stays zero in the config, so tests read the real one through port(). The status set
    // here, "attic" with 2 players and running 1, is what later tests expect back. The directories
    // above the recent file are deliberately not made, because one test checks that remember()
    // makes them.
    void SetUp() override {
        udp_server_config config{};
        config.bind_ip = "127.0.0.1";
        server = udp_server_open(&config);
        ASSERT_NE(server, nullptr);
        udp_server_set_status(server, "attic", 2, 1);
        // mkdtemp writes the final name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char dir[] = "/tmp/finder_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = dir;
        recent = home + "/config/crate-scramble/recent";
    }
    void TearDown() override {
        udp_server_close(server);
        fs::remove_all(home);
    }
    uint16_t port() const { return udp_server_port(server); }
    // Call this before building the Finder, since the list is expected to be filled straight after
    // construction. The temporary stream closes at the end of its statement, so the text is on
    // disk when the function returns.
    void writeRecent(const std::string& text) {
        fs::create_directories(fs::path(recent).parent_path());
        std::ofstream(recent) << text;
    }
    // A missing file gives an empty list.
    std::vector<std::string> readRecent() const {
        std::vector<std::string> lines;
        std::ifstream in(recent);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Runs the server and the finder's polls (as the menu does, once a pass)
    // until done() holds or timeout_ms pass; the time is the menu's clock.
    bool runUntil(Finder& f, const std::function<bool()>& done, int timeout_ms = 5000) {
        // The condition is tested before the deadline, so one that already holds succeeds without
        // a single poll, even with a timeout of zero.
        const Uint32 until = SDL_GetTicks() + static_cast<Uint32>(timeout_ms);
        while (!done()) {
            if (SDL_GetTicks() >= until) return false;
            udp_event e{};
            // Events are thrown away, since the call is made only to let the server answer. Once a
            // test has closed the server and cleared the pointer, the finder goes on being polled
            // alone, which is how its silence is noticed.
            if (server) udp_server_poll(server, 2, &e);
            f.poll(SDL_GetTicks());
        }
        return true;
    }
    udp_server* server = nullptr;
    std::string home, recent;
};

TEST_F(FinderTest, ShowsTheStateOfTheTypedAddress) {
    Finder f(port(), recent);
    EXPECT_EQ(f.fieldReach(), Reach::NotAddress) << "an empty field";
    // The cases are a part above 255 at the end and at the start, only three parts, and a complete
    // address with a dot too many.
    for (const char* bad : {"192.168.777", "10.0.0", "1.2.3.4.", "300.1.1.1"}) {
        f.fieldChanged(bad, SDL_GetTicks());
        EXPECT_EQ(f.fieldReach(), Reach::NotAddress) << bad;
    }
    f.fieldChanged("127.0.0.1", SDL_GetTicks());
    EXPECT_EQ(f.fieldReach(), Reach::Asking);
    // The reply needs turns of both sides: the server must read the question and the finder must
    // then read the answer.
    ASSERT_TRUE(runUntil(f, [&] { return f.fieldReach() == Reach::Answered; }));
    EXPECT_STREQ(f.fieldStatus().name, "attic");
    EXPECT_EQ(f.fieldStatus().players, 2);
    // Nothing in SetUp passes this 6; it has to come from the server itself along with the status.
    EXPECT_EQ(f.fieldStatus().capacity, 6);
    EXPECT_EQ(f.fieldStatus().running, 1);
    EXPECT_EQ(udp_server_client_count(server), 0) << "asking opened no session";

    f.fieldChanged("127.0.0.9", SDL_GetTicks());
    EXPECT_EQ(f.fieldReach(), Reach::Asking);
    ASSERT_TRUE(runUntil(f, [&] { return f.fieldReach() == Reach::NoAnswer; }));
}

TEST_F(FinderTest, FollowsTheServerAsItChangesAndWhenItGoesAway) {
    Finder f(port(), recent);
    f.fieldChanged("127.0.0.1", SDL_GetTicks());
    ASSERT_TRUE(runUntil(f, [&] { return f.fieldReach() == Reach::Answered; }));
    // The typed address does not change here, so the new count can arrive only if the finder asks
    // again by itself. Three refresh periods leave room for a slow machine.
    udp_server_set_status(server, "attic", 6, 1);
    ASSERT_TRUE(runUntil(
        f, [&] { return f.fieldStatus().players == 6; }, 3 * Finder::kRefreshMs));
    udp_server_close(server);
    // Clearing the pointer keeps runUntil from polling a closed server and TearDown from closing
    // it a second time.
    server = nullptr;
    ASSERT_TRUE(runUntil(
        f, [&] { return f.fieldReach() == Reach::NoAnswer; }, 3 * (Finder::kRefreshMs + Finder::kAnswerWaitMs)));
}

TEST_F(FinderTest, ListsTheRecentAddressesWithTheirStateAndPicksThemWithUpAndDown) {
    // Newest first; a line that is not an address and a repeated one are skipped.
    writeRecent("127.0.0.1\nnot an address\n127.0.0.9\r\n127.0.0.1\n\n10.1.2.3\n");
    Finder f(port(), recent);
    ASSERT_EQ(f.entries().size(), 3u);
    EXPECT_EQ(f.entries()[0].address, "127.0.0.1");
    EXPECT_EQ(f.entries()[1].address, "127.0.0.9");
    EXPECT_EQ(f.entries()[2].address, "10.1.2.3");
    ASSERT_TRUE(runUntil(f, [&] {
        return f.entries()[0].reach == Reach::Answered && f.entries()[1].reach == Reach::NoAnswer;
    }));
    EXPECT_TRUE(f.entries()[0].recent);
    EXPECT_FALSE(f.entries()[0].onLan) << "loopback has no broadcast: it is only a recent address";
    EXPECT_STREQ(f.entries()[0].status.name, "attic");

    menu::AddressField field = menu::presetField("192.168.1.1");
    ASSERT_TRUE(menu::pickServer(field, f, +1));
    EXPECT_STREQ(field.text, "127.0.0.1") << "Down from an address not listed: the first";
    EXPECT_TRUE(field.selected) << "typing replaces a picked address";
    ASSERT_TRUE(menu::pickServer(field, f, +1));
    EXPECT_STREQ(field.text, "127.0.0.9");
    ASSERT_TRUE(menu::pickServer(field, f, +1));
    ASSERT_TRUE(menu::pickServer(field, f, +1));
    EXPECT_STREQ(field.text, "10.1.2.3") << "Down stops at the last";
    ASSERT_TRUE(menu::pickServer(field, f, -1));
    EXPECT_STREQ(field.text, "127.0.0.9");
    field = menu::presetField("");
    ASSERT_TRUE(menu::pickServer(field, f, -1));
    EXPECT_STREQ(field.text, "10.1.2.3") << "Up from an address not listed: the last";

    // A picked address that answered shows its state at once.
    f.fieldChanged("127.0.0.1", SDL_GetTicks());
    // No poll runs after fieldChanged, so this answer can only come from what the finder had
    // already learned for its list.
    EXPECT_EQ(f.fieldReach(), Reach::Answered);

    Finder none(port(), home + "/nothing/here");
    menu::AddressField untouched = menu::presetField("127.0.0.1");
    EXPECT_FALSE(menu::pickServer(untouched, none, +1)) << "an empty list";
    EXPECT_STREQ(untouched.text, "127.0.0.1");
}

TEST_F(FinderTest, RemembersAnAddressOnTopOfTheRecentFile) {
    Finder f(port(), recent);
    EXPECT_TRUE(f.remember("10.0.0.1")) << "the directories are made";
    EXPECT_FALSE(f.remember("192.168.777"));
    EXPECT_FALSE(f.remember(""));
    for (int i = 2; i <= 9; ++i) ASSERT_TRUE(f.remember(("10.0.0." + std::to_string(i)).c_str()));
    EXPECT_TRUE(f.remember("10.0.0.5"));
    EXPECT_EQ(readRecent(), (std::vector<std::string>{"10.0.0.5", "10.0.0.9", "10.0.0.8", "10.0.0.7", "10.0.0.6",
                                                      "10.0.0.4", "10.0.0.3", "10.0.0.2"}))
        << "newest first, each once, the last eight";
    EXPECT_FALSE(Finder(port(), "").remember("10.0.0.1")) << "no file: nothing kept";
}

TEST(FinderPath, FollowsXdgConfigHomeThenHome) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* homeDir = getenv("HOME");
    // The values are copied before the first setenv, since changing the environment may invalidate
    // what getenv returned. The raw pointers are used afterwards only to tell whether a variable
    // was set.
    const std::string savedXdg = xdg ? xdg : "", savedHome = homeDir ? homeDir : "";
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(Finder::defaultRecentPath(), "/x/config/crate-scramble/recent");
    // A relative path is passed over as if the variable were unset, so the result falls back to
    // HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(Finder::defaultRecentPath(), "/home/u/.config/crate-scramble/recent");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Finder::defaultRecentPath(), "/home/u/.config/crate-scramble/recent");
    unsetenv("HOME");
    EXPECT_EQ(Finder::defaultRecentPath(), "");
    // Both variables are unset by now, so one that was absent at the start correctly stays absent.
    if (xdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    if (homeDir) setenv("HOME", savedHome.c_str(), 1);
}

// ---- the frame -----------------------------------------------------------------

std::vector<Uint32> frame(const menu::AddressField& field, const Finder* f, bool searching = false) {
    // The caret is always drawn, so its blinking cannot add to the differences between two frames.
    // The pixels are then copied out because the next frame is drawn on the same surface.
    menu::drawFrame(SDL_GetVideoSurface(), menu::View{&field, true, menu::Notice::None, f, searching});
    SDL_Surface* s = SDL_GetVideoSurface();
    const Uint32* p = static_cast<const Uint32*>(s->pixels);
    return std::vector<Uint32>(p, p + s->pitch / 4 * s->h);
}

// Pixels that differ between two frames inside the rectangle.
int changed(const std::vector<Uint32>& a, const std::vector<Uint32>& b, int x, int y, int w, int h) {
    // Rows are found by pitch, not by width, because frame() copies the padding too. Both frames
    // must come from the current surface and the rectangle must lie inside it, as nothing here
    // checks the bounds.
    const int pitch = SDL_GetVideoSurface()->pitch / 4;
    int n = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) n += a[row * pitch + col] != b[row * pitch + col] ? 1 : 0;
    return n;
}

TEST_F(FinderTest, TheFrameShowsTheFieldStateBesideTheFieldAndTheListBesideIt) {
    ASSERT_NE(SDL_GetVideoSurface(), nullptr);
    writeRecent("127.0.0.1\n");
    Finder f(port(), recent);
    menu::AddressField field = menu::presetField("127.0.0.9");
    const auto bare = frame(field, nullptr);
    f.fieldChanged("192.168.777", SDL_GetTicks());
    const auto notAddress = frame(field, &f);
    f.fieldChanged("127.0.0.1", SDL_GetTicks());
    // Both the field and the list entry must have answered before the frame is taken, as the
    // checks below look at both places.
    ASSERT_TRUE(runUntil(f, [&] {
        return f.fieldReach() == Reach::Answered && f.entries().size() == 1 && f.entries()[0].reach == Reach::Answered;
    }));
    const auto answered = frame(field, &f);
    // The line under the field (y 270..292) and the list's rows (x 456..716, y 210..320).
    constexpr int kStateX = 100, kStateY = 270, kStateW = 330, kStateH = 22;
    EXPECT_GT(changed(bare, notAddress, kStateX, kStateY, kStateW, kStateH), 50);
    EXPECT_GT(changed(notAddress, answered, kStateX, kStateY, kStateW, kStateH), 50);
    EXPECT_GT(changed(bare, answered, 456, 210, 260, 110), 50) << "the row of the recent server";
    field = menu::presetField("127.0.0.1");
    EXPECT_GT(changed(answered, frame(field, &f), 456, 210, 260, 24), 50) << "the row of the typed address is marked";
}

// ---- the real menu under Xvfb ------------------------------------------------------

namespace xmenu {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// menu_probe under its own Xvfb, with its recent file in a directory of the test's.
struct Probe {
    // The config directory reaches the child as XDG_CONFIG_HOME, so the menu keeps its recent file
    // there and not in the user's own settings.
    Probe(const std::string& config)
        : x(), probe({test_support::binPath("menu_probe")}, ".",
                     {{"DISPLAY", x.display()},
                      {"SDL_VIDEODRIVER", "x11"},
                      {"SDL_AUDIODRIVER", "dummy"},
                      {"XDG_CONFIG_HOME", config}}),
          input(x.display()) {}
    // Call this before sending keys: it waits for the window and gives it the focus that typed
    // keys follow. It returns 0 if no window appears within ten seconds.
    test_support::WindowId window() {
        const test_support::WindowId w = input.waitForWindow(GAME_TITLE, 10000ms);
        if (w) input.focus(w);
        return w;
    }
    void tap(unsigned long sym) {
        input.tap(sym);
        std::this_thread::sleep_for(40ms);  // SDL drops a release and a press in the same millisecond
    }
    // The order of these members matters. The display must exist before the other two are built
    // from its name, and since destruction runs backwards it also goes away last.
    test_support::XServer x;
    test_support::ChildProcess probe;
    test_support::XClient input;
};

TEST(FinderMenuUnderX, DownPicksARecentAddressAndEnterReturnsIt) {
    char dir[] = "/tmp/finder_menu.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    fs::create_directories(std::string(dir) + "/crate-scramble");
    // The file has to be complete before the probe starts, because the menu is meant to list it
    // from the beginning.
    std::ofstream(std::string(dir) + "/crate-scramble/recent") << "10.1.2.3\n10.4.5.6\n";
    {
        Probe p(dir);
        ASSERT_TRUE(p.x.ok()) << p.x.error();
        ASSERT_NE(p.window(), 0u) << p.probe.stderrText();
        p.tap(XK_Down);
        p.tap(XK_Down);
        p.tap(XK_Down);
        p.tap(XK_Up);
        p.tap(XK_Return);
        EXPECT_GE(p.probe.waitForLine("address: 10.1.2.3 (8)", 10000ms), 0) << p.probe.stdoutText();
        EXPECT_EQ(p.probe.waitExit(10000ms), 0);
    }
    fs::remove_all(dir);
}

// A server on 127.0.0.3:1025 in a namespace of the test's own (the menu asks port
// 1025): the menu shows its state in green under the field, and Enter puts the
// address on top of the recent file.
TEST(FinderMenuUnderX, ShowsTheStateOfAServerAsTypedAndRemembersItOnEnter) {
    if (std::string why = test_support::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
    test_support::NetNamespace net("menu");
    // Entering comes before the server is opened and the probe is started, so that both end up in
    // the same namespace and can reach each other on its loopback.
    ASSERT_EQ(net.enter(), "");
    udp_server_config config{};
    config.port = 1025;
    config.bind_ip = "127.0.0.3";
    udp_server* server = udp_server_open(&config);
    ASSERT_NE(server, nullptr) << strerror(errno);
    udp_server_set_status(server, "probe test", 3, 0);
    std::atomic<bool> stop{false};
    // The server gets its own thread because this one is busy waiting on the X window. From here
    // until the join, no other thread touches the server.
    std::thread serve([&] {
        while (!stop) {
            udp_event e{};
            udp_server_poll(server, 10, &e);
        }
    });
    char dir[] = "/tmp/finder_menu.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    {
        Probe p(dir);
        ASSERT_TRUE(p.x.ok()) << p.x.error();
        const test_support::WindowId w = p.window();
        ASSERT_NE(w, 0u) << p.probe.stderrText();
        // The answered state's colour, inside the line under the field.
        constexpr uint32_t kGreen = 0x96e896;
        auto green = [&] { return p.input.screenshot(w).count(kGreen, 100, 268, 330, 26); };
        // This text still lacks its last part, so no green may show yet. The check also proves
        // that the rectangle holds no green of its own, without which the wait below could end at
        // once.
        p.input.type("127.0.0.");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(green(), 0) << "127.0.0.1 has no server in here";
        p.tap(XK_3);
        const auto lastKey = Clock::now();
        int shown = 0;
        while (shown == 0 && Clock::now() - lastKey < 5s) shown = green();
        EXPECT_GT(shown, 0) << "the state of 127.0.0.3 never showed";
        std::printf("the state showed %lld ms after the last key\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastKey).count()));
        p.tap(XK_Return);
        EXPECT_GE(p.probe.waitForLine("address: 127.0.0.3 (9)", 10000ms), 0) << p.probe.stdoutText();
        EXPECT_EQ(p.probe.waitExit(10000ms), 0);
    }
    // The probe has exited by now, so the file is read after the menu has finished with it.
    std::ifstream recent(std::string(dir) + "/crate-scramble/recent");
    std::string first;
    std::getline(recent, first);
    EXPECT_EQ(first, "127.0.0.3");
    // The thread has to be stopped and joined before the server is closed, or it could still be
    // polling a server that is gone.
    stop = true;
    serve.join();
    udp_server_close(server);
    fs::remove_all(dir);
}

}  // namespace xmenu

}  // namespace
