// The rules core, stepped tick by tick on small levels built in code.
#include "rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "level_builder.h"

namespace game_server {
namespace {

using server_tests::LevelBuilder;

TickInput hold(int id, bool left, bool right, bool up) {
    TickInput in{};
    in[id] = Held{left, right, up};
    return in;
}
const TickInput kNothing{};

// Steps until the player stands on something; fails after `limit` ticks.
int settle(Rules& rules, int id, int limit = 200) {
    // Counting from 1 makes the result the number of ticks stepped. Ground contact and zero speed
    // are asked for together, since the speed is also zero for a tick at the top of a jump.
    // ADD_FAILURE does not stop the calling test, which then goes on with -1.
    for (int t = 1; t <= limit; ++t) {
        rules.step(kNothing);
        if (rules.playerOnGround(id) && rules.playerVerticalSpeed(id) == 0) return t;
    }
    ADD_FAILURE() << "player " << id << " never landed";
    return -1;
}

// Spawn at (100, 100), a floor whose top is at y 400 across the screen.
class FloorLevel : public ::testing::Test {
protected:
    FloorLevel() : builder(100, 100) { floor = builder.solid(0, 400, 800, 50); }
    LevelBuilder builder;
    int floor = 0;
};

TEST_F(FloorLevel, FallsUnderGravityCappedAtTwelveAndLandsOnTheFloor) {
    Rules rules(builder.level());
    rules.addPlayer(1);
    EXPECT_EQ(rules.playerPosition(1), (Point{100, 100}));

    std::vector<int> drops;
    int y = 100;
    for (int t = 0; t < 40; ++t) {
        rules.step(kNothing);
        drops.push_back(rules.playerPosition(1).y - y);
        y = rules.playerPosition(1).y;
    }
    // The fall is 260 px, from y 100 to y 360: 1 to 11 make 66, sixteen ticks at 12 make 192, and
    // the floor cuts the last step to 2. That is 28 ticks; the resize adds 12 zeros, so the player
    // must then stay put.
    std::vector<int> expected{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 12, 12,
                              12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 2};
    expected.resize(40, 0);
    EXPECT_EQ(drops, expected);
    EXPECT_EQ(rules.playerPosition(1), (Point{100, 360}));  // feet exactly on the floor's top
    EXPECT_TRUE(rules.playerOnGround(1));
    EXPECT_EQ(rules.playerVerticalSpeed(1), 0);
}

TEST_F(FloorLevel, JumpsOnlyFromTheGroundAndRisesOneHundredTwentyPixels) {
    Rules rules(builder.level());
    rules.addPlayer(1);
    settle(rules, 1);
    ASSERT_EQ(rules.playerPosition(1).y, 360);

    rules.step(hold(1, false, false, true));
    EXPECT_EQ(rules.playerPosition(1).y, 345) << "a jump starts at 15 px per tick";
    EXPECT_FALSE(rules.playerOnGround(1));

    // Up held all the way through the air changes nothing until the player lands.
    Rules holding = rules;
    // Both copies start from the same state in mid-jump, so a difference between them can come
    // only from the up key.
    Rules released = rules;
    int top = 360;
    int landedAfter = 0;
    // The loop ends on the landing tick, before another step with up held could start a second
    // jump. If the player never lands, the limit ends it and landedAfter stays 0.
    for (int t = 1; t < 60 && landedAfter == 0; ++t) {
        holding.step(hold(1, false, false, true));
        released.step(kNothing);
        ASSERT_EQ(holding.playerPosition(1), released.playerPosition(1)) << "tick " << t;
        top = std::min(top, holding.playerPosition(1).y);
        if (holding.playerOnGround(1)) landedAfter = t;
    }
    // 15 + 14 + ... + 1 is 120, so the top is at 360 - 120 = 240. The way down takes longer
    // because of the cap: 1 to 11 make 66, four ticks at 12 make 48, and the last one covers the
    // remaining 6 px.
    EXPECT_EQ(top, 240);
    EXPECT_EQ(landedAfter, 31);  // 14 more up, one at the top, 16 down (the last one cut short by the floor)
    EXPECT_EQ(holding.playerPosition(1).y, 360);

    // Back on the ground, up jumps again.
    holding.step(hold(1, false, false, true));
    EXPECT_EQ(holding.playerPosition(1).y, 345);
}

TEST_F(FloorLevel, NoJumpWhileFallingFromTheSpawn) {
    Rules rules(builder.level());
    rules.addPlayer(1);
    rules.step(hold(1, false, false, true));
    EXPECT_EQ(rules.playerPosition(1).y, 101) << "in the air up does nothing: gravity goes on";
}

TEST(Rules, ARunnerMovesFourPixelsATickAndStopsAtWallsAndScreenEdges) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    // The player is 40 px wide, so this wall stops it at x 300 - 40 = 260. From 104 that is 39
    // steps of 4 px; the rest of the 100 ticks must not move it.
    b.solid(300, 200, 20, 200);  // a wall from y 200 down to the floor
    Rules rules(b.level());
    rules.addPlayer(1);

    rules.step(hold(1, false, true, false));
    EXPECT_EQ(rules.playerPosition(1), (Point{104, 360}));
    for (int t = 0; t < 100; ++t) rules.step(hold(1, false, true, false));
    EXPECT_EQ(rules.playerPosition(1), (Point{260, 360})) << "right edge against the wall's left side";

    for (int t = 0; t < 100; ++t) rules.step(hold(1, true, false, false));
    EXPECT_EQ(rules.playerPosition(1).x, 0) << "the left screen edge is a wall";

    rules.step(hold(1, true, true, false));
    EXPECT_EQ(rules.playerPosition(1).x, 0) << "left and right together cancel";
}

TEST(Rules, TheRightScreenEdgeIsAWall) {
    LevelBuilder b(700, 360);
    b.solid(0, 400, 800, 50);
    Rules rules(b.level());
    rules.addPlayer(2);
    for (int t = 0; t < 50; ++t) rules.step(hold(2, false, true, false));
    EXPECT_EQ(rules.playerPosition(2).x, 760);
}

struct WallCase {
    int height;
    bool cleared;
};
// GoogleTest finds this overload through the argument's namespace and prints the height instead of
// the struct's raw bytes.
void PrintTo(const WallCase& c, std::ostream* os) { *os << c.height << " px"; }
class JumpOverWall : public ::testing::TestWithParam<WallCase> {};

TEST_P(JumpOverWall, ARunningJumpClearsWallsUpToOneHundredTwentyPixels) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    b.solid(200, 400 - GetParam().height, 20, GetParam().height);
    Rules rules(b.level());
    rules.addPlayer(1);
    for (int t = 0; t < 120; ++t) rules.step(hold(1, false, true, true));
    // Beyond x 220 the whole player is past the wall. A jump lifts its feet to y 400 - 120 = 280,
    // which is just the top of a 120 px wall; a 121 px wall reaches up to y 279 and still blocks
    // by one pixel.
    EXPECT_EQ(rules.playerPosition(1).x > 220, GetParam().cleared) << "x " << rules.playerPosition(1).x;
}

INSTANTIATE_TEST_SUITE_P(Heights, JumpOverWall,
                         ::testing::Values(WallCase{40, true}, WallCase{110, true}, WallCase{120, true},
                                           WallCase{121, false}, WallCase{200, false}));

TEST(Rules, ABumpedHeadStopsTheRise) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    b.solid(0, 325, 800, 10);  // a ceiling whose bottom is 25 px above the player's head
    Rules rules(b.level());
    rules.addPlayer(1);
    // The first tick rises the full 15 px. The second would rise 14, to y 331, but the ceiling's
    // bottom is at 325 + 10 = 335, so the move is cut to 10. If the remaining speed were kept, the
    // player would hang under the ceiling instead of falling on the next tick.
    rules.step(hold(1, false, false, true));
    EXPECT_EQ(rules.playerPosition(1).y, 345);
    rules.step(kNothing);
    EXPECT_EQ(rules.playerPosition(1).y, 335) << "stopped by the ceiling's bottom";
    EXPECT_EQ(rules.playerVerticalSpeed(1), 0);
    rules.step(kNothing);
    EXPECT_EQ(rules.playerPosition(1).y, 336) << "and falls from there";
}

TEST(Rules, ThinPlatformsHoldAFallAtFullSpeed) {
    LevelBuilder b(100, 0);
    // After 43 ticks y is 66 + 32 * 12 = 450 and the feet are at 490. Another full step of 12
    // would take them to 502, past the whole platform, so the move has to be cut to 10 px.
    b.solid(50, 500, 200, 1);  // one pixel thick
    Rules rules(b.level());
    rules.addPlayer(1);
    settle(rules, 1);
    EXPECT_EQ(rules.playerPosition(1).y, 460);
}

TEST(Rules, APushedCrateMovesWithTheRunnerAndFallsOffTheLedge) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 400, 50);               // upper floor, ends at x 400
    b.solid(0, 550, 800, 50);               // lower floor, top at y 550
    int crate = b.crate(140, 360, 40, 40);  // right next to the player
    Rules rules(b.level());
    rules.addPlayer(1);
    ASSERT_EQ(rules.crateIndexes(), std::vector<int>{crate});

    rules.step(hold(1, false, true, false));
    EXPECT_EQ(rules.playerPosition(1), (Point{104, 360}));
    EXPECT_EQ(rules.objectPosition(crate), (Point{144, 360})) << "pushed at running speed";

    for (int t = 0; t < 69; ++t) rules.step(hold(1, false, true, false));
    EXPECT_EQ(rules.playerPosition(1), (Point{380, 360})) << "still on the upper floor";
    for (int t = 0; t < 60; ++t) rules.step(kNothing);
    EXPECT_GE(rules.objectPosition(crate).x, 400) << "pushed past the ledge";
    EXPECT_EQ(rules.objectPosition(crate).y, 510) << "landed on the lower floor";
    EXPECT_EQ(rules.mapPosition(crate), (Point{140, 360}));
}

TEST(Rules, ACrateAgainstAWallStopsTheRunnerToo) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    b.solid(250, 300, 20, 100);
    int crate = b.crate(140, 360, 40, 40);
    Rules rules(b.level());
    rules.addPlayer(1);
    // The crate has 70 px to go, which is no multiple of 4: 17 ticks cover 68, and the next moves
    // crate and player by the last 2. They end edge to edge, at 250 - 40 = 210 and 210 - 40 = 170.
    for (int t = 0; t < 60; ++t) rules.step(hold(1, false, true, false));
    EXPECT_EQ(rules.objectPosition(crate), (Point{210, 360}));
    EXPECT_EQ(rules.playerPosition(1), (Point{170, 360}));
}

TEST(Rules, ACrateIsGroundToJumpFromAndFallsWhenUnsupported) {
    LevelBuilder b(100, 100);
    b.solid(0, 400, 800, 50);
    int crate = b.crate(100, 200, 40, 40);  // hangs in the air until the first tick
    Rules rules(b.level());
    rules.addPlayer(1);
    settle(rules, 1);
    EXPECT_EQ(rules.objectPosition(crate), (Point{100, 360}));
    EXPECT_EQ(rules.playerPosition(1), (Point{100, 320})) << "standing on the crate";
    rules.step(hold(1, false, false, true));
    EXPECT_EQ(rules.playerPosition(1).y, 305);
}

TEST(Rules, PlayersDoNotBlockEachOther) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    Rules rules(b.level());
    rules.addPlayer(1);
    rules.addPlayer(2);
    TickInput in{};
    in[1].right = true;
    in[2].left = true;
    // Both start on the same spot, overlapping completely, and run apart at full speed: 10 ticks
    // at 4 px give 100 + 40 and 100 - 40.
    for (int t = 0; t < 10; ++t) rules.step(in);
    EXPECT_EQ(rules.playerPosition(1), (Point{140, 360}));
    EXPECT_EQ(rules.playerPosition(2), (Point{60, 360}));
}

TEST(Rules, FallingBelowTheScreenRespawnsAtTheSpawnPoint) {
    LevelBuilder b(100, 300);  // no floor at all
    Rules rules(b.level());
    rules.addPlayer(3);
    int maxY = 0;
    bool respawned = false;
    // While the player falls y only grows, so a y below the largest one seen means it was put
    // back. From 300 it reaches 366 after 11 ticks and 594 after 30; the next step would end at
    // 606, below the 600 px screen.
    for (int t = 0; t < 100 && !respawned; ++t) {
        StepResult r = rules.step(kNothing);
        Point p = rules.playerPosition(3);
        respawned = p.y < maxY;
        // The result is a bit mask by player id: bit 3, value 8, is set on the tick that puts
        // player 3 back, and no bit is set on the ticks before it.
        EXPECT_EQ(r.respawned, respawned ? 1u << 3 : 0u);
        maxY = std::max(maxY, p.y);
    }
    EXPECT_TRUE(respawned);
    EXPECT_GT(maxY, 600 - 12);
    EXPECT_LE(maxY, 600);
    EXPECT_EQ(rules.playerPosition(3), (Point{100, 300}));
    EXPECT_EQ(rules.playerVerticalSpeed(3), 0);
}

struct GoalCase {
    int id;
    int team;
};
void PrintTo(const GoalCase& c, std::ostream* os) { *os << "id " << c.id; }
class GoalTeams : public ::testing::TestWithParam<GoalCase> {};

TEST_P(GoalTeams, TouchingTheGoalWinsForThePlayersTeam) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    b.goal(200, 340, 20, 60);
    Rules rules(b.level());
    int id = GetParam().id;
    rules.addPlayer(id);
    // The neighbour's id is odd when this one is even and the other way round, so it plays for the
    // other team. Id 6 takes 5 to stay within 1 to 6.
    int other = id == 6 ? 5 : id + 1;
    rules.addPlayer(other);  // stands still at the spawn point

    int wonAt = 0;
    StepResult result;
    // The loop stops on the winning tick, so `result` still holds it afterwards. After 15 ticks
    // the right edge is at 140 + 60 = 200 and only touches the goal; the 16th takes it to 204.
    for (int t = 1; t <= 30 && wonAt == 0; ++t) {
        result = rules.step(hold(id, false, true, false));
        if (result.winnerId != 0) wonAt = t;
    }
    EXPECT_EQ(wonAt, 16) << "the right edge passes x 200 after 16 ticks at 4 px";
    EXPECT_EQ(result.winnerId, id);
    EXPECT_EQ(result.winnerTeam, GetParam().team);
}

INSTANTIATE_TEST_SUITE_P(AllIds, GoalTeams,
                         ::testing::Values(GoalCase{1, 1}, GoalCase{2, 0}, GoalCase{3, 1}, GoalCase{4, 0},
                                           GoalCase{5, 1}, GoalCase{6, 0}));

TEST(Rules, TouchingEdgesIsNotTouchingTheGoal) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    b.goal(140, 340, 20, 60);  // its left edge on the player's right edge
    Rules rules(b.level());
    rules.addPlayer(1);
    EXPECT_EQ(rules.step(kNothing).winnerId, 0);
    EXPECT_EQ(rules.step(hold(1, false, true, false)).winnerId, 1);
}

TEST(Rules, ANewRoundPutsPlayersAndCratesBack) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    int crate = b.crate(140, 360, 40, 40);
    Rules rules(b.level());
    rules.addPlayer(1);
    rules.addPlayer(4);
    TickInput in{};
    in[1].right = true;
    in[4].left = true;
    in[4].up = true;
    // Five ticks push the crate to x 160 and take player 4 to x 80 in mid-jump. The two checks
    // after this make sure that the reset has something to undo.
    for (int t = 0; t < 5; ++t) rules.step(in);
    ASSERT_NE(rules.objectPosition(crate), (Point{140, 360}));
    ASSERT_NE(rules.playerPosition(4), (Point{100, 360}));

    rules.resetRound();
    EXPECT_EQ(rules.playerPosition(1), (Point{100, 360}));
    EXPECT_EQ(rules.playerPosition(4), (Point{100, 360}));
    EXPECT_EQ(rules.playerVerticalSpeed(4), 0);
    EXPECT_EQ(rules.objectPosition(crate), (Point{140, 360}));
    EXPECT_FALSE(rules.inPlay(2)) << "a reset brings nobody into play";
}

TEST(Rules, TracksWhoIsInPlay) {
    LevelBuilder b(10, 20);
    Rules rules(b.level());
    EXPECT_EQ(rules.highestIdInPlay(), 0);
    rules.addPlayer(0);
    rules.addPlayer(7);
    EXPECT_EQ(rules.playersInPlay(), 0);
    rules.addPlayer(2);
    rules.addPlayer(5);
    EXPECT_EQ(rules.playersInPlay(), 2);
    EXPECT_EQ(rules.highestIdInPlay(), 5);
    // With 5 gone the highest id falls back to 2, across the unused ids between. A player not in
    // play is reported at (0, 0), which differs from the spawn point at (10, 20).
    rules.removePlayer(5);
    EXPECT_EQ(rules.highestIdInPlay(), 2);
    EXPECT_EQ(rules.playerPosition(5), (Point{0, 0}));
}

TEST(Rules, SpawnAndGoalAreNotSolidAndEmptyObjectsAreIgnored) {
    LevelBuilder b(100, 360);
    b.solid(0, 400, 800, 50);
    b.solid(150, 300, 0, 100);  // no width: not a wall
    int goal = b.goal(400, 0, 20, 20);
    Rules rules(b.level());
    EXPECT_FALSE(rules.blocked(Rect{100, 360, 40, 40})) << "standing in the spawn point";
    EXPECT_FALSE(rules.blocked(Rect{400, 0, 20, 20}));
    rules.addPlayer(1);
    // 20 ticks take the player to 100 + 80 = 180, straight through x 150, where a real wall would
    // have stopped it at 110.
    for (int t = 0; t < 20; ++t) rules.step(hold(1, false, true, false));
    EXPECT_EQ(rules.playerPosition(1).x, 180);
    EXPECT_EQ(rules.objectPosition(goal), (Point{400, 0}));
}

// Worlds that do not come from the map loader (which keeps every number within
// 100,000) may hold anything; the rules still never overflow. Under the
// sanitizers an overflow aborts; in any build the positions must not wrap.
TEST(Rules, ExtremeCoordinatesNeitherOverflowNorWrap) {
    struct Case {
        const char* what;
        int spawnX, spawnY;
        Rect solid;
    };
    const Case cases[] = {
        {"a spawn at the largest x", 2147483647, 100, {0, 560, 800, 40}},
        {"a spawn at the largest y", 100, 2147483647, {0, 560, 800, 40}},
        {"a spawn at the smallest y", 100, -2147483647 - 1, {0, 560, 800, 40}},
        {"a solid as wide as an int near its end", 100, 100, {2147483600, 0, 2147483647, 2147483647}},
        {"a solid from the smallest x", 100, 100, {-2147483647 - 1, 400, 2147483647, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelBuilder b(c.spawnX, c.spawnY);
        b.solid(c.solid.x, c.solid.y, c.solid.w, c.solid.h);
        // Adding this width to the crate's x in plain int would overflow in each case: 100 +
        // 2147483647 is already too large.
        b.crate(c.spawnX, c.spawnY, 2147483647, 40);
        Rules rules(b.level());
        rules.addPlayer(1);
        for (int t = 0; t < 120; ++t) {
            rules.step(hold(1, t % 40 < 20, t % 40 >= 20, t % 10 == 0));
            const Point p = rules.playerPosition(1);
            // The bounds start from the spawn point as the rules report it, not from the raw
            // numbers of the case. A jump rises 120 px, so 200 leaves some room, while a wrapped y
            // would be far outside.
            ASSERT_GE(p.y, rules.spawn().y - 200) << "tick " << t << ": y wrapped";
            ASSERT_TRUE(p.x == rules.spawn().x || (p.x >= 0 && p.x <= kScreenWidth)) << "tick " << t << ": x " << p.x;
        }
    }
}

// A crowded level: 60 crates dropped in piles, on steps and into a pit, pushed by
// six players running and jumping to a fixed pattern for 20 s. The trajectory was
// recorded from the rules that checked every object at every pixel of every move;
// any way of finding the objects near a crate must reproduce it exactly.
TEST(Rules, ManyCratesMoveExactlyAsRecorded) {
    LevelBuilder b(380, 100);
    b.solid(0, 560, 800, 40);
    b.solid(-10, 0, 10, 600);
    b.solid(800, 0, 10, 600);
    b.solid(0, -10, 800, 10);
    b.solid(120, 470, 160, 20);
    b.solid(520, 430, 160, 20);
    b.solid(330, 520, 30, 40);
    b.solid(300, 300, 200, 15);
    // Fifteen columns, 52 px apart, by four rows, 60 px apart. The crates are at most 35 by 32 px,
    // so none overlap at the start. The last one, i = 59, starts at (759, 222), still above the
    // shelf at y 300.
    for (int i = 0; i < 60; ++i) {
        const int column = i % 15;
        const int row = i / 15;
        b.crate(10 + column * 52 + row * 7, 20 + row * 60 + (column % 3) * 11, 20 + (i % 4) * 5, 20 + (i % 3) * 6);
    }
    Rules rules(b.level());
    for (int id = 1; id <= kMaxPlayers; ++id) rules.addPlayer(id);

    uint64_t digest = 1469598103934665603ull;  // FNV-1a over every position after every tick
    // Feeds in one int as four bytes, lowest first. Shifting the unsigned value makes the digest
    // independent of the machine's byte order and well defined for negative numbers.
    auto mix = [&digest](int v) {
        for (int k = 0; k < 4; ++k) {
            digest ^= static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
            digest *= 1099511628211ull;
        }
    };
    for (int t = 0; t < 20 * kTicksPerSecond; ++t) {
        TickInput in{};
        for (int id = 1; id <= kMaxPlayers; ++id) {
            // Each player turns after 90 + 13 * id ticks, 103 for id 1 and 168 for id 6, and
            // neighbouring ids start in opposite directions. The input depends on t and id alone,
            // so it is the same in every run.
            const bool rightward = ((t / (90 + 13 * id)) + id) % 2 == 0;
            in[id] = Held{!rightward, rightward, (t + 7 * id) % (25 + 4 * id) == 0};
        }
        rules.step(in);
        // The digest depends on the order of its values: players by id, x before y, then the
        // crates in index order. Another order changes it even when all positions are right.
        for (int id = 1; id <= kMaxPlayers; ++id) {
            mix(rules.playerPosition(id).x);
            mix(rules.playerPosition(id).y);
        }
        for (int index : rules.crateIndexes()) {
            mix(rules.objectPosition(index).x);
            mix(rules.objectPosition(index).y);
        }
    }
    std::vector<int> finals;
    for (int index : rules.crateIndexes()) {
        finals.push_back(rules.objectPosition(index).x);
        finals.push_back(rules.objectPosition(index).y);
    }
    int moved = 0;
    for (int index : rules.crateIndexes()) moved += rules.objectPosition(index) != rules.mapPosition(index);
    EXPECT_GT(moved, 40) << "the crates fall and are pushed";
    // Where each crate ends (x, y in index order), and the whole trajectory.
    const std::vector<int> recorded = {
        10,  480, 72,  456, 84,  424, 166, 390, 218, 366, 211, 334, 322, 220, 352, 196, 426, 204, 446, 188,
        663, 534, 589, 334, 624, 350, 692, 508, 770, 464, 17,  500, 69,  482, 141, 374, 173, 410, 203, 392,
        236, 334, 329, 240, 381, 222, 470, 228, 465, 208, 537, 352, 565, 372, 621, 370, 693, 534, 745, 464,
        24,  520, 54,  508, 141, 406, 180, 430, 205, 418, 284, 236, 336, 260, 388, 248, 440, 236, 472, 260,
        544, 378, 596, 366, 623, 390, 717, 508, 752, 496, 31,  540, 59,  534, 135, 438, 187, 450, 210, 444,
        300, 268, 343, 280, 395, 274, 447, 268, 472, 280, 551, 404, 603, 398, 628, 410, 717, 534, 759, 528,
    };
    // The list of final places shows which crate went astray. The digest also catches a trajectory
    // that differs on the way and still ends in the same places.
    EXPECT_EQ(finals, recorded);
    EXPECT_EQ(digest, 1834476492864392211ull);
}

}  // namespace
}  // namespace game_server
