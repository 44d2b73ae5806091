// The client program under faults of the network and of the server: a lossy,
// duplicating, reordering link for a whole round; the server killed in a round;
// a server whose six places are taken. The client always talks to 127.0.0.1:1025.
#include <X11/keysym.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "scripted_server.h"

namespace {

using namespace std::chrono_literals;
using namespace faults;
using test_support::LogLine;
using test_support::ScriptedServer;

// At namespace scope, so the lambda that waits for the result line can use both without a capture.
const std::string& kWon = client_log::kWonLine;
const std::string& kLost = client_log::kLostLine;

// Rounds toward zero to whole milliseconds, and comes out negative when b is earlier than a.
long long msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// The relay holds port 1025, where the client talks, and passes datagrams on to the scripted
// server's own port. Positions go out unreliable and controls reliable, and each carries a number
// that the client writes to its log, so the log alone shows what was applied, how often and in
// what order.
TEST(BadNetwork, ARoundOverLossDuplicatesAndReorderingAppliesControlsOnceAndNoStalePosition) {
    // Opened before the server and the client, so that no reliable message of the session goes by
    // before capturing starts.
    Capture capture(200000);
    ScriptedServer server(0);
    ASSERT_TRUE(server.ok()) << server.error();
    LossyRelay relay(1025, server.port(), 7, 15s);
    ASSERT_TRUE(relay.ok()) << "cannot bind UDP 127.0.0.1:1025";
    ClientUnderX client;
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_GE(client.leaveStartMenu(), 0) << client.process().stdoutText();
    // An id of 0 means that nobody joined in time. The link is still good here, so the join itself
    // is not under test.
    const uint32_t id = server.waitForJoin(5s);
    ASSERT_NE(id, 0u) << client.process().stdoutText();
    const std::string me = std::to_string(id);
    auto& log = client.process();

    // From here on the link is bad both ways, for the whole round.
    relay.setFaults(LinkFaults{0.20, 0.10, 0.10});
    // The first message over the bad link. If it is lost, only a resend brings the dump line that
    // the next step waits for.
    ASSERT_EQ(server.send(id, "3,2,noplayers", true), 0);
    ASSERT_GE(log.waitForLine(kDumpStart, 10s), 0) << log.stdoutText();

    // A position every 16 ms with x growing, and every third time a control
    // message that the client only logs, numbered; then the win.
    constexpr int kControls = 100;
    // Growing by 2 each tick makes every position unique, so a repeated or older one shows up in
    // the log as an x that does not grow.
    int x = 0;
    int nextControl = 1;
    int positionsSent = 0;
    const auto start = Clock::now();
    const auto giveUp = start + 30s;
    // Each tick is timed from start, not from the previous tick, so a slow send does not shift the
    // later ones. Control k goes out at tick 3(k-1) at the earliest, so number 100 leaves at tick
    // 297, about 4.7 s in; the rest of the 30 s is for refusals and resends.
    for (int tick = 0; Clock::now() < giveUp; ++tick) {
        x += 2;
        server.send(id, "1," + me + "," + std::to_string(x) + ",400", false);
        ++positionsSent;
        if (tick % 3 == 0 && nextControl <= kControls) {
            // A full resend queue refuses; the same number is tried again later.
            if (server.send(id, "3," + std::to_string(nextControl) + ",quit", true) == 0) ++nextControl;
        }
        // Positions keep flowing until the last control is acknowledged, so resends compete with
        // other traffic to the end.
        if (nextControl > kControls && server.pendingReliable(id) == 0) break;
        std::this_thread::sleep_until(start + tick * 16ms);
    }
    ASSERT_GT(nextControl, kControls) << "the control messages did not all go out within 30 s";
    ASSERT_EQ(server.pendingReliable(id), 0) << "the control messages were not all acknowledged within 30 s";
    // Sent only once no control is pending, so a result line cannot come ahead of a control still
    // under way. The link is still bad, so the win may need resends too.
    ASSERT_EQ(server.send(id, "3,1,win", true), 0);
    // Either line will do: the test checks that one result is applied once, not which side won.
    int result = log.waitForLine([](const std::string& l) { return l == kWon || l == kLost; }, 10s);
    ASSERT_GE(result, 0) << "no result line after the win:\n" << log.stdoutText();
    const RelayCounts down = relay.toClient();
    const RelayCounts up = relay.toServer();

    std::vector<int> controls;
    std::vector<int> xs;
    int dumps = 0;
    int results = 0;
    // A copy, in which result is still a valid index because both count lines from the start of
    // the log.
    std::vector<LogLine> lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = 0;
        char end = 0;
        // sscanf does not report whether literal text after the last conversion matched. Reading
        // the final character as a second value does: "Player 7 has quit, what shall we do?" gives
        // 2, with n = 7 and end = '?'.
        if (std::sscanf(lines[i].text.c_str(), "Player %d has quit, what shall we do%c", &n, &end) == 2 && end == '?')
            controls.push_back(n);
        // The 400 is the fixed y of the positions sent above, so a coordinate with another y is
        // left out. "[12, 400]" gives 12, while "[12, 4000]" leaves '0' in end and is skipped.
        if (std::sscanf(lines[i].text.c_str(), "Change player coordinate to [%d, 400%c", &n, &end) == 2 && end == ']')
            xs.push_back(n);
        dumps += lines[i].text == kDumpStart && static_cast<int>(i) < result;
        results += lines[i].text == kWon || lines[i].text == kLost;
    }

    // Comparing whole lists catches a missing, a doubled and a swapped number alike: 1, 2, 2, 3
    // fails just as 1, 3, 2 does.
    std::vector<int> expected;
    for (int k = 1; k <= kControls; ++k) expected.push_back(k);
    EXPECT_EQ(controls, expected) << "every control message applied exactly once and in order";
    EXPECT_EQ(dumps, 1) << "the round's announcement applied once";
    EXPECT_EQ(results, 1) << "the win applied once";
    // Strictly greater, because an equal x would be a duplicate applied twice.
    for (size_t i = 1; i < xs.size(); ++i) {
        ASSERT_GT(xs[i], xs[i - 1]) << "position " << xs[i] << " applied after " << xs[i - 1];
    }
    // Keeps the order check above from passing on an empty or tiny list. With 300 positions sent,
    // more than 100 must have been applied.
    EXPECT_GT(xs.size(), static_cast<size_t>(positionsSent / 3)) << "most positions still arrive";

    // The faults did happen, in both directions.
    EXPECT_GT(down.lost, 0u);
    EXPECT_GT(down.duplicated, 0u);
    EXPECT_GT(down.reordered, 0u);
    EXPECT_GT(up.lost, 0u);
    EXPECT_GT(up.reordered, 0u);

    // Sends counts captured datagrams and the set keeps distinct reliable numbers, so number 3
    // captured five times is five sends of one message. Both are only printed.
    long reliableSends = 0;
    std::set<uint32_t> reliableNumbers;
    for (const Bytes& d : capture.datagrams()) {
        SessionFields f;
        if (parseSession(d.data(), d.size(), &f) && f.kind == kReliable) {
            ++reliableSends;
            reliableNumbers.insert(f.reliableSeq);
        }
    }
    std::printf("[ faults ] bad network: to the client %llu forwarded, %llu lost, %llu duplicated, %llu reordered; "
                "to the server %llu forwarded, %llu lost, %llu duplicated, %llu reordered\n",
                static_cast<unsigned long long>(down.forwarded), static_cast<unsigned long long>(down.lost),
                static_cast<unsigned long long>(down.duplicated), static_cast<unsigned long long>(down.reordered),
                static_cast<unsigned long long>(up.forwarded), static_cast<unsigned long long>(up.lost),
                static_cast<unsigned long long>(up.duplicated), static_cast<unsigned long long>(up.reordered));
    std::printf("[ faults ] bad network: %zu reliable messages in %ld sends; %zu of %d controls applied; "
                "%zu of %d positions applied, in order\n",
                reliableNumbers.size(), reliableSends, controls.size(), kControls, xs.size(), positionsSent);
}

TEST(DeadServer, TheClientKeepsDrawingAndEscapeStillEndsIt) {
    GameServer game(1025, {"--min-players", "1"});
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    ClientUnderX client;
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_GE(client.leaveStartMenu(), 0) << client.process().stdoutText();
    auto& log = client.process();
    ASSERT_GE(log.waitForLine(kDumpStart, 10s), 0) << log.stdoutText() << game.process->stdoutText();
    ASSERT_GE(log.waitForPrefix("Change player coordinate to [", 5s), 0) << "the server places the player";

    // SIGKILL cannot be caught, so the server gets no chance to tell the client that it is going.
    game.process->sendSignal(SIGKILL);
    ASSERT_EQ(game.process->waitExit(5s), 128 + SIGKILL);

    // The receive thread goes on: an empty receive every 60 ms.
    const auto killedAt = Clock::now();
    // Empty receives logged while the server was still alive must not count toward the ten.
    const size_t linesAtKill = log.lineCount();
    const int tenth = log.waitForNth([](const std::string& l) { return l == client_log::kEmptyReceive; }, 10, 5s,
                                     linesAtKill);
    EXPECT_GE(tenth, 0) << "the receive thread stopped with the server: fewer than 10 \"" << client_log::kEmptyReceive
                        << "\" lines within 5 s after it died";
    // A missing tenth line is reported as -1. Without this case, the negative index would turn
    // into a huge size_t and at() would throw.
    const long long tenthMs = tenth < 0 ? -1
                                        : std::chrono::duration_cast<milliseconds>(
                                              log.lines().at(static_cast<size_t>(tenth)).at - killedAt)
                                              .count();
    ASSERT_TRUE(log.running());

    // Frames go on: in the server's place, the movement messages of a held Right
    // arrive once a frame.
    UdpSocket port(1025, 5s);
    // The bind can work only because the server's exit was awaited above. The client still sends
    // to this port, so its datagrams now land here.
    ASSERT_TRUE(port.ok()) << "cannot bind UDP 127.0.0.1:1025 after the server died";
    client.input().focus(client.window());
    client.input().keyDown(XK_Right);
    // Keeps the latest movement message. Its token and client id are needed below to build a
    // datagram that belongs to this session.
    SessionFields movement{};
    int rights = 0;
    uint8_t buffer[2048];
    const auto listenFrom = Clock::now();
    while (Clock::now() < listenFrom + 1s) {
        // The short wait lets the loop end close to its one second even when nothing arrives;
        // datagrams of other kinds are skipped.
        long n = port.receive(buffer, sizeof buffer, 50ms);
        SessionFields f;
        if (n > 0 && parseSession(buffer, static_cast<size_t>(n), &f) && f.kind == kData &&
            contains(f.text, ",right")) {
            movement = f;
            ++rights;
        }
    }
    client.input().keyUp(XK_Right);
    std::printf("[ faults ] dead server: the 10th empty receive %lld ms after it died, %d movement messages in 1 s\n",
                tenthMs, rights);
    ASSERT_GT(rights, 0) << "no movement message reached the server's port";
    if (!kSanitized) {
        EXPECT_GT(rights, 30) << "frames slowed down after the server died";
    }

    // Frames are drawn: a position sent from the server's port with the session's
    // token moves the player on the screen.
    const int px = 600, py = 300;
    // Taken before the position is sent, so that cyan found there later must come from the move.
    // The square covers x 600 to 639, hence the check on the width.
    test_support::Image before = client.input().screenshot(client.window());
    ASSERT_GE(before.width, px + 40);
    EXPECT_LT(before.count(0x00FFFF, px, py, 40, 40), 100) << "the player is not there yet";
    const std::string text = "1," + std::to_string(movement.clientId) + "," + std::to_string(px) + "," +
                             std::to_string(py);
    // The high sequence number puts this position after those the dead server sent, so that it is
    // not dropped as stale.
    Bytes d = test_wire::session(kData, 0x7FFFFF00u, movement.token, movement.clientId, text);
    sockaddr_in clientAddress{};
    long got = port.receive(buffer, sizeof buffer, 2s, &clientAddress);  // a keep-alive says where the client is
    ASSERT_GT(got, 0);
    ASSERT_TRUE(port.sendTo(d.data(), d.size(), clientAddress));
    // The log line shows that the position was applied; the picture below shows separately that it
    // was drawn.
    ASSERT_GE(log.waitForLine("Change player coordinate to [600, 300]", 3s), 0) << log.stdoutText();
    test_support::Image after;
    EXPECT_TRUE(client.waitForPicture(
        [&](const test_support::Image& shot) { return shot.count(0x00FFFF, px, py, 40, 40) > 500; }, 3s, &after))
        << "the player was not drawn at its new place within 3 s: " << after.count(0x00FFFF, px, py, 40, 40)
        << " of its 1600 pixels";

    // The port closes again; Escape ends the client.
    port.close();
    std::this_thread::sleep_for(1200ms);  // a keep-alive meets the closed port
    const auto escapeAt = Clock::now();
    client.input().tap(XK_Escape);
    EXPECT_EQ(log.waitExit(5s), 0) << log.stderrText();
    const long long exitMs = msBetween(escapeAt, Clock::now());
    // Whether the quit message went out is only printed, as the closed port may refuse it. The
    // exit code has to be 0 either way.
    const bool freed = !client.linesEqual(client_log::kExitLines[0]).empty();
    std::printf("[ faults ] dead server: exit code 0 %lld ms after Escape (quit message %s)\n", exitMs,
                freed ? "went out" : "refused by the closed port");
    if (!kSanitized) {
        EXPECT_LT(exitMs, 1000) << "Escape ends the client within a second";
    }
}

TEST(FullServer, ASeventhClientIsTurnedAwayAndTheSixPlayOn) {
    // The observer and five bots make exactly six, so the round starts when the last of them joins
    // and is announced once.
    GameServer game(1025, {"--min-players", "6"});
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    Session observer;
    ASSERT_TRUE(observer.open(1025));
    EXPECT_EQ(observer.id(), 1);
    auto bots = runProgram("bot", {"--port", "1025", "--count", "5"});
    ASSERT_GE(observer.waitFor("3,6,noplayers", 15s), 0) << game.process->stdoutText() << bots->stdoutText();
    ASSERT_TRUE(game.logged("round 1 starts (enough players): 6 players", 5s)) << game.process->stdoutText();

    ClientUnderX client;
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_GE(client.leaveStartMenu(), 0) << client.process().stdoutText();
    auto& log = client.process();
    EXPECT_GE(log.waitForLine(client_log::connectFailed("127.0.0.1"), 10s), 0) << log.stdoutText();
    EXPECT_EQ(log.waitExit(10s), 0) << log.stderrText();
    // The client has exited, so its log is complete and the absence of such lines is conclusive.
    for (const LogLine& line : log.lines()) EXPECT_FALSE(startsWith(line.text, "Data ")) << "no receive thread";

    // The six play on: positions keep coming to the observer, nobody left, no new round was announced.
    const auto exitedAt = Clock::now();
    std::this_thread::sleep_for(1s);
    int after = 0;
    int announcements = 0;
    // Positions count only after the client's exit, but announcements and quits are checked over
    // the observer's whole session. The one announcement expected is thus the start of round 1,
    // and a second would mean that the seventh client had disturbed the game.
    for (const Session::Message& m : observer.messages()) {
        after += m.at > exitedAt && startsWith(m.text, "1,");
        announcements += contains(m.text, ",noplayers");
        EXPECT_FALSE(startsWith(m.text, "3,") && contains(m.text, ",quit")) << m.text;
    }
    std::printf("[ faults ] full server: %d player positions reached the sixth player in the second after\n", after);
    EXPECT_GT(after, 20) << "the round stopped";
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(game.count(" joined "), 6) << game.process->stdoutText();
    EXPECT_EQ(game.count(" left "), 0) << game.process->stdoutText();
    EXPECT_TRUE(bots->running()) << bots->stdoutText();
    bots->sendSignal(SIGTERM);
    EXPECT_EQ(bots->waitExit(10s), 0);
}

}  // namespace
