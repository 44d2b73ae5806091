// Pacing of coordinate messages to one client: at most one player and one
// object message per tick, newest positions; the client's own player at least
// every second tick while it moves, the others by priority, none left waiting.
#include "pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "level_builder.h"

namespace game_server {
namespace {

using server_tests::LevelBuilder;

class Pacing : public ::testing::Test {
protected:
    Pacing() : builder(100, 360) {
        builder.solid(0, 400, 800, 50);
        crateA = builder.crate(300, 360, 40, 40);
        crateB = builder.crate(500, 360, 40, 40);
    }
    LevelBuilder builder;
    int crateA = 0;
    int crateB = 0;
};

// What a player does from the first tick of a case on.
enum class Does { stand, walk, fall };

struct ChoiceCase {
    const char* name;
    int own;                      // the client's id
    std::map<int, Does> players;  // ids in play
    std::vector<int> sent;        // the player sent in each tick (0: none)
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class PacingChoice : public Pacing, public ::testing::WithParamInterface<ChoiceCase> {};

// The players of c in play, each where its motion starts (walkers on the floor
// apart from each other, fallers high up and falling fast), and a pacer for
// client c.own that has sent them all.
struct Scene {
    Scene(const world& level, const std::map<int, Does>& players, int own) : rules(level), pacer(own) {
        for (auto [id, does] : players) {
            rules.addPlayer(id);
            if (does == Does::fall) rules.placePlayer(id, Point{60 * id, 0}, 10);
            if (does != Does::fall) rules.placePlayer(id, Point{60 * id, 360}, 0);
            if (does == Does::walk) input[id].right = true;
        }
        pacer.startRound(rules);
        for (int t = 0; t < kMaxPlayers; ++t) pacer.next(rules);
    }
    // Steps the rules one tick and returns the id the pacer sent (0: none).
    int tick() {
        rules.step(input);
        PacedMessages m = pacer.next(rules);
        if (!m.player) return 0;
        int id = 0, x = 0, y = 0;
        EXPECT_EQ(std::sscanf(m.player->c_str(), "1,%d,%d,%d", &id, &x, &y), 3) << *m.player;
        EXPECT_EQ((Point{x, y}), rules.playerPosition(id)) << "the newest position";
        return id;
    }
    Rules rules;
    ClientPacer pacer;
    TickInput input{};
};

TEST_P(PacingChoice, PlayerSentInEachTick) {
    const ChoiceCase& c = GetParam();
    Scene scene(builder.level(), c.players, c.own);
    std::vector<int> sent;
    for (size_t t = 0; t < c.sent.size(); ++t) sent.push_back(scene.tick());
    EXPECT_EQ(sent, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacingChoice,
    ::testing::Values(
        ChoiceCase{"nobody moves: nothing is sent", 1, {{1, Does::stand}, {2, Does::stand}}, {0, 0, 0}},
        ChoiceCase{"the own player moving alone goes every tick; standing players cost nothing",
                   1,
                   {{1, Does::walk}, {2, Does::stand}, {3, Does::stand}},
                   {1, 1, 1, 1, 1}},
        ChoiceCase{"the own player and one walker take turns",
                   2,
                   {{1, Does::walk}, {2, Does::walk}, {3, Does::stand}},
                   {2, 1, 2, 1, 2, 1}},
        ChoiceCase{
            "the own player moving gets every second tick among five walkers",
            6,
            {{1, Does::walk}, {2, Does::walk}, {3, Does::walk}, {4, Does::walk}, {5, Does::walk}, {6, Does::walk}},
            {6, 1, 6, 2, 6, 3, 6, 4, 6, 5, 6, 1}},
        ChoiceCase{"the own player standing: walkers take turns",
                   1,
                   {{1, Does::stand}, {2, Does::walk}, {3, Does::walk}, {4, Does::walk}},
                   {2, 3, 4, 2, 3, 4}},
        ChoiceCase{"a falling player goes before a walker and more often",
                   1,
                   {{1, Does::stand}, {2, Does::walk}, {3, Does::fall}, {4, Does::walk}},
                   {3, 2, 3, 4, 3, 2, 3}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(Pacing, NoMovingPlayerWaitsLongerThan250MsAndTheOwnPlayerGoesEverySecondTick) {
    // Six players: the own player (3) runs back and forth, 1 and 5 jump again and
    // again (fast fallers hog an accumulator), the rest run.
    Rules rules(builder.level());
    for (int id = 1; id <= kMaxPlayers; ++id) rules.addPlayer(id);
    ClientPacer pacer(3);
    pacer.startRound(rules);
    std::array<int, kMaxPlayers + 1> lastSent{};  // tick
    std::array<Point, kMaxPlayers + 1> sentAt{};
    int longestWait = 0, longestOwnGap = 0;
    for (int t = 1; t <= 600; ++t) {
        TickInput in{};
        for (int id = 1; id <= kMaxPlayers; ++id) {
            bool right = (t / (40 + 7 * id)) % 2 == 0;
            in[id].right = right;
            in[id].left = !right;
            in[id].up = id == 1 || id == 5;
        }
        rules.step(in);
        if (t % 30 == 0) pacer.refresh();
        PacedMessages m = pacer.next(rules);
        int sent = m.player ? (*m.player)[2] - '0' : 0;
        if (sent != 0) sentAt[static_cast<size_t>(sent)] = rules.playerPosition(sent);
        for (int id = 1; id <= kMaxPlayers; ++id) {
            if (id == sent || sentAt[static_cast<size_t>(id)] == rules.playerPosition(id)) {
                lastSent[static_cast<size_t>(id)] = t;
            } else if (t > kMaxPlayers) {
                int waited = t - lastSent[static_cast<size_t>(id)];
                if (id == 3)
                    longestOwnGap = std::max(longestOwnGap, waited);
                else
                    longestWait = std::max(longestWait, waited);
            }
        }
    }
    EXPECT_LE(longestOwnGap, 1) << "the own player is never off the truth two ticks in a row";
    EXPECT_LE(longestWait, 15) << "15 ticks are 250 ms";
    EXPECT_GE(longestWait, ClientPacer::kUrgentTicks) << "five movers share every second tick: they do wait";
}

TEST_F(Pacing, ARefreshSendsEveryoneWithoutTakingTheOwnPlayersTurns) {
    Scene scene(builder.level(), {{1, Does::walk}, {2, Does::stand}, {3, Does::stand}, {4, Does::stand}}, 1);
    scene.pacer.refresh();
    std::vector<int> sent;
    for (int t = 0; t < ClientPacer::kRefreshUrgentTicks + 8; ++t) sent.push_back(scene.tick());
    for (size_t t = 1; t < sent.size(); ++t) {
        EXPECT_TRUE(sent[t] == 1 || sent[t - 1] == 1) << "tick " << t << ": the own player waited two ticks";
    }
    EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), (std::set<int>{1, 2, 3, 4})) << "everyone refreshed";
    std::vector<int> after;
    for (int t = 0; t < 4; ++t) after.push_back(scene.tick());
    EXPECT_EQ(after, (std::vector<int>{1, 1, 1, 1})) << "each refreshed once, then the walker alone";

    // A standing own player is refreshed like the others.
    Scene still(builder.level(), {{1, Does::stand}, {2, Does::stand}}, 1);
    still.pacer.refresh();
    std::set<int> refreshed;
    for (int t = 0; t < 4; ++t) refreshed.insert(still.tick());
    EXPECT_EQ(refreshed, (std::set<int>{0, 1, 2}));
}

TEST_F(Pacing, AfterARoundStartEveryPlayerIsSentOnceAndCratesOnlyWhenMoved) {
    Rules rules(builder.level());
    for (int id : {1, 2, 5}) rules.addPlayer(id);
    ClientPacer pacer;
    pacer.startRound(rules);

    std::vector<std::string> players;
    for (int t = 0; t < 5; ++t) {
        PacedMessages m = pacer.next(rules);
        if (m.player) players.push_back(*m.player);
        EXPECT_FALSE(m.object) << "crates stand where the client's map put them";
    }
    EXPECT_EQ(players, (std::vector<std::string>{"1,1,100,360", "1,2,100,360", "1,5,100,360"}));
}

TEST_F(Pacing, MoversTakeTurnsAndEachMessageHasTheNewestPosition) {
    Rules rules(builder.level());
    for (int id = 1; id <= 6; ++id) rules.addPlayer(id);
    ClientPacer pacer;
    pacer.startRound(rules);
    for (int t = 0; t < 6; ++t) pacer.next(rules);
    ASSERT_FALSE(pacer.next(rules).player) << "nothing changed";

    // Players 2, 3 and 6 run left; a message per tick at most, in turn.
    TickInput in{};
    in[2].left = in[3].left = in[6].left = true;
    std::vector<int> order;
    for (int t = 0; t < 9; ++t) {
        rules.step(in);
        PacedMessages m = pacer.next(rules);
        ASSERT_TRUE(m.player);
        int id = 0, x = 0, y = 0;
        ASSERT_EQ(std::sscanf(m.player->c_str(), "1,%d,%d,%d", &id, &x, &y), 3) << *m.player;
        EXPECT_EQ((Point{x, y}), rules.playerPosition(id)) << "newest position";
        order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<int>{2, 3, 6, 2, 3, 6, 2, 3, 6}));

    // Once they stop, those whose last message is older than their last step get
    // their final position (6 was sent after its last step), then there is silence.
    std::set<int> last;
    for (int t = 0; t < 5; ++t) {
        rules.step(TickInput{});
        if (auto m = pacer.next(rules).player) last.insert((*m)[2] - '0');
    }
    EXPECT_EQ(last, (std::set<int>{2, 3}));
    EXPECT_FALSE(pacer.next(rules).player);
}

TEST_F(Pacing, MovedCratesAreSentOneATickAndRefreshResendsEverything) {
    Rules rules(builder.level());
    rules.addPlayer(1);
    ClientPacer pacer;
    pacer.startRound(rules);
    pacer.next(rules);

    // Push crate A: player 1 runs right from 100 into it at 300.
    TickInput in{};
    in[1].right = true;
    std::map<std::string, int> objectMessages;
    for (int t = 0; t < 70; ++t) {
        rules.step(in);
        if (auto m = pacer.next(rules).object) ++objectMessages[m->substr(0, m->find(',', 2))];
    }
    EXPECT_GT(objectMessages["2," + std::to_string(crateA)], 10);
    EXPECT_EQ(objectMessages.count("2," + std::to_string(crateB)), 0u) << "crate B never moved";

    pacer.refresh();
    std::set<std::string> players, objects;
    for (int t = 0; t < 4; ++t) {
        PacedMessages m = pacer.next(rules);
        if (m.player) players.insert(*m.player);
        if (m.object) objects.insert(*m.object);
    }
    Point a = rules.objectPosition(crateA);
    Point p = rules.playerPosition(1);
    EXPECT_EQ(players, (std::set<std::string>{"1,1," + std::to_string(p.x) + "," + std::to_string(p.y)}));
    EXPECT_EQ(objects, (std::set<std::string>{"2," + std::to_string(crateA) + "," + std::to_string(a.x) + ",360",
                                              "2," + std::to_string(crateB) + ",500,360"}));
}

TEST_F(Pacing, PlayersOutOfPlayAreNotSent) {
    Rules rules(builder.level());
    rules.addPlayer(4);
    ClientPacer pacer;
    pacer.startRound(rules);
    EXPECT_EQ(*pacer.next(rules).player, "1,4,100,360");
    rules.removePlayer(4);
    pacer.refresh();
    EXPECT_FALSE(pacer.next(rules).player);
}

}  // namespace
}  // namespace game_server
