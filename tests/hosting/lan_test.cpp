// A server found over a LAN: two network namespaces joined by a veth link, the
// server in one, and the status query (server-status --lan, and the start menu)
// in the other.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "netns.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::NetNamespace;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The child's standard output, one line per element.
std::vector<std::string> lines(const ChildProcess& p) {
    std::vector<std::string> out;
    for (const auto& l : p.lines()) out.push_back(l.text);
    return out;
}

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
    EXPECT_EQ(lines(*search), std::vector<std::string>{"10.77.0.1:1025 \"attic\" 0 of 6 players, waiting for players"});

    bots = guest->runProgram("bot", {"--server", "10.77.0.1", "--count", "2"});
    ASSERT_GE(bots->waitForLine([](const std::string& l) { return contains(l, "bot 2") && contains(l, "joined"); },
                                10s),
              0)
        << bots->stdoutText();
    // The game publishes its count with its next tick: ask until it shows.
    const std::vector<std::string> twoPlaying{"10.77.0.1:1025 \"attic\" 2 of 6 players, round running"};
    std::vector<std::string> seen;
    for (int i = 0; i < 10 && seen != twoPlaying; ++i) {
        auto again = guest->runProgram("server-status", {"--lan", "--wait", "300"});
        again->waitExit(5s);
        seen = lines(*again);
    }
    EXPECT_EQ(seen, twoPlaying);
}

TEST_F(Lan, ASearchWithNoServerOnTheLanFindsNothing) {
    auto search = guest->runProgram("server-status", {"--lan", "--wait", "600"});
    EXPECT_EQ(search->waitExit(10s), 1) << "exit code 1: no server answered";
    EXPECT_TRUE(lines(*search).empty()) << search->stdoutText();
}

}  // namespace
