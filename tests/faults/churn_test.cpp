// A peer that keeps connecting anew from one address and port, against a bot
// playing rounds: slowly (a re-join every 3 s) and at full speed (as many join
// responses as the socket takes, with challenges collected beforehand). Each
// attempt carries a fresh nonce, so the transport ends the session it had from
// there and opens another: to the game, a leave and a join of the same id.
// Servers listen on ports the system picks; every test is bounded in time.
//
// And a client whose level file is a FIFO (it plays against a server on the
// game's port 1025, so this file takes the port_1025 lock).
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client_under_x.h"
#include "fault_support.h"
#include "graphics/graphics.h"

namespace {

using namespace std::chrono_literals;
using namespace faults;

using test_wire::get64;
using test_wire::kCookieAt;
using test_wire::kHandshakeSize;
using test_wire::kKindAt;
using test_wire::kNonceAt;

Bytes handshakeDatagram(Kind kind, uint32_t seq, uint64_t nonce, uint64_t cookie) {
    return test_wire::handshake(kind, seq, nonce, cookie);
}

// The churning peer: one raw socket, one handshake per attempt, nothing else
// (it acknowledges nothing and never sends a game message).
class Churner {
public:
    explicit Churner(uint16_t serverPort) : port_(serverPort) {}
    bool ok() const { return socket_.ok(); }

    // A whole handshake with a fresh nonce; true when the server accepted it.
    bool rejoin(milliseconds wait) {
        const uint64_t nonce = nextNonce_++;
        socket_.sendTo(handshakeDatagram(kJoinRequest, ++seq_, nonce, 0), port_);
        uint64_t cookie = 0;
        if (!awaitReply(kChallenge, nonce, wait, &cookie)) return false;
        socket_.sendTo(handshakeDatagram(kJoinResponse, ++seq_, nonce, cookie), port_);
        return awaitReply(kAccept, nonce, wait, nullptr);
    }

    // Asks for up to n challenges, each with its own nonce, and keeps those that
    // come within wait. Returns how many it holds.
    size_t collect(size_t n, milliseconds wait) {
        const uint64_t first = nextNonce_;
        for (size_t i = 0; i < n; ++i) {
            socket_.sendTo(handshakeDatagram(kJoinRequest, ++seq_, nextNonce_++, 0), port_);
            if (i % 64 == 63) drainChallenges(first, 0ms);
        }
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline && challenges_.size() < n) drainChallenges(first, 20ms);
        return challenges_.size();
    }

    // Sends the collected join responses round and round for length, as fast as
    // the socket takes them (throwing away whatever comes back). Returns how many went out.
    long flood(milliseconds length) {
        if (challenges_.empty()) return 0;
        long sent = 0;
        uint8_t sink[2048];
        const auto end = Clock::now() + length;
        for (size_t i = 0; Clock::now() < end; i = (i + 1) % challenges_.size()) {
            const auto& [nonce, cookie] = challenges_[i];
            if (socket_.sendTo(handshakeDatagram(kJoinResponse, ++seq_, nonce, cookie), port_)) ++sent;
            if (sent % 32 == 0) {
                while (socket_.receive(sink, sizeof sink, 0ms) >= 0) {
                }
            }
        }
        return sent;
    }

private:
    // Waits for a reply of kind to nonce, skipping anything else (the old
    // session's datagrams); its cookie into *cookie when asked.
    bool awaitReply(Kind kind, uint64_t nonce, milliseconds wait, uint64_t* cookie) {
        const auto deadline = Clock::now() + wait;
        uint8_t reply[2048];
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            const long n = socket_.receive(reply, sizeof reply, left);
            if (n < static_cast<long>(kHandshakeSize) || reply[kKindAt] != kind || get64(reply + kNonceAt) != nonce)
                continue;
            if (cookie) *cookie = get64(reply + kCookieAt);
            return true;
        }
        return false;
    }

    void drainChallenges(uint64_t firstNonce, milliseconds wait) {
        uint8_t reply[2048];
        for (long n; (n = socket_.receive(reply, sizeof reply, wait)) >= 0;) {
            if (n >= static_cast<long>(kHandshakeSize) && reply[kKindAt] == kChallenge &&
                get64(reply + kNonceAt) >= firstNonce) {
                challenges_.push_back({get64(reply + kNonceAt), get64(reply + kCookieAt)});
            }
            wait = 0ms;
        }
    }

    UdpSocket socket_;
    uint16_t port_;
    uint32_t seq_ = 0;
    uint64_t nextNonce_ = 0x5eed000000000001ull;
    std::vector<std::pair<uint64_t, uint64_t>> challenges_;  // nonce, cookie
};

// Lines of a program's log containing part that were read within [from, to).
int linesBetween(const test_support::ChildProcess& p, const std::string& part, Clock::time_point from,
                 Clock::time_point to) {
    int n = 0;
    for (const test_support::LogLine& l : p.lines()) n += l.at >= from && l.at < to && contains(l.text, part);
    return n;
}

TEST(Churn, ARejoinEveryThreeSecondsLeavesTheBotsWinsAsTheyAre) {
    // Two servers side by side for the same 40 s, one bot each; one of them churned.
    // The bot and the churner share 127.0.0.1: room for both, whatever the default.
    GameServer quiet(0);
    GameServer churned(0);
    ASSERT_TRUE(quiet.ok() && churned.ok());
    auto quietBot = runProgram("bot", {"--port", std::to_string(quiet.port), "--reaction", "0"});
    auto churnedBot = runProgram("bot", {"--port", std::to_string(churned.port), "--reaction", "0"});
    ASSERT_TRUE(quiet.logged("round 1 starts", 10s)) << quiet.process->stdoutText();
    ASSERT_TRUE(churned.logged("round 1 starts", 10s)) << churned.process->stdoutText();

    Churner churner(churned.port);
    ASSERT_TRUE(churner.ok());
    const auto start = Clock::now();
    const auto end = start + 40s;
    int accepted = 0;
    int attempts = 0;
    for (auto next = start; next < end; next += 3s) {
        std::this_thread::sleep_until(next);
        ++attempts;
        accepted += churner.rejoin(1s) ? 1 : 0;
    }
    std::this_thread::sleep_until(end);

    const int quietWins = linesBetween(*quiet.process, " won by team ", start, end);
    const int churnedWins = linesBetween(*churned.process, " won by team ", start, end);
    const int restarts = linesBetween(*churned.process, " joined): ", start, end);
    std::printf("[ churn ] a re-join every 3 s for 40 s: %d of %d accepted; bot wins %d churned, %d alone; "
                "%d round restarts by joins\n",
                accepted, attempts, churnedWins, quietWins, restarts);
    EXPECT_GE(accepted, attempts - 1) << "the churn did happen";
    EXPECT_GE(churned.count("plays from the next round (a re-join)"), accepted - 2) << churned.process->stdoutText();
    EXPECT_GE(churnedWins, 1) << churned.process->stdoutText();
    EXPECT_GE(churnedWins, quietWins - 1) << "the churn cost the bot rounds";
    EXPECT_LE(restarts, 1) << "at most the churner's first join restarted a young round";
}

TEST(Churn, AFullSpeedChurnRestartsAtMostOnceASecondAndLosesNoControlMessage) {
    // The watcher, the bot and the churner share 127.0.0.1: the game's side is under test here.
    GameServer game(0);
    ASSERT_TRUE(game.ok());
    Session watcher;  // an honest player that stands still and hears everything
    ASSERT_TRUE(watcher.open(game.port));
    ASSERT_EQ(watcher.id(), 1);
    auto bot = runProgram("bot", {"--port", std::to_string(game.port), "--reaction", "0"});
    ASSERT_GE(watcher.waitFor("3,2,noplayers", 10s), 0) << game.process->stdoutText();
    std::this_thread::sleep_for(4s);  // past the young window of the round

    Churner churner(game.port);
    ASSERT_TRUE(churner.ok());
    const size_t challenges = churner.collect(2000, 2s);
    ASSERT_GT(challenges, 0u);
    const auto start = Clock::now();
    const long sent = churner.flood(10s);
    const auto end = Clock::now();

    size_t logBytes = 0;
    for (const test_support::LogLine& l : game.process->lines()) {
        if (l.at >= start && l.at < end) logBytes += l.text.size() + 1;
    }
    int announcements = 0;
    for (const Session::Message& m : watcher.messages()) {
        announcements += m.at >= start && m.at < end + 500ms && m.text.find(",noplayers") != std::string::npos;
    }
    const int rejoins = linesBetween(*game.process, " joined", start, end);
    long summed = 0;  // lines the server's log limiter left out, by its own count
    for (const test_support::LogLine& l : game.process->lines()) {
        const size_t more = l.text.find(" more join, leave and round line");
        if (l.at >= start && more != std::string::npos) {
            summed += std::atol(l.text.c_str() + l.text.rfind(": ", more) + 2);
        }
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    std::printf("[ churn ] full speed: %zu challenges, %ld join responses in %.1f s; %d joins logged and %ld join, "
                "leave and round lines left out; the watcher was told %d new counts; %zu bytes of server log\n",
                challenges, sent, seconds, rejoins, summed, announcements, logBytes);
    EXPECT_GT(rejoins, 3) << "the churn did reach the game";
    EXPECT_LE(announcements, static_cast<int>(seconds) + 1) << "more than one round restart a second";
    EXPECT_LT(logBytes, 200'000u) << "join and leave lines are rate-limited";
    for (const test_support::LogLine& l : game.process->lines()) {
        if (contains(l.text, "could not send reliable") &&
            (contains(l.text, "to player 1") || contains(l.text, "to player 2"))) {
            ADD_FAILURE() << "a control message of an honest player was lost: " << l.text;
        }
    }

    // The round goes on: the bot still wins it, and the watcher hears the win.
    const size_t after = game.process->lineCount();
    ASSERT_GE(game.process->waitForLine([](const std::string& l) { return contains(l, " won by team "); }, 60s, after),
              0)
        << game.process->stdoutText();
    EXPECT_GE(watcher.waitFor("3,0,win", 2s), 0) << "the bot (player 2) plays for team 0";
    EXPECT_TRUE(bot->running());
}

TEST(HostileLevel, AClientWhoseLevelIsAFifoLogsTheLoadersLineAndPlaysOn) {
    // A working directory whose levels/map1.dat is a FIFO that nobody writes.
    char pattern[] = "/tmp/fifo-level-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string fifo = folder + "/levels/map1.dat";
    ASSERT_EQ(mkdir((folder + "/levels").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            unlink((folder + "/levels/map1.dat").c_str());
            rmdir((folder + "/levels").c_str());
            rmdir(folder.c_str());
        }
    } cleanup{folder};

    GameServer game(1025);
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    test_support::ClientUnderX underX({}, nullptr, folder);
    ASSERT_TRUE(underX.ok()) << underX.error();
    test_support::ChildProcess& client = underX.process();
    ASSERT_GE(underX.leaveStartMenu(), 0) << underX.failure() << client.stdoutText();

    // The round is set up at once, with the world as it was (empty), and runs.
    const auto setUp = Clock::now();
    ASSERT_GE(client.waitForLine(client_log::kDumpStart, 5s), 0) << "the client hangs on its level\n"
                                                                 << client.stdoutText();
    const long long setUpMs = std::chrono::duration_cast<milliseconds>(Clock::now() - setUp).count();
    EXPECT_GE(client.waitForPrefix("Change player coordinate to [", 5s), 0) << "the round goes on";
    EXPECT_NE(client.stderrText().find("levels/map1.dat: not a regular file (a FIFO)"), std::string::npos)
        << client.stderrText();

    // Escape still ends it.
    underX.input().focus(underX.window());
    underX.input().tap(XK_Escape);
    EXPECT_EQ(client.waitExit(5s), 0) << client.stderrText();
    std::printf("[ faults ] FIFO level: the client set up its round %lld ms after the menu and ended on Escape\n",
                setUpMs);
}

}  // namespace
