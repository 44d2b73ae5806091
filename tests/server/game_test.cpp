// The rounds, joins, leaves and message checks of the game, driven through
// join/leave/message/tick with a recording link in place of the transport.
#include "game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "level_builder.h"

namespace game_server {
namespace {

using server_tests::LevelBuilder;

struct Sent {
    long tick;
    int to;
    std::string text;
    bool reliable;
};

class RecordingLink : public Link {
public:
    bool send(int id, const std::string& text, bool reliable) override {
        sent.push_back({*now, id, text, reliable});
        return !failing;
    }
    const long* now = nullptr;
    bool failing = false;
    std::vector<Sent> sent;
};

class GameTest : public ::testing::Test {
protected:
    GameTest() : builder(100, 360) {
        builder.solid(0, 400, 800, 50);
        crate = builder.crate(600, 360, 40, 40);
        builder.goal(300, 300, 20, 100);
    }

    Game& start(int minPlayers = 1) {
        GameConfig config;
        config.minPlayers = minPlayers;
        config.intermissionTicks = 630;
        game = std::make_unique<Game>(builder.level(), config, link, [this](const std::string& l) {
            logLines.push_back(l);
        });
        tickNow = 0;
        link.now = &tickNow;
        return *game;
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            ++tickNow;
            game->tick();
        }
    }
    void say(int sender, const std::string& text) { game->message(sender, text.data(), static_cast<int>(text.size())); }

    // Control messages sent since index `from`, as "to:text".
    std::vector<std::string> controls(size_t from = 0) const {
        std::vector<std::string> out;
        for (size_t i = from; i < link.sent.size(); ++i) {
            const Sent& s = link.sent[i];
            if (s.text.rfind("3,", 0) == 0) {
                EXPECT_TRUE(s.reliable) << s.text << " must go reliably";
                out.push_back(std::to_string(s.to) + ":" + s.text);
            }
        }
        return out;
    }
    bool logged(const std::string& part) const {
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Runs player `id` right into the goal; returns the ticks it took, or -1.
    int runToGoal(int id, int limit = 200) {
        for (int t = 1; t <= limit; ++t) {
            say(id, std::to_string(id) + ",right");
            tick();
            if (game->phase() == Phase::intermission) return t;
        }
        return -1;
    }

    LevelBuilder builder;
    int crate = 0;
    RecordingLink link;
    std::vector<std::string> logLines;
    std::unique_ptr<Game> game;
    long tickNow = 0;
};

TEST_F(GameTest, ARoundStartsWhenEnoughPlayersJoinedAndAnnouncesTheHighestId) {
    Game& g = start(2);
    g.join(1);
    EXPECT_EQ(g.phase(), Phase::waiting);
    EXPECT_TRUE(controls().empty());
    EXPECT_TRUE(logged("waiting for players: 1 of 2"));
    tick(10);
    EXPECT_TRUE(link.sent.empty()) << "nothing is sent while waiting";

    g.join(3);  // the transport's ids need not be dense
    EXPECT_EQ(g.phase(), Phase::running);
    EXPECT_EQ(g.round(), 1);
    EXPECT_EQ(controls(), (std::vector<std::string>{"1:3,3,noplayers", "3:3,3,noplayers"}));
    EXPECT_TRUE(logged("player 3 joined (team 1)"));
    EXPECT_TRUE(logged("round 1 starts"));
}

TEST_F(GameTest, AJoinDuringARoundAnnouncesTheNewCountAndStartsAfresh) {
    Game& g = start();
    g.join(1);
    for (int t = 0; t < 10; ++t) {
        say(1, "1,right");
        tick();
    }
    ASSERT_EQ(g.rules().playerPosition(1).x, 140);
    size_t mark = link.sent.size();

    g.join(2);
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,noplayers", "2:3,2,noplayers"}));
    EXPECT_EQ(g.round(), 2);
    EXPECT_EQ(g.rules().playerPosition(1), (Point{100, 360})) << "back at the spawn point";

    // Held input from before the restart is gone.
    tick();
    EXPECT_EQ(g.rules().playerPosition(1).x, 100);
}

TEST_F(GameTest, SpoofedAndMalformedMessagesAreDroppedAndLogged) {
    Game& g = start();
    g.join(1);
    g.join(2);
    tick();
    say(2, "1,right");  // player 2 steering player 1
    say(2, "1,quit");   // or throwing player 1 out
    say(2, "2,fly");
    say(2, "hello");
    tick(3);
    EXPECT_EQ(g.rules().playerPosition(1), (Point{100, 360}));
    EXPECT_EQ(g.rules().playerPosition(2), (Point{100, 360}));
    EXPECT_TRUE(g.inSession(1));
    EXPECT_TRUE(logged("dropped a message from player 2: player id 1 is not the sender's: \"1,right\""));
    EXPECT_TRUE(logged("dropped a message from player 2: player id 1 is not the sender's: \"1,quit\""));
    EXPECT_TRUE(logged("dropped a message from player 2: unknown command: \"2,fly\""));
    EXPECT_TRUE(logged("dropped a message from player 2: no comma: \"hello\""));

    const char binary[] = {'2', ',', '\x01', '\n'};
    g.message(2, binary, 4);
    EXPECT_TRUE(logged("\"2,\\x01\\x0a\""));

    say(2, "2,right");
    tick();
    EXPECT_EQ(g.rules().playerPosition(2).x, 104) << "the sender's own message moves it";
}

TEST_F(GameTest, AFloodOfBadMessagesIsLoggedAtARateWithASummary) {
    Game& g = start();
    g.join(1);
    size_t before = logLines.size();
    for (int i = 0; i < 1000; ++i) say(1, "junk");
    EXPECT_EQ(logLines.size() - before, 10u);
    tick(kTicksPerSecond + 1);
    EXPECT_TRUE(logged("990 more dropped messages not logged"));
}

TEST_F(GameTest, AWinIsAnnouncedThenSilenceThenTheNextRoundWithoutAnnouncement) {
    Game& g = start();
    g.join(1);
    g.join(2);
    tick();
    int took = runToGoal(2);
    ASSERT_GT(took, 0);
    EXPECT_EQ(took, 41);  // (300 - 140) / 4 ticks to the goal's edge, then one into it
    size_t winAt = link.sent.size();
    std::vector<std::string> win = controls(winAt - 2);
    EXPECT_EQ(win, (std::vector<std::string>{"1:3,0,win", "2:3,0,win"})) << "player 2 plays for team 0";
    EXPECT_TRUE(logged("round 2 won by team 0 (player 2)")) << "round 1 ended when player 2 joined";

    // The clients show the win screen: nothing at all is sent meanwhile, whatever they send.
    for (int t = 0; t < 629; ++t) {
        say(1, "1,left");
        tick();
    }
    EXPECT_EQ(link.sent.size(), winAt);
    EXPECT_EQ(g.phase(), Phase::intermission);

    tick();
    EXPECT_EQ(g.phase(), Phase::running);
    EXPECT_EQ(g.round(), 3);
    EXPECT_TRUE(controls(winAt).empty()) << "the clients set up the next round by themselves";
    EXPECT_EQ(g.rules().playerPosition(2), (Point{100, 360}));

    // Each client gets every player's position again, its own first.
    tick(3);
    for (int to : {1, 2}) {
        std::vector<std::string> got;
        for (size_t i = winAt; i < link.sent.size(); ++i) {
            if (link.sent[i].to == to && link.sent[i].text.rfind("1,", 0) == 0) got.push_back(link.sent[i].text);
        }
        std::vector<std::string> expected{"1,1,100,360", "1,2,100,360"};
        if (to == 2) std::swap(expected[0], expected[1]);
        EXPECT_EQ(got, expected) << "client " << to;
    }
}

TEST_F(GameTest, TeamOneWinsWithAnOddId) {
    Game& g = start();
    g.join(1);
    ASSERT_GT(runToGoal(1), 0);
    EXPECT_EQ(controls().back(), "1:3,1,win");
}

TEST_F(GameTest, ANewRoundAfterAWinPutsTheCratesBack) {
    // A level whose only way to the goal pushes the crate.
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    int c = b.crate(200, 360, 40, 40);
    b.goal(330, 300, 20, 100);
    builder = b;
    Game& g = start();
    g.join(1);
    ASSERT_GT(runToGoal(1), 0);
    EXPECT_NE(g.rules().objectPosition(c), (Point{200, 360}));
    tick(630);
    EXPECT_EQ(g.phase(), Phase::running);
    EXPECT_EQ(g.rules().objectPosition(c), (Point{200, 360}));
}

TEST_F(GameTest, AJoinDuringTheWinScreenIsAnnouncedWhenItEnds) {
    Game& g = start();
    g.join(1);
    ASSERT_GT(runToGoal(1), 0);
    size_t mark = link.sent.size();
    g.join(2);
    tick(629);
    EXPECT_EQ(link.sent.size(), mark) << "not even the announcement during the win screen";
    tick();
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,noplayers", "2:3,2,noplayers"}));
    EXPECT_EQ(g.phase(), Phase::running);
}

TEST_F(GameTest, LeavesAreAnnouncedToTheOthers) {
    Game& g = start();
    g.join(1);
    g.join(2);
    g.join(3);
    size_t mark = link.sent.size();
    say(2, "2,quit");
    EXPECT_FALSE(g.inSession(2));
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,quit", "3:3,2,quit"}));
    EXPECT_TRUE(logged("player 2 left (sent quit)"));

    mark = link.sent.size();
    g.leave(2, LeaveReason::left);  // the session's end after its quit: already gone
    g.leave(3, LeaveReason::timeout);
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,3,quit"}));
    EXPECT_TRUE(logged("player 3 left (timed out)"));

    say(2, "2,right");
    EXPECT_TRUE(logged("the sender is not in the game"));
    EXPECT_EQ(g.phase(), Phase::running);
}

TEST_F(GameTest, ALeaveDuringTheWinScreenIsAnnouncedAfterIt) {
    Game& g = start();
    g.join(1);
    g.join(2);
    ASSERT_GT(runToGoal(1), 0);
    size_t mark = link.sent.size();
    g.leave(2, LeaveReason::left);
    tick(629);
    EXPECT_EQ(link.sent.size(), mark);
    tick();
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,quit"}));
}

TEST_F(GameTest, WithTooFewPlayersTheRoundWaitsUntilAJoinStartsItAfresh) {
    Game& g = start(2);
    g.join(1);
    g.join(2);
    for (int t = 0; t < 5; ++t) {
        say(1, "1,right");
        tick();
    }
    g.leave(2, LeaveReason::timeout);
    EXPECT_EQ(g.phase(), Phase::waiting);
    EXPECT_TRUE(logged("round 1 waits for players: 1 of 2"));
    size_t mark = link.sent.size();
    Point frozen = g.rules().playerPosition(1);
    for (int t = 0; t < 30; ++t) {
        say(1, "1,right");
        tick();
    }
    EXPECT_EQ(g.rules().playerPosition(1), frozen);
    EXPECT_EQ(link.sent.size(), mark);

    g.join(4);
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,4,noplayers", "4:3,4,noplayers"}));
    EXPECT_EQ(g.rules().playerPosition(1), (Point{100, 360}));
    EXPECT_EQ(g.round(), 2);
}

TEST_F(GameTest, EachClientGetsAtMostOnePlayerAndOneObjectMessagePerTick) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    for (int i = 0; i < 5; ++i) b.crate(150 + 45 * i, 300 - 50 * i, 40, 40);  // crates falling at once
    builder = b;
    Game& g = start();
    for (int id = 1; id <= 6; ++id) g.join(id);
    for (int t = 0; t < 120; ++t) {
        for (int id = 1; id <= 6; ++id) {
            say(id, std::to_string(id) + (id % 2 ? ",right" : ",left"));
            if (t % 20 == 0) say(id, std::to_string(id) + ",up");
        }
        tick();
    }
    std::map<std::pair<long, int>, std::pair<int, int>> perTick;  // (tick, client) -> (players, objects)
    for (const Sent& s : link.sent) {
        if (s.text[0] == '3') continue;
        EXPECT_FALSE(s.reliable) << s.text;
        auto& counts = perTick[{s.tick, s.to}];
        (s.text[0] == '1' ? counts.first : counts.second)++;
    }
    int withPlayer = 0;
    int withObject = 0;
    for (auto& [key, counts] : perTick) {
        EXPECT_LE(counts.first, 1) << "tick " << key.first << " client " << key.second;
        EXPECT_LE(counts.second, 1) << "tick " << key.first << " client " << key.second;
        withPlayer += counts.first;
        withObject += counts.second;
    }
    // The pacing does send: six clients, 120 ticks, movers and falling crates.
    EXPECT_GT(withPlayer, 300);
    EXPECT_GT(withObject, 30);
}

TEST_F(GameTest, FailedSendsAreLogged) {
    Game& g = start();
    link.failing = true;
    g.join(1);
    EXPECT_TRUE(logged("could not send reliable \"3,1,noplayers\" to player 1"));
}

}  // namespace
}  // namespace game_server
