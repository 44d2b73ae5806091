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

// One call of send(). The tick lets a test count what a client got within a single tick.
struct Sent {
    long tick;
    int to;
    std::string text;
    bool reliable;
};

class RecordingLink : public Link {
public:
    // A message is recorded even when the link is set to fail, so the list shows what was
    // attempted. now is dereferenced here, so it must be set before the first send; start() does
    // that before it returns.
    bool send(int id, const std::string& text, bool reliable) override {
        sent.push_back({*now, id, text, reliable});
        return !failing;
    }
    // The transport's view: ids it has ended (a time-out not yet reported) are not connected.
    bool connected(int id) const override { return std::find(freed.begin(), freed.end(), id) == freed.end(); }
    void disconnect(int id) override { disconnected.push_back(id); }
    // The transport knows a peer only while its session lasts: a test erases it at the leave.
    std::string peerAddress(int id) const override {
        auto it = peers.find(id);
        return it == peers.end() ? std::string() : it->second;
    }
    const long* now = nullptr;
    bool failing = false;
    std::vector<Sent> sent;
    std::vector<int> freed;
    std::vector<int> disconnected;
    std::map<int, std::string> peers;
};

class GameTest : public ::testing::Test {
protected:
    // Players start at (100, 360). They are 40 wide and 40 high, so they stand on the floor, whose
    // top is at y = 400. The goal begins at x = 300, and the crate at x = 600 lies beyond it, out
    // of a runner's way.
    GameTest() : builder(100, 360) {
        builder.solid(0, 400, 800, 50);
        crate = builder.crate(600, 360, 40, 40);
        builder.goal(300, 300, 20, 100);
    }

    // Makes a new Game and destroys the one before it, so references from an earlier call dangle.
    // The minimum and the win screen's length override what config holds. The link's records and
    // the log lines are kept: a test that starts several games clears them itself where it
    // matters.
    Game& start(int minPlayers = 1, GameConfig config = {}) {
        config.minPlayers = minPlayers;
        config.intermissionTicks = 630;
        // The level is taken from the builder at this point, so a test that wants another level
        // must replace builder before it calls start().
        game = std::make_unique<Game>(builder.level(), config, link,
                                      [this](const std::string& l) { logLines.push_back(l); });
        tickNow = 0;
        link.now = &tickNow;
        return *game;
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // Counted up before the game runs, so messages from the first tick carry 1 and those
            // sent by a join before it carry 0.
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
    // Looks for part of a line anywhere in the log since it was last cleared, so a match may be
    // older than the step just taken.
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
    // Declared before game, as is logLines, because members are destroyed in reverse order: the
    // Game writes to both and has to go first.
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
    // The number in the middle is the highest id and not the count: two players are in, with ids 1
    // and 3, and it reads 3.
    EXPECT_EQ(controls(), (std::vector<std::string>{"1:3,3,noplayers", "3:3,3,noplayers"}));
    EXPECT_TRUE(logged("player 3 joined (team 1)"));
    EXPECT_TRUE(logged("round 1 starts"));
}

TEST_F(GameTest, AJoinDuringAYoungRoundAnnouncesTheNewCountAndStartsAfresh) {
    Game& g = start();
    g.join(1);
    for (int t = 0; t < 10; ++t) {
        say(1, "1,right");
        tick();
    }
    // Ten ticks at 4 units each take the player from 100 to 140, so the later return to 100 proves
    // a restart.
    ASSERT_EQ(g.rules().playerPosition(1).x, 140);
    size_t mark = link.sent.size();

    g.join(2);
    EXPECT_TRUE(g.waitsForNextRound(2));
    // Ten ticks have already run, so these reach the 59th of the round. The tick after them is the
    // 60th, one full second.
    tick(49);  // a second after the round started, at the earliest
    EXPECT_TRUE(controls(mark).empty());
    tick();
    // Both clients get the announcement, the one already playing too, since the restart moves
    // everybody back to the start.
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,noplayers", "2:3,2,noplayers"}));
    EXPECT_EQ(g.round(), 2);
    EXPECT_FALSE(g.waitsForNextRound(2));
    EXPECT_EQ(g.rules().playerPosition(1), (Point{100, 360})) << "back at the spawn point";

    // Held input from before the restart is gone.
    tick();
    EXPECT_EQ(g.rules().playerPosition(1).x, 100);
}

TEST_F(GameTest, SpoofedAndMalformedMessagesAreDroppedAndLogged) {
    Game& g = start(2);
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

    // These four bytes have no terminating zero, so the length given to message() is what ends
    // them. The control bytes must come out escaped, which keeps the line feed from splitting the
    // log line.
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
    // No tick runs in this loop, so all 1000 messages fall into one window: ten are logged and 990
    // counted. The count is written once the second is over.
    for (int i = 0; i < 1000; ++i) say(1, "junk");
    EXPECT_EQ(logLines.size() - before, 10u);
    tick(kTicksPerSecond + 1);
    EXPECT_TRUE(logged("990 more dropped messages not logged"));
}

TEST_F(GameTest, AWinIsAnnouncedThenSilenceThenTheNextRoundWithoutAnnouncement) {
    Game& g = start(2);
    g.join(1);
    g.join(2);
    tick();
    int took = runToGoal(2);
    ASSERT_GT(took, 0);
    EXPECT_EQ(took, 41);  // (300 - 140) / 4 ticks to the goal's edge, then one into it
    // The win goes to the two clients last in its tick, so the two entries before this mark are
    // the announcements. From here on a constant size means silence.
    size_t winAt = link.sent.size();
    std::vector<std::string> win = controls(winAt - 2);
    EXPECT_EQ(win, (std::vector<std::string>{"1:3,0,win", "2:3,0,win"})) << "player 2 plays for team 0";
    EXPECT_TRUE(logged("round 1 won by team 0 (player 2)"));

    // The clients show the win screen: nothing at all is sent meanwhile, whatever they send.
    for (int t = 0; t < 629; ++t) {
        say(1, "1,left");
        tick();
    }
    EXPECT_EQ(link.sent.size(), winAt);
    EXPECT_EQ(g.phase(), Phase::intermission);

    tick();
    EXPECT_EQ(g.phase(), Phase::running);
    EXPECT_EQ(g.round(), 2);
    EXPECT_TRUE(controls(winAt).empty()) << "the clients set up the next round by themselves";
    EXPECT_EQ(g.rules().playerPosition(2), (Point{100, 360}));

    // Each client gets every player's position again, its own first.
    tick(3);
    for (int to : {1, 2}) {
        std::vector<std::string> got;
        // Nothing was sent between the mark and the restart, so these are the new round's
        // positions alone. Exactly two for each client also shows that a position is not repeated
        // while nobody moves.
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
    // The crate stands between the start at x = 100 and the goal at x = 330, so a run to the goal
    // has to shift it, and the check after the win has something to find.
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
    // One tick short of the win screen's end, as in the tests above. The newcomer's own client
    // must not hear anything yet either.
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
    // The quit takes effect inside message(), without a tick. The two checks below rely on that.
    say(2, "2,quit");
    EXPECT_FALSE(g.inSession(2));
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,quit", "3:3,2,quit"}));
    EXPECT_TRUE(logged("player 2 left (sent quit)"));

    mark = link.sent.size();
    // This second end of player 2 must add no announcement. The check two lines down would
    // otherwise show a second 3,2,quit beside player 3's.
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
    // The leave is held back while the win screen is up and goes out on tick 630. Player 1 is the
    // one client left to hear it, and one player is enough for the next round here.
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
    // The minimum is 2, so this leave stops the round at once. Player 1's keys then move nobody
    // and nothing is sent, not even the positions.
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

    // This join brings the count back to 2 and starts the round within the call, without the
    // one-second delay a join to a young running round gets. Id 4 is new, so everybody is set back
    // and the round number goes up.
    g.join(4);
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,4,noplayers", "4:3,4,noplayers"}));
    EXPECT_EQ(g.rules().playerPosition(1), (Point{100, 360}));
    EXPECT_EQ(g.round(), 2);
}

TEST_F(GameTest, EachClientGetsAtMostOnePlayerAndOneObjectMessagePerTick) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    // The crates are 40 wide and 45 apart, so they fall side by side without touching. The first
    // starts at (150, 300) and the last at (330, 100), which makes them land at different times.
    // No goal is placed, so no win screen cuts the 120 ticks short.
    for (int i = 0; i < 5; ++i) b.crate(150 + 45 * i, 300 - 50 * i, 40, 40);  // crates falling at once
    builder = b;
    Game& g = start();
    for (int id = 1; id <= 6; ++id) g.join(id);
    for (int t = 0; t < 120; ++t) {
        for (int id = 1; id <= 6; ++id) {
            // Odd ids run right and even ids left, with a jump every 20 ticks, so many players
            // change position in the same tick and compete for the one message a client may get.
            say(id, std::to_string(id) + (id % 2 ? ",right" : ",left"));
            if (t % 20 == 0) say(id, std::to_string(id) + ",up");
        }
        tick();
    }
    std::map<std::pair<long, int>, std::pair<int, int>> perTick;  // (tick, client) -> (players, objects)
    for (const Sent& s : link.sent) {
        // Control messages do not count against the pacing and may share a tick with a position.
        // What remains is a player message when it begins with 1, and an object message otherwise.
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
    // Set before the join, because with a minimum of one the join itself starts the round and
    // sends the announcement that has to fail.
    link.failing = true;
    g.join(1);
    EXPECT_TRUE(logged("could not send reliable \"3,1,noplayers\" to player 1"));
}

// ---------------------------------------------------------------------------
// Joins that do not spoil the round: young rounds only, one restart a burst, re-joins wait.

// Control messages sent to one client since index from.
std::vector<std::string> controlsTo(const RecordingLink& link, int to, size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < link.sent.size(); ++i) {
        if (link.sent[i].to == to && link.sent[i].text.rfind("3,", 0) == 0) out.push_back(link.sent[i].text);
    }
    return out;
}

TEST_F(GameTest, AJoinIntoARoundUnderWayWaitsForTheNextRoundAndOnlyItsClientIsSetUp) {
    Game& g = start();
    g.join(1);
    tick(3 * kTicksPerSecond);  // the round is no longer young
    for (int t = 0; t < 10; ++t) {
        say(1, "1,right");
        tick();
    }
    // Player 1 must stand still before its position is noted, or the comparison after the join
    // would see the rest of the old key press.
    tick(2);  // the held key runs out
    const Point moved = g.rules().playerPosition(1);
    ASSERT_GT(moved.x, 100);
    size_t mark = link.sent.size();

    g.join(2);
    EXPECT_EQ(g.round(), 1);
    EXPECT_TRUE(g.waitsForNextRound(2));
    EXPECT_FALSE(g.rules().inPlay(2));
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"2:3,2,noplayers"})) << "its client alone is set up";
    EXPECT_TRUE(logged("player 2 joined (team 0): 2 players in session; plays from the next round"));
    tick(3);
    EXPECT_EQ(g.rules().playerPosition(1), moved) << "the round goes on (the latch ran out)";
    std::vector<std::string> toNewcomer;
    // Three ticks bring one position alone: player 1's. Player 2 is not in play yet, so even its
    // own client is told nothing of it, and player 1 does not move again.
    for (size_t i = mark; i < link.sent.size(); ++i) {
        if (link.sent[i].to == 2 && link.sent[i].text.rfind("1,", 0) == 0) toNewcomer.push_back(link.sent[i].text);
    }
    EXPECT_EQ(toNewcomer, (std::vector<std::string>{"1,1," + std::to_string(moved.x) + ",360"}))
        << "the newcomer watches the players in play";
    say(2, "2,right");
    tick();
    EXPECT_FALSE(g.rules().inPlay(2)) << "its keys move nobody this round";

    // The next round takes it in, announced to all when the win screen ends.
    ASSERT_GT(runToGoal(1), 0);
    EXPECT_EQ(controlsTo(link, 2).back(), "3,1,win") << "the watcher sees the win screen too";
    mark = link.sent.size();
    tick(630);
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,noplayers"}))
        << "player 1's client was set up for one player; the watcher's was for two already";
    EXPECT_TRUE(g.rules().inPlay(2));
    EXPECT_FALSE(g.waitsForNextRound(2));
}

TEST_F(GameTest, ABurstOfJoinsInAYoungRoundMakesOneRestart) {
    Game& g = start();
    g.join(1);
    size_t mark = link.sent.size();
    // The five joins are 8 ticks apart and take 40 ticks together, so they all come before the
    // first second is over. The restart at tick 60 takes them in at once, and round 2 is not
    // restarted for any of them.
    for (int id = 2; id <= 6; ++id) {
        g.join(id);
        tick(8);
    }
    tick(kTicksPerSecond);
    EXPECT_EQ(g.round(), 2) << "round 1 and one restart";
    for (int id = 1; id <= 6; ++id) {
        // The mark lies after round 1's own announcement. The single text left for each client
        // names 6, the highest id of the whole burst, and not one number per join.
        EXPECT_EQ(controlsTo(link, id, mark), (std::vector<std::string>{"3,6,noplayers"})) << "client " << id;
        EXPECT_TRUE(g.rules().inPlay(id));
    }
    EXPECT_TRUE(logged("round 2 starts (player 2 joined, player 3 joined, player 4 joined, player 5 joined, player 6 "
                       "joined): 6 players, announced 3,6,noplayers"));
}

TEST_F(GameTest, AReJoinOfAnIdThatJustLeftDoesNotRestartEvenAYoungRound) {
    Game& g = start();
    g.join(1);
    g.join(2);
    // Player 2's join restarts round 1 at its 60th tick, so round 2 is one tick old when the test
    // goes on. It is young, and a new player's join would restart it.
    tick(kTicksPerSecond + 1);
    ASSERT_EQ(g.round(), 2);
    ASSERT_TRUE(g.rules().inPlay(2));
    size_t mark = link.sent.size();
    g.leave(2, LeaveReason::left);  // the transport ends the old session of a peer connecting anew ...
    g.join(2);                      // ... and admits it again
    // Two seconds are enough for a postponed restart to show, so the unchanged round number means
    // that none was planned.
    tick(2 * kTicksPerSecond);
    EXPECT_EQ(g.round(), 2);
    EXPECT_TRUE(g.waitsForNextRound(2));
    EXPECT_EQ(controlsTo(link, 1, mark), (std::vector<std::string>{"3,2,quit"}));
    EXPECT_EQ(controlsTo(link, 2, mark), (std::vector<std::string>{"3,2,noplayers"}));
    EXPECT_TRUE(logged("player 2 joined (team 0): 2 players in session; plays from the next round (a re-join)"));
}

TEST_F(GameTest, AReJoinThatBringsBackTheMinimumLetsTheStoppedRoundGoOn) {
    Game& g = start(2);
    g.join(1);
    g.join(2);
    tick(4 * kTicksPerSecond);
    for (int t = 0; t < 10; ++t) {
        say(1, "1,right");
        tick();
    }
    tick(2);
    const Point moved = g.rules().playerPosition(1);
    size_t mark = link.sent.size();
    g.leave(2, LeaveReason::left);
    ASSERT_EQ(g.phase(), Phase::waiting);
    // Within a few seconds of its leave, the same id counts as a re-join. It lifts the stop
    // without a fresh round: the round number and player 1's place stay, and player 2 watches
    // until the next round.
    g.join(2);
    EXPECT_EQ(g.phase(), Phase::running);
    EXPECT_EQ(g.round(), 1);
    EXPECT_EQ(g.rules().playerPosition(1), moved) << "where it stood";
    EXPECT_TRUE(g.waitsForNextRound(2));
    EXPECT_EQ(controlsTo(link, 1, mark), (std::vector<std::string>{"3,2,quit"}));
    EXPECT_EQ(controlsTo(link, 2, mark), (std::vector<std::string>{"3,2,noplayers"}));
    // Standing still would also fit a round that is still stopped, so one key press has to move
    // player 1.
    say(1, "1,right");
    tick();
    EXPECT_GT(g.rules().playerPosition(1).x, moved.x) << "the round is stepped again";

    // A newcomer after a longer absence starts a fresh round, as before.
    g.leave(2, LeaveReason::left);
    // A re-join after 5 seconds still counts as the same player in a test further down. After 11
    // it does not, so the join below starts round 2 and sets both clients up.
    tick(11 * kTicksPerSecond);
    mark = link.sent.size();
    g.join(2);
    EXPECT_EQ(g.round(), 2);
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"1:3,2,noplayers", "2:3,2,noplayers"}));
}

TEST_F(GameTest, ChurnLeavesThePlayersRoundAloneAndItsReliableQueueShort) {
    // Without churn, then with a re-join every 3 s, then at every tick: the same run.
    struct Case {
        const char* what;
        int every;  // 0: no churn
    };
    // Filled by the first case, which runs without churn, and compared with in the other two. That
    // case must therefore stay first in the list.
    int alone = -1;
    for (const Case& c :
         {Case{"no churn", 0}, Case{"a re-join every 3 s", 3 * kTicksPerSecond}, Case{"a re-join at every tick", 1}}) {
        SCOPED_TRACE(c.what);
        // start() keeps the records of the game before, so both lists are emptied here, or the
        // limits below would count the previous case's messages and lines.
        link.sent.clear();
        logLines.clear();
        LevelBuilder far(100, 360);
        far.solid(0, 400, 800, 50);
        far.goal(700, 300, 20, 100);  // 150 ticks of running
        builder = far;
        Game& g = start();
        g.join(1);
        if (c.every) g.join(2);
        tick(3 * kTicksPerSecond + 1);  // past the young window
        // Read after these ticks, because in the cases with churn player 2's first join has
        // restarted the round by now. Just the restarts caused by the churn would count.
        const int roundsBefore = g.round();
        const size_t mark = link.sent.size();
        int took = -1;
        for (int t = 1; t <= 600 && took < 0; ++t) {
            if (c.every && t % c.every == 0) {
                // The order a transport gives when a peer connects anew: the old session ends
                // first, then the same id is admitted. With every = 1 this happens before each
                // tick of the run.
                g.leave(2, LeaveReason::left);
                g.join(2);
            }
            say(1, "1,right");
            tick();
            if (g.phase() == Phase::intermission) took = t;
        }
        ASSERT_GT(took, 0) << "player 1 did not reach the goal";
        if (!c.every) {
            alone = took;
            continue;
        }
        EXPECT_EQ(took, alone) << "the churn cost player 1 time";
        EXPECT_EQ(g.round(), roundsBefore) << "no restart";
        // Reliable texts to player 1: at most one quit a second, and the win.
        const std::vector<std::string> toPlayer = controlsTo(link, 1, mark);
        // A run of 150 ticks, for example, gives 150 / 60 = 2 and a limit of 4: a quit in each of
        // the three seconds begun, and the win.
        EXPECT_LE(static_cast<int>(toPlayer.size()), took / kTicksPerSecond + 2);
        EXPECT_EQ(toPlayer.back(), "3,1,win");
        // 30 join, leave and round lines a second and a line that counts the rest.
        EXPECT_LE(logLines.size(), static_cast<size_t>((took / kTicksPerSecond + 2) * 31))
            << "join and leave lines are rate-limited";
    }
    // The log is cleared at the start of each case, so this looks at the last one, with a re-join
    // at every tick.
    EXPECT_TRUE(logged("more join, leave and round lines not logged"));
}

TEST_F(GameTest, NothingIsSentToAnIdWhoseSessionTheTransportHasEnded) {
    Game& g = start(3);
    g.join(1);
    g.join(2);
    g.join(3);
    tick();
    // Sessions 1 and 2 timed out together: the transport freed both, and reports one after the other.
    link.freed = {1, 2};
    size_t mark = link.sent.size();
    g.leave(1, LeaveReason::timeout);
    g.leave(2, LeaveReason::timeout);
    tick(2 * kTicksPerSecond);
    for (size_t i = mark; i < link.sent.size(); ++i) {
        EXPECT_NE(link.sent[i].to, 1) << link.sent[i].text;
        EXPECT_NE(link.sent[i].to, 2) << link.sent[i].text;
    }
    EXPECT_EQ(controlsTo(link, 3, mark), (std::vector<std::string>{"3,1,quit", "3,2,quit"}));
    EXPECT_FALSE(logged("could not send"));
}

TEST_F(GameTest, APlayerSilentForTheIdleLimitIsLetGoAndTheOthersAreTold) {
    GameConfig config;
    config.idleKickTicks = 2 * kTicksPerSecond;
    Game& g = start(1, config);
    g.join(1);
    g.join(2);
    // 119 ticks, one short of the limit of 120. Player 2 speaks at 0, 30, 60 and 90, so its
    // silence never gets near the limit, while player 1 has said nothing since it joined.
    for (int t = 0; t < 2 * kTicksPerSecond - 1; ++t) {
        if (t % 30 == 0) say(2, "2,left");
        tick();
    }
    EXPECT_TRUE(link.disconnected.empty());
    size_t mark = link.sent.size();
    tick();
    EXPECT_EQ(link.disconnected, (std::vector<int>{1}));
    EXPECT_FALSE(g.inSession(1));
    EXPECT_TRUE(g.inSession(2)) << "its messages keep it in";
    // The player let go is told nothing: the quit goes to player 2 alone.
    EXPECT_EQ(controls(mark), (std::vector<std::string>{"2:3,1,quit"}));
    EXPECT_TRUE(logged("player 1 left (let go: no game message for 2 s): 1 player in session"));

    // 0 lets nobody go.
    config.idleKickTicks = 0;
    link.disconnected.clear();
    // start() replaces the game, so g must not be used from here on.
    Game& quiet = start(1, config);
    quiet.join(1);
    tick(10 * kTicksPerSecond);
    EXPECT_TRUE(quiet.inSession(1));
    EXPECT_TRUE(link.disconnected.empty());
}

// ---------------------------------------------------------------------------
// The operator's log: who joined from where, refused joins, the tally at the stop.

TEST_F(GameTest, JoinAndLeaveLinesNameThePeerAsItWasAtTheJoin) {
    GameConfig config;
    config.idleKickTicks = 2 * kTicksPerSecond;
    Game& g = start(1, config);
    // Player 2 has no entry, so peerAddress() returns an empty string for it. Its join and leave
    // lines then have no "from" part.
    link.peers = {{1, "127.0.0.1:4242"}, {3, "10.1.2.3:65535"}};
    g.join(1);
    g.join(3);
    g.join(2);  // a link that cannot tell
    EXPECT_TRUE(logged("player 1 joined (team 1) from 127.0.0.1:4242: 1 player in session"));
    EXPECT_TRUE(logged("player 3 joined (team 1) from 10.1.2.3:65535: 2 players in session; the young round"));
    EXPECT_TRUE(logged("player 2 joined (team 0): 3 players in session"));

    link.peers.clear();  // the transport forgets a session before the game hears of its end
    g.leave(3, LeaveReason::timeout);
    say(2, "2,quit");
    EXPECT_TRUE(logged("player 3 left (timed out) from 10.1.2.3:65535: 2 players in session"));
    EXPECT_TRUE(logged("player 2 left (sent quit): 1 player in session"));

    link.peers[1] = "127.0.0.1:4243";  // the same id, in session, from a new port
    // Joining again while in session does not raise the count, which stays at 1, but the
    // remembered address is replaced. The line at the kick below shows the new port although the
    // link has forgotten the peer by then.
    g.join(1);
    EXPECT_TRUE(logged("player 1 joined again (team 1) from 127.0.0.1:4243: 1 player in session"));
    link.peers.clear();
    tick(2 * kTicksPerSecond);
    EXPECT_TRUE(logged("player 1 left (let go: no game message for 2 s) from 127.0.0.1:4243: 0 players in session"));
}

TEST_F(GameTest, RefusedJoinsAreLoggedWithTheirPeerAtARateWithASummary) {
    Game& g = start();
    // An event is a reason with the peer behind it. A reason can contain spaces, as in
    // "per-address limit", so the peer is what follows the last one; "full" by itself has no peer
    // and is logged as it is.
    struct Case {
        std::string event;
        std::string line;
    };
    for (const Case& c :
         {Case{"full 127.0.0.2:4242", "refused a join from 127.0.0.2:4242: full"},
          Case{"per-address limit 10.0.0.7:1026", "refused a join from 10.0.0.7:1026: per-address limit"},
          Case{"id taken 192.168.1.20:3000", "refused a join from 192.168.1.20:3000: id taken"},
          Case{"full", "refused a join: full"}, Case{"", "refused a join: "}}) {
        logLines.clear();
        g.refused(c.event);
        EXPECT_EQ(logLines, (std::vector<std::string>{c.line})) << c.event;
    }
    tick(kTicksPerSecond);  // a window of its own for the flood
    logLines.clear();
    for (int i = 0; i < 100; ++i) g.refused("full 127.0.0." + std::to_string(i) + ":4242");
    EXPECT_EQ(logLines.size(), 10u);
    EXPECT_EQ(logLines.back(), "refused a join from 127.0.0.9:4242: full");
    tick(kTicksPerSecond - 1);
    EXPECT_FALSE(logged("not logged")) << "the window is still open";
    tick();
    EXPECT_EQ(logLines.back(), "90 more refused joins not logged");
    // The summary counts the refusals that were not logged too: the 5 of the cases above and these
    // 100 make 105.
    EXPECT_EQ(g.summary().back(), "summary: 0 players seen; 105 joins refused");
}

TEST_F(GameTest, TheSummaryCountsRoundsWinsPerTeamAndPlayersSeen) {
    // A round counts when it starts, so the one under way is included: three wins give 4 rounds.
    // Winners 2, 1 and 2 give team 0 two wins and team 1 one, by even and odd ids. A single player
    // starts no round here, since two are needed.
    struct Case {
        const char* what;
        std::vector<int> joins;    // in order
        std::vector<int> winners;  // the player that wins each round, one round after the other
        std::string rounds;
        std::string players;
    };
    for (const Case& c : {
             Case{"nobody came",
                  {},
                  {},
                  "summary: 0 rounds played; won by team 0: 0, by team 1: 0",
                  "summary: 0 players seen; 0 joins refused"},
             Case{"waiting for a second player",
                  {1},
                  {},
                  "summary: 0 rounds played; won by team 0: 0, by team 1: 0",
                  "summary: 1 player seen; 0 joins refused"},
             Case{"a round under way",
                  {1, 2},
                  {},
                  "summary: 1 round played; won by team 0: 0, by team 1: 0",
                  "summary: 2 players seen; 0 joins refused"},
             Case{"one win",
                  {1, 2},
                  {1},
                  "summary: 2 rounds played; won by team 0: 0, by team 1: 1",
                  "summary: 2 players seen; 0 joins refused"},
             Case{"both teams",
                  {1, 2},
                  {2, 1, 2},
                  "summary: 4 rounds played; won by team 0: 2, by team 1: 1",
                  "summary: 2 players seen; 0 joins refused"},
         }) {
        SCOPED_TRACE(c.what);
        logLines.clear();
        Game& g = start(2);
        for (int id : c.joins) g.join(id);
        for (int winner : c.winners) {
            // Within a loop in the test body, so a failed run ends the whole test and the later
            // cases are not tried.
            ASSERT_GT(runToGoal(winner), 0);
            tick(630);  // the win screen; the next round starts
        }
        std::vector<std::string> lines = g.summary();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.rounds);
        EXPECT_EQ(lines[2], c.players);
    }
}

TEST_F(GameTest, PlayersSeenCountsAReJoinFromTheSamePeerOnce) {
    struct Case {
        const char* what;
        std::string firstPeer;
        std::string secondPeer;
        int absentTicks;  // between the leave and the second join; -1: no leave (the id joins again)
        int seen;
    };
    // Whether a join is a new player depends on the id, the address and the time away. The same id
    // from the same peer counts once after 5 seconds or less and again after 11, while another
    // address on the id counts as somebody new without any delay.
    for (const Case& c : {Case{"a peer connecting anew", "127.0.0.1:4242", "127.0.0.1:4242", 0, 1},
                          Case{"the same id again in session", "127.0.0.1:4242", "127.0.0.1:4242", -1, 1},
                          Case{"unknown peers, a re-join", "", "", 5 * kTicksPerSecond, 1},
                          Case{"another peer on the freed id", "127.0.0.1:4242", "10.0.0.2:4242", 0, 2},
                          Case{"the same id and peer after a long absence", "127.0.0.1:4242", "127.0.0.1:4242",
                               11 * kTicksPerSecond, 2}}) {
        SCOPED_TRACE(c.what);
        Game& g = start();
        link.peers = {{1, c.firstPeer}};
        g.join(1);
        if (c.absentTicks >= 0) {
            g.leave(1, LeaveReason::left);
            tick(c.absentTicks);
        }
        // Set before the join, because the game asks for the address at that moment.
        link.peers = {{1, c.secondPeer}};
        g.join(1);
        EXPECT_EQ(g.summary().back(), "summary: " + std::to_string(c.seen) + " player" + (c.seen == 1 ? "" : "s") +
                                          " seen; 0 joins refused");
    }
}

TEST_F(GameTest, TheSummaryGivesTheUptimeInTicksAndComesAfterWhatTheLimitsHeldBack) {
    struct Case {
        long ticks;
        std::string line;
    };
    // Ticks are divided by 60 and the rest is dropped, so 59 ticks are still 0 s. Minutes and
    // seconds have two digits behind a larger unit: 3662 s is 1 h 01 min 02 s. Hours are not
    // turned into days, as 26 h shows.
    for (const Case& c : {Case{0, "summary: up 0 s"}, Case{59, "summary: up 0 s"}, Case{60 * 59, "summary: up 59 s"},
                          Case{60 * 60, "summary: up 1 min 00 s"}, Case{60 * (3599), "summary: up 59 min 59 s"},
                          Case{60 * (3600 + 62), "summary: up 1 h 01 min 02 s"},
                          Case{60L * (26 * 3600 + 5), "summary: up 26 h 00 min 05 s"}}) {
        Game& g = start();
        for (long t = 0; t < c.ticks; ++t) g.tick();
        EXPECT_EQ(g.summary().front(), c.line) << c.ticks << " ticks";
    }

    Game& g = start();
    g.join(1);
    logLines.clear();
    // The two limits count separately. Of 12 refusals ten are logged and 2 held back, and of 11
    // bad messages ten are logged and 1 held back. No tick runs, so the counts are still pending
    // when the summary is asked for.
    for (int i = 0; i < 12; ++i) g.refused("full 127.0.0.2:4242");
    for (int i = 0; i < 11; ++i) say(1, "junk");
    g.logSummary();  // within the second that held them back
    // The last five lines are the two pending counts and the three summary lines. The twenty lines
    // logged before them make sure that going back five stays within the list.
    const std::vector<std::string> last(logLines.end() - 5, logLines.end());
    EXPECT_EQ(last,
              (std::vector<std::string>{"1 more dropped message not logged", "2 more refused joins not logged",
                                        "summary: up 0 s", "summary: 1 round played; won by team 0: 0, by team 1: 0",
                                        "summary: 1 player seen; 12 joins refused"}));
}

}  // namespace
}  // namespace game_server
