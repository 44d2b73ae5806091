// Pacing of coordinate messages to one client: at most one player and one
// object message per tick, round-robin over what changed, newest positions.
#include "pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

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
