// Leaving the game: Escape or closing the window sends "<id>,quit", prints the two
// exit lines and ends the client with exit code 0, in a running round or (once the
// round has started) after a press while the client waited for the player count;
// and a client whose server is gone still ends with exit code 0.
#include <X11/keysym.h>

#include <thread>

#include "game_client.h"

namespace e2e {
namespace {

struct QuitCase {
    const char* name;
    bool closeWindow;  // else Escape
};

// GoogleTest names a case by its name in failure messages.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

void quit(GameClient& client, const QuitCase& how) {
    if (how.closeWindow)
        client.x().closeWindow(client.window());
    else
        client.x().tap(XK_Escape);
}

// The end of a run that quit with its server listening: the quit message was the
// client's last message, the session ended, the exit lines close the log, exit code 0.
void expectCleanQuit(GameClient& client, ScriptedServer& server, const Round& round) {
    const std::string quitText = round.me + ",quit";
    const int sent = server.waitForMessage(quitText, 5s);
    ASSERT_GE(sent, 0) << "the quit message did not reach the server:\n" << client.log();
    EXPECT_GE(server.waitFor([&](const ServerEvent& e) { return e.kind == ServerEvent::Leave && e.client == round.id; },
                             5s, static_cast<size_t>(sent)),
              0)
        << "the client did not end its session after the quit message";
    EXPECT_EQ(client.waitExit(10s), 0) << client.process().stderrText();
    const std::vector<ServerEvent> mine = messagesFrom(server, round.id);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.back().text, quitText) << "nothing after the quit message";
    EXPECT_EQ(server.messages(quitText).size(), 1u);
    const std::vector<std::string> lines = client.mainLines(round.dump.end);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kExitLines[0]) << client.log();
    EXPECT_EQ(lines.back(), kExitLines[1]) << client.log();
}

class Quit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(Quit, InARunningRoundSendsTheQuitMessageAndExitsWithZero) {
    ScriptedServer server;
    GameClient client;
    ASSERT_TRUE(client.ready());
    Round round;
    ASSERT_TRUE(startRound(client, server, 2, &round));
    quit(client, GetParam());
    expectCleanQuit(client, server, round);
}

TEST_P(Quit, WhileTheClientWaitsForThePlayerCountItActsInTheFirstRunningFrame) {
    ScriptedServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    GameClient client;
    ASSERT_TRUE(client.ready());
    ASSERT_GE(client.leaveMenu(), 0);
    Round round;
    round.id = server.waitForJoin(5s);
    ASSERT_NE(round.id, 0u) << client.log();
    round.me = std::to_string(round.id);

    // Waiting for "noplayers" the client reads no window events: they stay queued.
    quit(client, GetParam());
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(client.process().running()) << "the client quit before a round started";
    EXPECT_TRUE(server.messages().empty()) << "the client sent " << server.messages().front().text;

    const size_t from = client.process().lineCount();
    server.send(round.id, "3,2,noplayers", true);
    round.dump = client.waitForDump(from);
    ASSERT_GE(round.dump.end, 0) << "the round was not set up before the quit";
    expectCleanQuit(client, server, round);
}

INSTANTIATE_TEST_SUITE_P(By, Quit, ::testing::Values(QuitCase{"Escape", false}, QuitCase{"ClosingTheWindow", true}),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

TEST(ServerGone, TheClientStillEndsWithExitCodeZero) {
    auto server = std::make_unique<ScriptedServer>();
    GameClient client;
    ASSERT_TRUE(client.ready());
    Round round;
    ASSERT_TRUE(startRound(client, *server, 2, &round));

    // Movement messages still go out to the port where nobody listens any more.
    client.x().keyDown(XK_Left);
    ASSERT_GE(server->waitForMessage(round.me + ",left", 3s), 0);
    server.reset();
    std::this_thread::sleep_for(500ms);
    client.x().keyUp(XK_Left);
    EXPECT_TRUE(client.process().running()) << "the client ended when its server went away:\n" << client.log();

    const size_t from = client.process().lineCount();
    client.x().tap(XK_Escape);
    EXPECT_EQ(client.waitExit(10s), 0) << client.process().stderrText();
    // Whether the quit message still went out decides whether the exit lines show;
    // they come both or neither, at the end.
    const std::vector<std::string> tail = client.mainLines(static_cast<int>(from));
    const bool freeing = std::find(tail.begin(), tail.end(), kExitLines[0]) != tail.end();
    const bool exiting = std::find(tail.begin(), tail.end(), kExitLines[1]) != tail.end();
    EXPECT_EQ(freeing, exiting) << client.log();
    if (freeing) {
        ASSERT_GE(tail.size(), 2u);
        EXPECT_EQ(tail[tail.size() - 2], kExitLines[0]);
        EXPECT_EQ(tail.back(), kExitLines[1]);
    }
}

}  // namespace
}  // namespace e2e
