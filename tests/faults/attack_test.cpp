// The real server, bots and client against what a public network does to them:
// the server's own stall (SIGSTOP for longer than its silence limit), a server
// killed and started again on its port, texts that would forge lines in the
// client's log, and a flood of join requests from eight addresses while honest
// clients join. Servers listen on a port the system
// picks, except where the client (which always talks to 1025) takes part.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "scripted_server.h"

namespace {

using namespace std::chrono_literals;
using namespace faults;

long long msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

int countLines(const test_support::ChildProcess& process, const std::string& part) {
    int n = 0;
    for (const auto& line : process.lines()) n += contains(line.text, part);
    return n;
}

// Lines of process containing part that were read after since.
int countLinesAfter(const test_support::ChildProcess& process, const std::string& part, Clock::time_point since) {
    int n = 0;
    for (const auto& line : process.lines()) n += line.at > since && contains(line.text, part);
    return n;
}

TEST(ServerStall, TwelveSecondsOfSigstopDropNoSession) {
    GameServer game(0, {"--min-players", "1"});
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    Session observer;
    ASSERT_TRUE(observer.open(game.port));
    // Three bots that stand still (they wait for six players): no win screen in the way.
    auto bots = runProgram("bot", {"--port", std::to_string(game.port), "--count", "3", "--wait-for-players", "6"});
    ASSERT_GE(observer.waitFor("3,4,noplayers", 10s), 0) << bots->stdoutText() << game.process->stdoutText();

    game.process->sendSignal(SIGSTOP);
    std::this_thread::sleep_for(12s);
    game.process->sendSignal(SIGCONT);
    const auto resumed = Clock::now();
    // The observer walks: its moves still move it.
    for (int i = 0; i < 40; ++i) {
        observer.say("1,right");
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);

    const int left = countLines(*game.process, " left (");
    int positions = 0;
    for (const Session::Message& m : observer.messages()) positions += m.at > resumed && startsWith(m.text, "1,1,");
    const int quietLines = countLines(*bots, "heard nothing from the server for 5 s");
    const int againLines = countLines(*bots, "hears the server again");
    std::printf(
        "[ faults ] server stall: %d sessions ended, %d positions of the walking player in the 3 s after SIGCONT, "
        "%d bots said they heard nothing for 5 s, %d that they hear it again\n",
        left, positions, quietLines, againLines);
    EXPECT_EQ(left, 0) << game.process->stdoutText();
    EXPECT_GT(positions, 10) << "the round goes on";
    EXPECT_TRUE(bots->running()) << bots->stdoutText();
    EXPECT_EQ(quietLines, 3) << "one line per bot, not a flood:\n" << bots->stdoutText();
    EXPECT_EQ(againLines, 3) << bots->stdoutText();
    EXPECT_EQ(countLines(*bots, ": quit"), 0) << bots->stdoutText();
    bots->sendSignal(SIGTERM);
    EXPECT_EQ(bots->waitExit(10s), 0);
}

TEST(ServerRestart, TheClientAndEveryBotAreBackInPlayWithinThreeSeconds) {
    auto game = std::make_unique<GameServer>(1025, std::vector<std::string>{"--min-players", "1"});
    ASSERT_TRUE(game->ok()) << game->process->stdoutText();
    auto bots = runProgram("bot", {"--port", "1025", "--count", "2"});
    ASSERT_TRUE(game->logged("player 2 joined", 10s)) << game->process->stdoutText() << bots->stdoutText();
    ClientUnderX client;
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_GE(client.leaveStartMenu(), 0) << client.process().stdoutText();
    auto& log = client.process();
    ASSERT_GE(log.waitForLine(client_log::kDumpStart, 15s), 0) << log.stdoutText() << game->process->stdoutText();
    ASSERT_GE(log.waitForPrefix("Change player coordinate to [", 5s), 0) << "the server places the player";

    game->process->sendSignal(SIGKILL);
    ASSERT_EQ(game->process->waitExit(5s), 128 + SIGKILL);
    std::this_thread::sleep_for(1s);
    const size_t before = log.lineCount();
    game = std::make_unique<GameServer>(1025, std::vector<std::string>{"--min-players", "1"});
    ASSERT_TRUE(game->ok()) << game->process->stdoutText();
    const auto restarted = Clock::now();

    const int applied = log.waitForPrefix("Change player coordinate to [", 10s, before);
    ASSERT_GE(applied, 0) << "the client applied no coordinate after the restart:\n" << log.stdoutText();
    const long long clientMs = msBetween(restarted, log.lines()[static_cast<size_t>(applied)].at);
    // Every one of the three joins again with the id it had.
    ASSERT_TRUE(game->logged("player 3 joined", 10s)) << game->process->stdoutText();
    EXPECT_TRUE(game->logged("player 1 joined", 1s)) << game->process->stdoutText();
    EXPECT_TRUE(game->logged("player 2 joined", 1s)) << game->process->stdoutText();
    long long lastJoinMs = 0;
    for (const auto& line : game->process->lines())
        if (contains(line.text, " joined")) lastJoinMs = std::max(lastJoinMs, msBetween(restarted, line.at));
    // Back in play: each bot hears a round announced by the new server.
    const auto waitUntil = Clock::now() + 5s;
    while (countLinesAfter(*bots, "round announced for ", restarted) < 2 && Clock::now() < waitUntil)
        std::this_thread::sleep_for(50ms);
    const int announced = countLinesAfter(*bots, "round announced for ", restarted);
    std::printf("[ faults ] server restart: the client applied a coordinate %lld ms after the restart, "
                "the last of three joined again after %lld ms, %d bot(s) heard the new round\n",
                clientMs, lastJoinMs, announced);
    EXPECT_GE(announced, 2) << bots->stdoutText();
    if (!kSanitized) {
        EXPECT_LT(clientMs, 3000);
        EXPECT_LT(lastJoinMs, 3000);
    }
    EXPECT_TRUE(bots->running()) << bots->stdoutText();
    EXPECT_EQ(countLines(*bots, ": quit"), 0) << bots->stdoutText();
    EXPECT_EQ(countLines(log, client_log::kConnectFailedPrefix), 0);
    bots->sendSignal(SIGTERM);
    EXPECT_EQ(bots->waitExit(10s), 0);
}

// Texts from the server's address and port, with the session's own token and id,
// that hold a line end or an escape sequence: printed as received, each would add
// a line of the server's choosing to the client's log.
TEST(ForgedLogLine, NoTextFromTheServerAddsALineToTheClientsLog) {
    Capture capture;  // before the server opens, so that the handshake is in it
    test_support::ScriptedServer server(0);
    ASSERT_TRUE(server.ok()) << server.error();
    LossyRelay relay(1025, server.port(), 1, 15s);
    ASSERT_TRUE(relay.ok()) << "cannot bind UDP 127.0.0.1:1025";
    ClientUnderX client;
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_GE(client.leaveStartMenu(), 0) << client.process().stdoutText();
    const uint32_t id = server.waitForJoin(5s);
    ASSERT_NE(id, 0u) << client.process().stdoutText();
    const std::string me = std::to_string(id);
    auto& log = client.process();
    server.send(id, "3,1,noplayers", true);
    ASSERT_GE(log.waitForLine(kDumpStart, 5s), 0) << log.stdoutText();
    test_wire::Token token = 0;
    for (const Bytes& d : capture.datagrams())
        if (d.size() == test_wire::kHandshakeSize && d[3] == kAccept)
            token = test_wire::getToken(&d[test_wire::kHandshakeTokenAt]);
    ASSERT_NE(token, 0u) << "the acceptance was not captured";
    const uint16_t clientPort = relay.clientPort();
    ASSERT_NE(clientPort, 0);

    const std::string won = test_support::client_log::kWonLine;
    const std::vector<std::string> forgeries = {
        "1," + me + ",10,10\n" + won,
        "1," + me + ",20,20\r\n" + won,
        "1," + me + ",30,30\x1b[2K\r" + won,
        "3,1,win\n" + won,
    };
    uint32_t seq = 1000;
    for (const std::string& text : forgeries)
        relay.front().sendTo(test_wire::session(kData, seq++, token, static_cast<uint8_t>(id), text), clientPort);
    server.send(id, "1," + me + ",321,123", false);
    const int real = log.waitForLine("Change player coordinate to [321, 123]", 3s);
    int forged = 0;
    for (const auto& line : log.lines()) forged += line.text == won;
    std::printf("[ faults ] forged log lines: %d of %zu texts with a line end or an escape added a line\n", forged,
                forgeries.size());
    EXPECT_EQ(forged, 0) << log.stdoutText();
    EXPECT_GE(real, 0) << "a real position after the forgeries is applied:\n" << log.stdoutText();
    EXPECT_EQ(countLines(log, "Change player coordinate to [10, 10]"), 0) << "a forgery was applied";
}

// A socket on 127.0.0.<host> that sends join requests at kFloodRate a second
// (in bursts every 10 ms), each with a new nonce, and reads what comes back.
constexpr int kFloodRate = 150000;
struct Flooder {
    explicit Flooder(int host) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, ("127.0.0." + std::to_string(host)).c_str(), &a.sin_addr);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Flooder() { close(fd); }
    void run(uint16_t port, const std::atomic<bool>& stop) {
        const sockaddr_in to = loopback(port);
        uint8_t buffer[64];
        uint64_t nonce = 1;
        auto next = Clock::now();
        while (!stop.load()) {
            for (int i = 0; i < kFloodRate / 100; ++i, ++nonce) {
                const Bytes request = test_wire::handshake(kJoinRequest, 1, nonce, 0);
                if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >
                    0)
                    ++sent;
            }
            while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++answered;
            next += 10ms;
            std::this_thread::sleep_until(next);
        }
    }
    int fd = -1;
    bool bound = false;
    uint64_t sent = 0;
    uint64_t answered = 0;
};

// Eight senders at 150,000 join requests a second each (1.2 million a second,
// 38 MB/s of payload): more than the server can answer, not more than it can read.
TEST(JoinFlood, EightFloodingSendersLetEveryHonestJoinThrough) {
    GameServer game(0, {"--min-players", "1"});
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    std::vector<std::unique_ptr<Flooder>> flooders;
    for (int i = 0; i < 8; ++i) {
        flooders.push_back(std::make_unique<Flooder>(10 + i));
        ASSERT_TRUE(flooders.back()->bound);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (auto& f : flooders) threads.emplace_back([&, p = f.get()] { p->run(game.port, stop); });
    const auto floodStart = Clock::now();
    std::this_thread::sleep_for(500ms);

    // Eight honest clients, one after the other, from 127.0.0.1.
    int joined = 0;
    for (int i = 0; i < 8; ++i) {
        Session honest;
        joined += honest.open(game.port) ? 1 : 0;
    }
    stop = true;
    for (auto& t : threads) t.join();
    const double floodSeconds = static_cast<double>(msBetween(floodStart, Clock::now())) / 1000.0;
    uint64_t sent = 0, answered = 0;
    for (auto& f : flooders) {
        sent += f->sent;
        answered += f->answered;
    }
    std::printf("[ faults ] join flood: %d of 8 honest joins got through; the 8 flooders sent %llu join requests "
                "in %.1f s and got %llu challenges\n",
                joined, static_cast<unsigned long long>(sent), floodSeconds, static_cast<unsigned long long>(answered));
    EXPECT_EQ(joined, 8);
    EXPECT_GT(static_cast<double>(sent), 0.5 * 8 * kFloodRate * floodSeconds) << "the flood ran short of its rate";
    EXPECT_LT(answered, sent / 10) << "each flooder's challenges are rate-limited";
    EXPECT_TRUE(game.process->running());
}

}  // namespace
