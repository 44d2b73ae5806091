// A server found over a LAN: two network namespaces joined by a veth link, the
// server in one, and the status query (server-status --lan, and the client's
// start menu under an Xvfb of the guest's own) in the other.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_log.h"
#include "netns.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::NetNamespace;

using test_support::contains;

// A host with a server and another host beside it on one Ethernet segment.
class Lan : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = test_support::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
        host = std::make_unique<NetNamespace>("lan-host");
        guest = std::make_unique<NetNamespace>("lan-guest");
        ASSERT_TRUE(host->ok()) << host->error();
        ASSERT_TRUE(guest->ok()) << guest->error();
        ASSERT_EQ(test_support::linkNamespaces(*host, "10.77.0.1/24", *guest, "10.77.0.2/24"), "");
    }
    void TearDown() override {
        for (auto* p : {&bots, &server})
            if (*p && (*p)->running()) {
                (*p)->sendSignal(SIGTERM);
                (*p)->waitExit(5s);
            }
    }
    // The server on every address of the host, as scripts/play starts it.
    void startServer(const std::string& name) {
        server = host->runProgram("server", {"--name", name});
        ASSERT_GE(server->waitForLine([](const std::string& l) { return contains(l, "listening on UDP port 1025"); },
                                      10s),
                  0)
            << server->stdoutText();
    }
    std::unique_ptr<NetNamespace> host, guest;
    std::unique_ptr<ChildProcess> server, bots;
};

TEST_F(Lan, TheGuestFindsTheServerByBroadcastAndSeesItsPlayers) {
    startServer("attic");
    // Nothing answers on the guest's own loopback: only the broadcast can find it.
    auto search = guest->runProgram("server-status", {"--lan", "--wait", "1500"});
    ASSERT_EQ(search->waitExit(10s), 0) << search->stdoutText();
    EXPECT_EQ(search->texts(),
              std::vector<std::string>{"10.77.0.1:1025 \"attic\" 0 of 6 players, waiting for players"});

    bots = guest->runProgram("bot", {"--server", "10.77.0.1", "--count", "2"});
    ASSERT_GE(bots->waitForLine([](const std::string& l) { return contains(l, "player 2: joined"); }, 10s), 0)
        << bots->stdoutText();
    // The game publishes its count with its next tick: ask until it shows.
    const std::vector<std::string> twoPlaying{"10.77.0.1:1025 \"attic\" 2 of 6 players, round running"};
    std::vector<std::string> seen;
    for (int i = 0; i < 10 && seen != twoPlaying; ++i) {
        auto again = guest->runProgram("server-status", {"--lan", "--wait", "300"});
        again->waitExit(5s);
        seen = again->texts();
    }
    EXPECT_EQ(seen, twoPlaying);
}

// The done-when of the LAN search: the guest starts the game, the host's server
// shows up in the menu's list, Down picks it and Enter joins it; no address typed.
TEST_F(Lan, AGuestFindsAndJoinsTheServerFromTheMenuWithoutTypingAnAddress) {
    startServer("attic");
    // The guest's X server and its client share the guest's namespace.
    ASSERT_EQ(guest->enter(), "");
    char config[] = "/tmp/lan_test.XXXXXX";
    ASSERT_NE(mkdtemp(config), nullptr);
    {
        test_support::XServer x;
        ASSERT_TRUE(x.ok()) << x.error();
        test_support::XClient input(x.display());
        ASSERT_TRUE(input.ok());
        ChildProcess client({test_support::binPath("client")}, test_support::sourceRoot(),
                            {{"DISPLAY", x.display()}, {"SDL_AUDIODRIVER", "dummy"}, {"XDG_CONFIG_HOME", config}});
        const test_support::WindowId w = input.waitForWindow("Crate Scramble", 10s);
        ASSERT_NE(w, 0u) << client.stdoutText();
        input.focus(w);
        // The list's first row turns green once the server answered the broadcast.
        int shown = 0;
        for (auto until = std::chrono::steady_clock::now() + 10s;
             shown == 0 && std::chrono::steady_clock::now() < until;)
            shown = input.screenshot(w).count(0x96e896, 456, 210, 260, 24);
        ASSERT_GT(shown, 0) << "the server never showed in the menu's list";
        input.tap(XK_Down);
        std::this_thread::sleep_for(100ms);
        input.tap(XK_Return);
        EXPECT_GE(client.waitForLine("Server_ip: 10.77.0.1 (9)", 10s), 0) << client.stdoutText();
        EXPECT_GE(server->waitForLine([](const std::string& l) { return contains(l, "player 1 joined"); }, 10s), 0)
            << server->stdoutText();
        input.closeWindow(w);
        EXPECT_EQ(client.waitExit(10s), 0);
    }
    guest->leave();
    std::ifstream recent(std::string(config) + "/crate-scramble/recent");
    std::string first;
    std::getline(recent, first);
    EXPECT_EQ(first, "10.77.0.1") << "the joined address is remembered";
    std::filesystem::remove_all(config);
}

TEST_F(Lan, ASearchWithNoServerOnTheLanFindsNothing) {
    auto search = guest->runProgram("server-status", {"--lan", "--wait", "600"});
    EXPECT_EQ(search->waitExit(10s), 1) << "exit code 1: no server answered";
    EXPECT_TRUE(search->texts().empty()) << search->stdoutText();
}

}  // namespace
