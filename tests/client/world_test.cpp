// Round set-up and the world dump, on the fake map loader and the recording draw fake.

#include "client_test_support.h"
#include "stdout_capture.h"

namespace {

using client_test::ClientTest;

// Player records whose every field differs, so that a field that set-up should
// keep (or a record beyond no_players) shows any write.
player markedPlayer(int i) {
    player p{};
    int* field = &p.id;
    for (size_t k = 0; k < sizeof(player) / sizeof(int); ++k) {
        // Treats the record as a row of ints and gives each its own number: field 3 of player 2
        // becomes 7203. Records stay distinct as long as a player has no more than 100 ints.
        field[k] = 7000 + 100 * i + static_cast<int>(k);
    }
    // The loop left a plain number in this enum field, so it is given a real enumerator.
    p.direction = jump;
    return p;
}

// Builds the object part of the expected dump from the fake map itself, so it follows whatever
// boxes that map contains.
std::vector<std::string> objectLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < kMaxObjects; ++i) {
        object o = fakes::mapObject(i);
        char line[200];
        std::snprintf(line, sizeof line, "Object %d, contains [%d %d %d %d] and delta [%d, %d]", o.id, o.box.x, o.box.y,
                      o.box.width, o.box.height, o.box.dx, o.box.dy);
        lines.push_back(line);
    }
    return lines;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from ClientTest.
class RoundSetUpTest : public ClientTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoundSetUpTest, LoadsDrawsPlacesDumpsAndRuns) {
    const int count = GetParam();
    gameWorld = world{};
    // All records are marked, also those beyond the player count, so that a write past the count
    // shows up in the comparison below.
    for (int i = 0; i < kMaxPlayers; ++i) {
        gameWorld.players[i] = markedPlayer(i);
    }
    no_players = count;
    state = gInit;

    std::vector<std::string> lines = capturedLines([] { initWorld(); });

    // The map is loaded, then one picture is drawn before any player is placed.
    std::vector<fakes::Call> calls = fakes::calls();
    std::vector<std::string> texts = fakes::callTexts();
    // The whole list is compared, so an extra, missing or reordered call fails. Only the number of
    // players drawn varies with the parameter.
    EXPECT_EQ(texts, (std::vector<std::string>{"mapLoad(levels/map1.dat)", "startDraw", "drawBackground(800,600)",
                                               "drawObjects(100,0,0,255)",
                                               "drawPlayers(" + std::to_string(count) + ",0,255,255)", "endDraw"}));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].object, &gameWorld);
    std::vector<world> drawn = fakes::drawnWorlds();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].objects[5].id, fakes::mapObject(5).id) << "the picture shows the loaded map";
    EXPECT_EQ(drawn[0].players[0].box.x, markedPlayer(0).box.x) << "the picture comes before the players are placed";

    const struct box spawn = fakes::mapObject(0).box;
    for (int i = 0; i < kMaxPlayers; ++i) {
        const player& p = gameWorld.players[i];
        player expected = markedPlayer(i);
        // Records below the count get a new id, team and box and keep their other marks. Index 0
        // becomes id 1 in team 1, index 1 becomes id 2 in team 0. Records from the count on must
        // stay untouched.
        if (i < count) {
            expected.id = i + 1;
            expected.team = i % 2 == 0 ? 1 : 0;
            expected.box = {spawn.x, spawn.y, 40, 40, 2, 2};
        }
        // Comparing bytes covers every field, also ones added later. It works because both sides
        // start from the same marked record.
        EXPECT_EQ(std::memcmp(&p, &expected, sizeof(player)), 0)
            << "player record " << i << ": id " << p.id << " team " << p.team << " box " << p.box.x << "," << p.box.y
            << " " << p.box.width << "x" << p.box.height << " mass " << p.mass;
    }

    std::vector<std::string> expectedLines = {"------------ Print world data ----------------"};
    for (int i = 0; i < count; ++i) {
        expectedLines.push_back("Player " + std::to_string(i + 1) + ", contains [" + std::to_string(spawn.x) + " " +
                                std::to_string(spawn.y) + " 40 40]");
    }
    for (const std::string& line : objectLines()) {
        expectedLines.push_back(line);
    }
    expectedLines.push_back("----------------- End of world data ------------------------");
    EXPECT_EQ(lines, expectedLines);
    EXPECT_EQ(state.load(), gRunning);
}

// Covers no players at all, a partly filled table and a full one.
INSTANTIATE_TEST_SUITE_P(PlayerCounts, RoundSetUpTest, ::testing::Values(0, 2, 6));

using WorldTest = ClientTest;

TEST_F(WorldTest, NextRoundReloadsTheMapAndPutsPlayersBackAtTheSpawnPoint) {
    no_players = 3;
    capturedLines([] { initWorld(); });
    gameWorld.players[1].box.x = 555;
    gameWorld.players[1].box.y = 111;
    gameWorld.objects[0].box.x = 999;  // the spawn point itself moved during the round
    gameWorld.objects[42].box = {1, 2, 3, 4, 5, 6};
    // Forgets the first round's calls, so the single mapLoad expected below can only come from the
    // second initWorld.
    fakes::clearCalls();

    capturedLines([] { initWorld(); });

    EXPECT_EQ(fakes::callTexts({"mapLoad"}), std::vector<std::string>{"mapLoad(levels/map1.dat)"});
    EXPECT_EQ(gameWorld.objects[42].box.x, fakes::mapObject(42).box.x);
    EXPECT_EQ(gameWorld.objects[0].box.x, fakes::mapObject(0).box.x);
    for (int i = 0; i < 3; ++i) {
        // Object 0 was moved to x 999 above. The players land on the map's own position only if
        // the map is reloaded before they are placed.
        EXPECT_EQ(gameWorld.players[i].box.x, fakes::mapObject(0).box.x);
        EXPECT_EQ(gameWorld.players[i].box.y, fakes::mapObject(0).box.y);
    }
}

TEST_F(WorldTest, DumpShowsMovedPositions) {
    no_players = 1;
    gameWorld.players[0].box = {-3, 70, 40, 40, 2, 2};
    gameWorld.objects[99].box = {5, 6, 7, 8, -1, 9};
    // The slot is 99 but the id is 0, so the expected "Object 0" shows that the dump prints the
    // stored id and not the index.
    gameWorld.objects[99].id = 0;
    std::vector<std::string> lines = capturedLines([] { printWorld(); });
    // One player, 100 objects and two markers make 103 lines. Object 99 is at index 1 + 1 + 99 =
    // 101.
    ASSERT_EQ(lines.size(), 103u);
    EXPECT_EQ(lines[1], "Player 1, contains [-3 70 40 40]");
    EXPECT_EQ(lines[101], "Object 0, contains [5 6 7 8] and delta [-1, 9]");
}

}  // namespace
