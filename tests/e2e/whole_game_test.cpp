// The whole game on one machine: the real server on 127.0.0.1:1025, one bot, and the
// client under Xvfb. The client's player stands still while the bot races to the
// flag; the client mirrors the round, shows the result for its team and sets up the
// next round when the win screen is over.
#include <X11/keysym.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "game_client.h"

namespace e2e {
namespace {

// Index of the first line of program that contains part, or -1 with a failure.
int waitFor(ChildProcess& program, const std::string& name, const std::string& part, milliseconds timeout,
            size_t from = 0) {
    int found = program.waitForLine([&](const std::string& l) { return contains(l, part); }, timeout, from);
    if (found < 0)
        ADD_FAILURE() << "waited in vain for the " << name << " to log \"" << part << "\" within " << timeout.count()
                      << " ms; its log:\n"
                      << program.stdoutText();
    return found;
}

std::string lineOf(const ChildProcess& program, int index) {
    return program.lines().at(static_cast<size_t>(index)).text;
}

void stop(ChildProcess& program, const std::string& name) {
    program.sendSignal(SIGTERM);
    EXPECT_EQ(program.waitExit(10s), 0) << "the " << name << " did not end cleanly on SIGTERM:\n"
                                        << program.stdoutText();
}

// The server on the game's port. The port may still be held by a test that just
// ended: a server that could not bind it is started again until bindWait has passed.
std::unique_ptr<ChildProcess> startServer(milliseconds bindWait) {
    const auto deadline = Clock::now() + bindWait;
    for (;;) {
        auto server = runProgram("server", {"--port", "1025", "--min-players", "2"});
        const auto listening = [](const std::string& l) { return contains(l, "listening on UDP port 1025"); };
        if (server->waitForLine(listening, 5s) >= 0) return server;
        const bool busy = contains(server->stdoutText(), "cannot listen on UDP port 1025");
        if (!busy || Clock::now() >= deadline) {
            ADD_FAILURE() << "the server did not listen on UDP port 1025"
                          << (busy ? " within " + std::to_string(bindWait.count()) + " ms" : std::string())
                          << "; its log:\n"
                          << server->stdoutText();
            return nullptr;
        }
        server->waitExit(1s);
        std::this_thread::sleep_for(200ms);
    }
}

TEST(WholeGame, TheClientFollowsARoundThatABotWinsOnTheRealServer) {
    auto server = startServer(15s);
    ASSERT_TRUE(server);

    GameClient client;
    ASSERT_TRUE(client.ready());
    ASSERT_GE(client.leaveMenu(), 0);
    const int joined = waitFor(*server, "server", " joined (team ", 5s);
    ASSERT_GE(joined, 0) << "the client did not join the server:\n" << client.log();
    int id = 0, team = -1;
    const std::string joinLine = lineOf(*server, joined);
    ASSERT_EQ(std::sscanf(joinLine.c_str() + joinLine.find("player "), "player %d joined (team %d)", &id, &team), 2)
        << joinLine;

    auto bot = runProgram("bot", {"--count", "1"});
    ASSERT_TRUE(bot->started());
    ASSERT_GE(waitFor(*server, "server", "round 1 starts (enough players): 2 players, announced 3,2,noplayers", 10s),
              0);
    const WorldDump first = client.waitForDump(0);
    ASSERT_GE(first.end, 0);
    EXPECT_EQ(first.playerIds, (std::vector<int>{1, 2}));
    EXPECT_GE(client.waitLine([](const std::string& l) { return startsWith(l, "Change player coordinate to ["); }, 5s,
                              static_cast<size_t>(first.end), "the server's player positions in running frames"),
              0);

    const int won = waitFor(*server, "server", "round 1 won by team ", 120s);
    ASSERT_GE(won, 0);
    const std::string wonLine = lineOf(*server, won);
    const int winner = std::atoi(wonLine.c_str() + wonLine.find("by team ") + 8);
    EXPECT_NE(winner, team) << "the bot won, and the bot plays in the other team: " << wonLine;
    EXPECT_GE(client.waitLine(client_log::applied(std::to_string(winner) + ",win", 3), 5s,
                              static_cast<size_t>(first.end)),
              0);
    const int result = client.waitLine(winner == team ? kWonLine : kLostLine, 5s, static_cast<size_t>(first.end));
    ASSERT_GE(result, 0);

    const WorldDump next = client.waitForDump(static_cast<size_t>(result), 20s);
    ASSERT_GE(next.end, 0);
    EXPECT_EQ(next.playerIds, (std::vector<int>{1, 2}));
    for (const Box& player : next.players) EXPECT_EQ(player, playerBox(next.objects.at(0).x, next.objects.at(0).y));
    const long long pause = msBetween(client.at(result), client.at(next.start));
    EXPECT_GE(pause, 9500);
    EXPECT_LE(pause, 15000);
    EXPECT_GE(waitFor(*server, "server", "round 2 starts (after the win screen): 2 players, no announcement", 15s,
                      static_cast<size_t>(won)),
              0);

    client.x().tap(XK_Escape);
    EXPECT_GE(waitFor(*server, "server", "player " + std::to_string(id) + " left (sent quit)", 5s), 0);
    EXPECT_EQ(client.waitExit(10s), 0);
    const std::vector<std::string> tail = client.mainLines(next.end);
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], kExitLines[0]);
    EXPECT_EQ(tail.back(), kExitLines[1]);

    stop(*bot, "bot");
    stop(*server, "server");
}

}  // namespace
}  // namespace e2e
