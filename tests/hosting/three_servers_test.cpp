// Several servers on one host, each bound to its own address (the clients always
// use port 1025): three servers on 127.0.0.2, .3 and .4 in a namespace of the
// test's own (with loopback up, all of 127/8 is local), each with two bots, and
// each plays a round to its win.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "client_log.h"
#include "netns.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::NetNamespace;

using test_support::contains;

void stop(std::unique_ptr<ChildProcess>& p) {
    if (p && p->running()) {
        p->sendSignal(SIGTERM);
        p->waitExit(5s);
    }
}

TEST(ThreeServers, EachBoundToItsOwnAddressPlaysItsOwnRoundToAWin) {
    if (std::string why = test_support::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
    NetNamespace host("three");
    ASSERT_TRUE(host.ok()) << host.error();
    const std::vector<std::string> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<ChildProcess>> servers, bots;
    for (const std::string& a : addresses) {
        servers.push_back(host.runProgram("server", {"--bind", a, "--name", "server at " + a, "--min-players", "2"}));
        ASSERT_GE(servers.back()->waitForLine(
                      [&](const std::string& l) { return contains(l, "listening on UDP port 1025 at " + a); }, 10s),
                  0)
            << servers.back()->stdoutText();
    }
    // Each address answers for its own server only.
    auto status = host.runProgram("server-status", {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.1"});
    ASSERT_EQ(status->waitExit(10s), 0);
    EXPECT_EQ(status->texts(),
              (std::vector<std::string>{"127.0.0.2:1025 \"server at 127.0.0.2\" 0 of 6 players, waiting for players",
                                        "127.0.0.3:1025 \"server at 127.0.0.3\" 0 of 6 players, waiting for players",
                                        "127.0.0.4:1025 \"server at 127.0.0.4\" 0 of 6 players, waiting for players"}));

    for (const std::string& a : addresses) bots.push_back(host.runProgram("bot", {"--server", a, "--count", "2"}));
    for (size_t i = 0; i < addresses.size(); ++i) {
        const int won = servers[i]->waitForLine([](const std::string& l) { return contains(l, "round 1 won by team"); },
                                                60s);
        EXPECT_GE(won, 0) << addresses[i] << ":\n" << servers[i]->stdoutText() << "\nbots:\n" << bots[i]->stdoutText();
        // Its own two bots, and nobody else's.
        EXPECT_GE(servers[i]->waitForLine([](const std::string& l) { return contains(l, "player 2 joined"); }, 1s), 0);
        EXPECT_EQ(servers[i]->waitForLine([](const std::string& l) { return contains(l, "player 3 joined"); }, 0ms),
                  -1);
    }
    for (auto& b : bots) stop(b);
    for (auto& s : servers) stop(s);
}

}  // namespace
