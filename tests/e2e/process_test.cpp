// build/bin/client as a player runs it, start to end: one run finds no server and
// exits; one plays a round against a scripted server on 127.0.0.1:1025, holds a
// key, sees the win screen and the next round, and quits with Escape; one checks
// that the log's lines come through complete and in order while the client runs.
#include <X11/keysym.h>

#include "game_client.h"

namespace e2e {
namespace {

// The world dump of a round of players: their lines, then the level's 100 objects.
void expectDumpOf(const WorldDump& dump, int players) {
    ASSERT_EQ(dump.lines.size(), static_cast<size_t>(players + 102));
    for (int i = 0; i < players; ++i)
        EXPECT_TRUE(startsWith(dump.lines[1 + i], "Player " + std::to_string(i + 1) + ", contains ["))
            << dump.lines[1 + i];
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(startsWith(dump.lines[1 + players + i], "Object ")) << dump.lines[1 + players + i];
    EXPECT_TRUE(dump.errors.empty()) << dump.errors.front();
}

TEST(ClientProcess, WithoutAServerItReportsTheAddressAndExitsWithZero) {
    GameClient client;
    ASSERT_TRUE(client.ready());
    const int port = client.leaveMenu();
    ASSERT_GE(port, 0);
    ASSERT_EQ(client.connectionLines(port, "127.0.0.1").size(), 3u);

    const std::string failure = client_log::connectFailed("127.0.0.1");
    ASSERT_GE(client.waitLine(failure, 10s, static_cast<size_t>(port)), 0);
    EXPECT_EQ(client.mainLines(port, failure).size(), 4u) << "the failure message follows the three connection lines";
    EXPECT_EQ(client.waitExit(10s), 0) << client.process().stderrText();
    for (const LogLine& logged : client.process().lines()) {
        EXPECT_FALSE(startsWith(logged.text, "Data ")) << "no receive thread without a session";
        EXPECT_NE(logged.text, kExitLines[0]);
    }
}

TEST(ClientProcess, PlaysARoundAgainstTheServerAndQuitsWithEscape) {
    ScriptedServer server;
    GameClient client;
    ASSERT_TRUE(client.ready());
    Round round;
    ASSERT_TRUE(startRound(client, server, 2, &round));
    expectDumpOf(round.dump, 2);
    const int dump = round.dump.start;

    server.send(round.id, "1," + round.me + ",120,400", true);
    server.send(round.id, "2,5,300,200", true);
    EXPECT_GE(client.waitLine("Change player coordinate to [120, 400]", 5s, static_cast<size_t>(dump)), 0);
    EXPECT_GE(client.waitLine("Change object coordinate to [300, 200]", 5s, static_cast<size_t>(dump)), 0);

    // A held Left arrow sends one message per frame: wait for the third.
    const size_t before = server.eventCount();
    client.x().keyDown(XK_Left);
    const std::string left = round.me + ",left";
    int seen = 0;
    const int third = server.waitFor(
        [&](const ServerEvent& e) { return e.kind == ServerEvent::Message && e.text == left && ++seen >= 3; }, 5s,
        before);
    client.x().keyUp(XK_Left);
    EXPECT_GE(third, 0) << "three \"" << left << "\" messages within 5 s while Left was held";

    server.send(round.id, "3,1,win", true);
    const std::string& result = teamOf(round.id) == 1 ? kWonLine : kLostLine;
    const int won = client.waitLine(result, 5s, static_cast<size_t>(dump));
    ASSERT_GE(won, 0);
    const WorldDump next = client.waitForDump(static_cast<size_t>(won), 20s);
    ASSERT_GE(next.start, 0) << "no next round after the win screen";
    const long long pause = msBetween(client.at(won), client.at(next.start));
    EXPECT_GE(pause, 9500) << "the win screen stays up ten seconds";
    EXPECT_LE(pause, 15000);
    expectDumpOf(next, 2);  // the same player count, without a new noplayers

    client.x().tap(XK_Escape);
    EXPECT_GE(server.waitForMessage(round.me + ",quit", 5s), 0) << "the quit message did not reach the server";
    EXPECT_EQ(client.waitExit(10s), 0) << client.process().stderrText();
    const std::vector<std::string> tail = client.mainLines(next.start, kExitLines[1]);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], kExitLines[0]);
    EXPECT_EQ(tail.back(), kExitLines[1]);
}

// The log is written out in blocks, whenever a thread is about to wait; every
// line must still come through, in its thread's order, while the client runs.
TEST(ClientProcess, LogLinesComeThroughInOrderWhileTheClientRuns) {
    // The receive thread waits out the win screen below and the main thread
    // sleeps through it, so the client is silent for ten seconds: the server's
    // default would count it gone after exactly that long.
    ScriptedServer server(1025, 15s, 30000);
    GameClient client;
    ASSERT_TRUE(client.ready());
    const size_t joins = server.eventCount();
    const int port = client.leaveMenu();
    ASSERT_GE(port, 0);
    const uint32_t id = server.waitForJoin(5s, joins);
    ASSERT_NE(id, 0u) << "the client did not join within 5 s:\n" << client.log();

    // Waiting for the first round, the main thread spins without a sleep: an
    // empty receive wait alone must bring the receive thread's line out.
    ASSERT_GE(client.waitLine("Data (null)", 5s, static_cast<size_t>(port)), 0);

    ASSERT_EQ(server.send(id, "3,2,noplayers", true), 0);
    const WorldDump dump = client.waitForDump(static_cast<size_t>(port));
    ASSERT_GE(dump.end, 0);

    // Numbered object moves, fewer than the slot buffer holds, so none is overwritten.
    constexpr int kMoves = 50;
    auto move = [](int i) { return std::to_string(i) + "," + std::to_string(100 + i) + "," + std::to_string(200 + i); };
    auto change = [](int i) {
        return "Change object coordinate to [" + std::to_string(100 + i) + ", " + std::to_string(200 + i) + "]";
    };
    for (int i = 0; i < kMoves; ++i) ASSERT_EQ(server.send(id, "2," + move(i), true), 0);
    ASSERT_GE(client.waitLine(change(kMoves - 1), 10s, static_cast<size_t>(dump.end)), 0);
    EXPECT_TRUE(client.process().running());

    // Each thread's lines for the moves, in the order they were logged.
    std::vector<std::string> received, applied;
    const std::vector<LogLine> all = client.process().lines();
    for (size_t i = static_cast<size_t>(dump.end) + 1; i < all.size(); ++i) {
        const std::string& text = all[i].text;
        if (startsWith(text, "Data 2,") || startsWith(text, "Write ")) received.push_back(text);
        if (startsWith(text, "Get data ") || startsWith(text, "Change object ")) applied.push_back(text);
    }
    std::vector<std::string> expectReceived, expectApplied;
    for (int i = 0; i < kMoves; ++i) {
        expectReceived.push_back("Data 2," + move(i));
        expectReceived.push_back("Write " + move(i) + " to slot 2");
        expectApplied.push_back("Get data " + move(i) + " from slot 2");
        expectApplied.push_back(change(i));
    }
    EXPECT_EQ(received, expectReceived);
    EXPECT_EQ(applied, expectApplied);

    // A control message during the win screen waits ten seconds for its slot
    // buffer; its lines, and those just before it, must not wait with it.
    ASSERT_EQ(server.send(id, "3,1,win", true), 0);
    const int won = client.waitLine(teamOf(id) == 1 ? kWonLine : kLostLine, 5s, static_cast<size_t>(dump.end));
    ASSERT_GE(won, 0);
    ASSERT_EQ(server.send(id, "2,0,7,7", true), 0);
    ASSERT_EQ(server.send(id, "3,4,quit", true), 0);
    EXPECT_GE(client.waitLine("Write 4,quit to slot 3", 5s, static_cast<size_t>(won)), 0)
        << "the receive thread's lines stayed behind during the win screen";
    // (Whether that quit is applied depends on whether it is filed before the
    // slot buffers are emptied at the end of the round: not checked here.)
    EXPECT_GE(client.waitForDump(static_cast<size_t>(won), 20s).start, 0) << "no next round";

    client.x().tap(XK_Escape);
    EXPECT_GE(server.waitForMessage(std::to_string(id) + ",quit", 5s), 0);
    EXPECT_EQ(client.waitExit(10s), 0) << client.process().stderrText();
    EXPECT_EQ(client.process().lines().back().text, kExitLines[1]);
}

}  // namespace
}  // namespace e2e
