/*
 * Drives mapLoad with map files written on the spot, then with the level that ships with the game.
 * The fixture's tests share one path: fill a world with a known byte, snapshot it, write a text
 * map into a private directory, load it with stderr captured, then compare the result, the exact
 * log text and the bytes of the world. A good load must return 0 and log nothing, while a refused
 * one must return non-zero and leave the world byte for byte as it was. Snapshots are therefore
 * taken before the load under test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphics/map.h"
#include "graphics/structure.h"

namespace {

namespace fs = std::filesystem;

// Runs f with stderr sent to a file and returns what it wrote there.
template <typename F>
std::string stderrOf(F&& f) {
    // mkstemp overwrites the six X characters in place, so the name needs a writable buffer that
    // lives until the unlink at the end.
    std::string name = (fs::temp_directory_path() / "map-stderr-XXXXXX").string();
    const int file = mkstemp(name.data());
    if (file < 0) {
        ADD_FAILURE() << "cannot make a temporary file";
        return {};
    }
    // Text already buffered must leave for the real stderr before descriptor 2 is switched, or it
    // would land in the captured log. The flush after f has the same purpose in the other
    // direction.
    std::fflush(stderr);
    const int saved = dup(2);
    // Descriptor 2 belongs to the whole process, so while f runs the output of other threads is
    // captured too.
    dup2(file, 2);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 was a duplicate of file and shared its offset, which now stands at the end of
    // what f wrote. Without the rewind the loop would read nothing.
    lseek(file, 0, SEEK_SET);
    char chunk[512];
    for (ssize_t got; (got = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
    close(file);
    unlink(name.c_str());
    return text;
}

// A world whose every byte is set, so that any write by mapLoad shows.
std::unique_ptr<world> filledWorld() {
    auto w = std::make_unique<world>();
    // The byte is not zero, so a record that mapLoad cleared can be told from one that it never
    // touched.
    std::memset(w.get(), 0x3C, sizeof(world));
    return w;
}

constexpr const char* SPAWN_LINE = "0 40 520 40 40 0 0 0 spawn\n";

// Gives each test a fresh temporary directory, so the maps of one test cannot be met by another,
// and removes it with its contents afterwards.
class MapLoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "map-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string writeMap(const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        // Binary mode keeps CR, LF and NUL bytes exactly as given, which the line-end and
        // control-character cases depend on. The stream is a temporary, so it is flushed and
        // closed at the end of this statement, before the path is handed to mapLoad.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Loads path into w and returns (result, the stderr text).
    std::pair<int, std::string> load(world* w, const std::string& path) {
        int result = 0;
        const std::string log = stderrOf([&] { result = mapLoad(w, path.c_str()); });
        return {result, log};
    }

    fs::path dir;
};

// The map packs the accepted variations into four objects: leading and trailing comments, blank
// lines, tabs, a CRLF, explicit plus signs and a last line without a line end. The ids 0, 7, 3 and
// 9 are out of order on purpose, since records must follow file order and not id.
TEST_F(MapLoad, ReadsObjectsInFileOrderSkippingCommentsAndBlankLines) {
    const std::string path = writeMap("good.dat",
                                      "# a comment line\n"
                                      "\n"
                                      "   \t  \n"
                                      "0 40 520 40 40 0 0 0 spawn   # trailing comment\n"
                                      "# id x y w h dx dy movable property\n"
                                      "7\t-10  0 10 600 0 0 0 solid\r\n"  // tabs and a CRLF line end
                                      "3 +160 520 40 40 -2 +3 1 crate\n"
                                      "9 100000 -100000 0 100000 2147483647 -2147483648 0 goal");  // no final line end
    auto w = filledWorld();
    // Kept to prove that a successful load writes to the objects and their count but not to
    // players or ais.
    const world before = *w;
    const auto [result, log] = load(w.get(), path);
    ASSERT_EQ(result, 0) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(w->noOfObjects, 4);

    struct Expected {
        int id, movable, property;
        box b;
    };
    // The last entry sits on the limits: x and y may reach 100000 either way, width and height run
    // from 0 to 100000, and dx and dy may take any int. A width of 0 is therefore valid to the
    // loader.
    const Expected expected[] = {
        {0, 0, OBJECT_SPAWN, {40, 520, 40, 40, 0, 0}},
        {7, 0, OBJECT_SOLID, {-10, 0, 10, 600, 0, 0}},
        {3, 1, OBJECT_CRATE, {160, 520, 40, 40, -2, 3}},
        {9, 0, OBJECT_GOAL, {100000, -100000, 0, 100000, 2147483647, -2147483648}},  // the edges of the range
    };
    for (int i = 0; i < 4; i++) {
        const object& o = w->objects[i];
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(o.id, expected[i].id);
        EXPECT_EQ(o.movable, expected[i].movable);
        EXPECT_EQ(o.property, expected[i].property);
        // One memcmp covers all six numbers of the box, and the streamed values show which of them
        // differed.
        EXPECT_EQ(std::memcmp(&o.box, &expected[i].b, sizeof(box)), 0)
            << o.box.x << " " << o.box.y << " " << o.box.width << " " << o.box.height << " " << o.box.dx << " "
            << o.box.dy;
    }
    // The records the map does not use are cleared; the rest of the world is untouched.
    const object zero{};
    for (int i = 4; i < kMaxObjects; i++) EXPECT_EQ(std::memcmp(&w->objects[i], &zero, sizeof zero), 0) << i;
    EXPECT_EQ(std::memcmp(w->players, before.players, sizeof before.players), 0);
    EXPECT_EQ(std::memcmp(w->ais, before.ais, sizeof before.ais), 0);
}

// Covers both sides of the limit of kMaxObjects records. The spawn plus ids 1 to 99 fill the table
// exactly, and x equals the id so that the last record can be recognised.
TEST_F(MapLoad, HundredObjectsFitAndTheHundredFirstIsRefused) {
    std::string hundred = SPAWN_LINE;
    for (int i = 1; i < kMaxObjects; i++)
        hundred += std::to_string(i) + " " + std::to_string(i) + " 0 5 5 0 0 0 solid\n";
    auto w = filledWorld();
    auto [result, log] = load(w.get(), writeMap("hundred.dat", hundred));
    ASSERT_EQ(result, 0) << log;
    EXPECT_EQ(w->noOfObjects, 100);
    EXPECT_EQ(w->objects[99].id, 99);
    EXPECT_EQ(w->objects[99].box.x, 99);

    // Taken after the good load, so the refused file has to leave a full map in place, not just
    // filler bytes.
    const world before = *w;
    const std::string path = writeMap("too-many.dat", "# header\n" + hundred + "\n100 0 0 5 5 0 0 0 solid\n");
    std::tie(result, log) = load(w.get(), path);
    EXPECT_NE(result, 0);
    EXPECT_EQ(log, path + ":103: more than 100 objects\n");
    EXPECT_EQ(std::memcmp(w.get(), &before, sizeof before), 0);
}

TEST_F(MapLoad, ABadFileLogsWhereAndWhyAndLeavesTheWorldAsItWas) {
    struct Case {
        const char* name;
        std::string text;
        std::string log;  // after "<path>"
    };
    // The token has 40 digits, and the log is expected to show 32 of them followed by three dots.
    const std::string longLine = std::string(SPAWN_LINE) + "1 " + std::string(40, '7') + " 0 1 1 0 0 0 solid\n";
    const Case cases[] = {
        {"letter in a number", std::string(SPAWN_LINE) + "1 0 0 4o 10 0 0 0 solid\n", ":2: bad number '4o' for width"},
        {"hex number", std::string(SPAWN_LINE) + "1 0x10 0 4 10 0 0 0 solid\n", ":2: bad number '0x10' for x"},
        {"exponent", std::string(SPAWN_LINE) + "1 0 1e3 4 10 0 0 0 solid\n", ":2: bad number '1e3' for y"},
        {"two signs", std::string(SPAWN_LINE) + "1 0 0 4 10 +-1 0 0 solid\n", ":2: bad number '+-1' for dx"},
        {"lone sign", std::string(SPAWN_LINE) + "1 0 0 4 10 0 - 0 solid\n", ":2: bad number '-' for dy"},
        {"control character", std::string(SPAWN_LINE) + std::string("1 0 0 4 1\0 0 0 0 solid\n", 23),
         ":2: bad number '1?' for height"},
        {"above int", std::string(SPAWN_LINE) + "1 2147483648 0 4 10 0 0 0 solid\n",
         ":2: x 2147483648 is out of range"},
        {"below int", std::string(SPAWN_LINE) + "1 0 -2147483649 4 10 0 0 0 solid\n",
         ":2: y -2147483649 is out of range"},
        {"beyond any integer", std::string(SPAWN_LINE) + "99999999999999999999 0 0 4 10 0 0 0 solid\n",
         ":2: id 99999999999999999999 is out of range"},
        {"long token cut in the log", longLine, ":2: x " + std::string(32, '7') + "... is out of range"},
        {"a line too short", std::string(SPAWN_LINE) + "\n1 0 0 4 10 0 0 solid\n",
         ":3: too few fields: expected 9 (id x y width height dx dy movable property), found 8"},
        {"a line too long", std::string(SPAWN_LINE) + "1 0 0 4 10 0 0 0 solid 7\n",
         ":2: too many fields: expected 9 (id x y width height dx dy movable property), found 10"},
        {"negative width", std::string(SPAWN_LINE) + "1 0 0 -4 10 0 0 0 solid\n", ":2: negative width -4"},
        {"negative height", std::string(SPAWN_LINE) + "1 0 0 4 -10 0 0 0 solid\n", ":2: negative height -10"},
        {"spawn at the edge of an int", "0 2147483647 520 40 40 0 0 0 spawn\n",
         ":1: x 2147483647 is outside -100000..100000"},
        {"x just beyond the range", std::string(SPAWN_LINE) + "1 100001 0 4 10 0 0 0 solid\n",
         ":2: x 100001 is outside -100000..100000"},
        {"y just below the range", std::string(SPAWN_LINE) + "1 0 -100001 4 10 0 0 0 solid\n",
         ":2: y -100001 is outside -100000..100000"},
        {"a solid as wide as an int", std::string(SPAWN_LINE) + "1 2147483600 0 2147483647 10 0 0 0 solid\n",
         ":2: x 2147483600 is outside -100000..100000"},
        {"width beyond the range", std::string(SPAWN_LINE) + "1 0 0 100001 10 0 0 0 solid\n",
         ":2: width 100001 is outside 0..100000"},
        {"height beyond the range", std::string(SPAWN_LINE) + "1 0 0 10 2147483647 0 0 0 crate\n",
         ":2: height 2147483647 is outside 0..100000"},
        {"line numbers count lone CRs", std::string("0 40 520 40 40 0 0 0 spawn\r# c\r\r\n1 0 0 4 -1 0 0 0 solid\r"),
         ":4: negative height -1"},
        {"unknown property", std::string(SPAWN_LINE) + "1 0 0 4 10 0 0 0 lava\n",
         ":2: unknown property 'lava' (expected solid, spawn, goal or crate)"},
        {"property as a number", std::string(SPAWN_LINE) + "1 0 0 4 10 0 0 0 3\n",
         ":2: unknown property '3' (expected solid, spawn, goal or crate)"},
        {"movable not 0 or 1", std::string(SPAWN_LINE) + "1 0 0 4 10 0 0 2 crate\n",
         ":2: movable must be 0 or 1, found 2"},
        {"object 0 not the spawn", "# first\n1 0 560 800 40 0 0 0 solid\n" + std::string(SPAWN_LINE),
         ":2: object 0 must be the spawn point, found 'solid'"},
        {"a second spawn", std::string(SPAWN_LINE) + SPAWN_LINE,
         ":2: only object 0 may be the spawn point (this is object 1)"},
        {"no objects", "# nothing but comments\n\n", ": no objects (object 0, the spawn point, is missing)"},
        {"empty file", "", ": no objects (object 0, the spawn point, is missing)"},
        {"far too large", std::string(SPAWN_LINE) + std::string((1 << 20), '#'),
         ": larger than 1048576 bytes, not a map"},
    };
    // Numbers the files, so that each bad map has its own path in the log and none replaces
    // start.dat.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from a good load, so that "unchanged" means the earlier map is still there.
        auto w = filledWorld();
        ASSERT_EQ(load(w.get(), writeMap("start.dat", std::string(SPAWN_LINE) + "1 0 560 800 40 0 0 0 solid\n")).first,
                  0);
        const world before = *w;
        const std::string path = writeMap("bad" + std::to_string(n++) + ".dat", c.text);
        const auto [result, log] = load(w.get(), path);
        EXPECT_NE(result, 0);
        // The whole log is compared, so a second message or a missing line end fails the case as
        // well.
        EXPECT_EQ(log, path + c.log + "\n");
        EXPECT_EQ(std::memcmp(w.get(), &before, sizeof before), 0) << "the world changed";
    }
}

TEST_F(MapLoad, AFileThatCannotBeReadLeavesTheWorldUnchanged) {
    const std::string missing = (dir / "missing.dat").string();
    // The fixture's own directory serves as a path that exists but is not a regular file.
    const std::string directory = dir.string();
    const std::pair<std::string, std::string> cases[] = {
        {missing, missing + ": cannot open: No such file or directory\n"},
        {directory, directory + ": not a regular file (a directory)\n"},
        {"/dev/null", "/dev/null: not a regular file (a device)\n"},
    };
    for (const auto& [path, expectedLog] : cases) {
        auto w = filledWorld();
        const world before = *w;
        const auto [result, log] = load(w.get(), path);
        EXPECT_NE(result, 0);
        EXPECT_EQ(log, expectedLog);
        EXPECT_EQ(std::memcmp(w.get(), &before, sizeof before), 0) << path;
    }
    auto w = filledWorld();
    const world before = *w;
    // For null arguments only a non-zero result and some log text are required; the wording is
    // left open.
    EXPECT_NE(stderrOf([&] { EXPECT_NE(mapLoad(w.get(), nullptr), 0); }), "");
    EXPECT_NE(stderrOf([&] { EXPECT_NE(mapLoad(nullptr, missing.c_str()), 0); }), "");
    EXPECT_EQ(std::memcmp(w.get(), &before, sizeof before), 0);
}

// Opening a FIFO for reading normally blocks until a writer opens it. The load therefore runs on
// its own thread, and the test thread can free it if it gets stuck, so that a failure is reported
// instead of a hang.
TEST_F(MapLoad, AFifoIsRefusedAtOnceRatherThanWaitedOn) {
    const std::string fifo = (dir / "fifo.dat").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto w = filledWorld();
    const world before = *w;
    std::string log;
    int result = 0;
    std::thread loader([&] { log = stderrOf([&] { result = mapLoad(w.get(), fifo.c_str()); }); });
    // Bounded: a loader stuck in open() is released by a writer that comes and goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool released = false;
    while (std::chrono::steady_clock::now() < deadline && !released) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!log.empty()) break;
        // In about the last 20 ms before the deadline, a writer is tried. With O_NONBLOCK this
        // open fails unless a reader has the FIFO open or is waiting in open, so a valid
        // descriptor shows that the loader was stuck. Opening and closing it lets the loader go
        // on, and the join below can finish.
        if (std::chrono::steady_clock::now() + std::chrono::milliseconds(20) >= deadline) {
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            released = writer >= 0;
            if (writer >= 0) close(writer);
        }
    }
    loader.join();
    EXPECT_FALSE(released) << "mapLoad waited for a writer on the FIFO";
    EXPECT_NE(result, 0);
    EXPECT_EQ(log, fifo + ": not a regular file (a FIFO)\n");
    EXPECT_EQ(std::memcmp(w.get(), &before, sizeof before), 0);
}

TEST_F(MapLoad, AllThreeLineEndsAreAcceptedEvenMixed) {
    // Four lines but three objects. A line end that went unnoticed would run two lines together
    // and change the count or the last record.
    const std::string body[] = {"0 40 520 40 40 0 0 0 spawn", "# comment", "1 0 560 800 40 0 0 0 solid",
                                "2 200 520 40 40 0 0 1 crate"};
    for (const std::string end : {"\n", "\r\n", "\r", "mixed"}) {
        SCOPED_TRACE(end == "\r" ? "CR" : end == "\n" ? "LF" : end == "\r\n" ? "CRLF" : end);
        std::string text;
        // One line end for each body line: CR after the spawn, LF after the comment, CRLF after
        // the solid and CR after the crate.
        const char* mixed[] = {"\r", "\n", "\r\n", "\r"};
        for (int i = 0; i < 4; ++i) text += body[i] + (end == "mixed" ? std::string(mixed[i]) : end);
        auto w = filledWorld();
        const auto [result, log] = load(w.get(), writeMap("ends.dat", text));
        ASSERT_EQ(result, 0) << log;
        EXPECT_EQ(w->noOfObjects, 3);
        EXPECT_EQ(w->objects[2].box.x, 200);
        EXPECT_EQ(w->objects[2].property, OBJECT_CRATE);
    }
}

// A load must rebuild the objects from the file alone, whatever an earlier load or later movement
// left in the world.
TEST_F(MapLoad, ASecondLoadPutsMovedObjectsBackAndClearsLeftovers) {
    const std::string big = writeMap("big.dat", std::string(SPAWN_LINE) + "1 0 560 800 40 0 0 0 solid\n"
                                                                          "2 160 520 40 40 0 0 1 crate\n"
                                                                          "3 740 140 40 60 0 0 0 goal\n");
    const std::string small = writeMap("small.dat", std::string(SPAWN_LINE) + "1 0 560 800 40 0 0 0 solid\n");
    auto w = filledWorld();
    ASSERT_EQ(load(w.get(), big).first, 0);
    // The server's coordinate messages move things between two round set-ups.
    w->objects[2].box.x = 400;
    w->objects[2].box.y = 100;
    w->objects[0].box.x = 1;
    // Loading the same file again must restore x 400 to 160 and y 100 to 520 for the crate, and x
    // 1 to 40 for the spawn.
    ASSERT_EQ(load(w.get(), big).first, 0);
    EXPECT_EQ(w->objects[2].box.x, 160);
    EXPECT_EQ(w->objects[2].box.y, 520);
    EXPECT_EQ(w->objects[0].box.x, 40);
    EXPECT_EQ(w->noOfObjects, 4);

    // The smaller map uses records 0 and 1, so records 2 and 3 of the bigger map must be zeroed
    // and not merely left beyond the count.
    ASSERT_EQ(load(w.get(), small).first, 0);
    EXPECT_EQ(w->noOfObjects, 2);
    const object zero{};
    EXPECT_EQ(std::memcmp(&w->objects[2], &zero, sizeof zero), 0) << "the crate of the bigger map is left";
    EXPECT_EQ(std::memcmp(&w->objects[3], &zero, sizeof zero), 0) << "the goal of the bigger map is left";
}

// The level the game ships: it loads, and it keeps the promises the server and
// the drawing rely on.
TEST(ShippedLevel, LoadsAndIsAPlayableLevel) {
    const std::string path = std::string(GAME_SOURCE_DIR) + "/levels/map1.dat";
    auto w = filledWorld();
    int result = -1;
    const std::string log = stderrOf([&] { result = mapLoad(w.get(), path.c_str()); });
    ASSERT_EQ(result, 0) << log;
    EXPECT_EQ(log, "");
    const int count = w->noOfObjects;
    ASSERT_GE(count, 1);

    // The comparisons are strict, so boxes that only share an edge do not overlap. A crate resting
    // on the floor is allowed.
    auto overlap = [](const box& a, const box& b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    auto blocks = [](const object& o) { return o.property == OBJECT_SOLID || o.property == OBJECT_CRATE; };

    // The spawn point is a player's box standing on something solid.
    const box& spawn = w->objects[0].box;
    EXPECT_EQ(w->objects[0].property, OBJECT_SPAWN);
    EXPECT_EQ(spawn.width, 40);
    EXPECT_EQ(spawn.height, 40);
    bool standing = false;
    for (int i = 1; i < count; i++) {
        const box& b = w->objects[i].box;
        // Standing means that the top of the block is exactly at the bottom of the spawn and that
        // the two share some width. A spawn at y 520 with height 40 needs a block whose y is 560.
        if (blocks(w->objects[i]) && b.y == spawn.y + spawn.height && b.x < spawn.x + spawn.width &&
            spawn.x < b.x + b.width)
            standing = true;
    }
    EXPECT_TRUE(standing) << "the spawn point floats";

    int goals = 0;
    for (int i = 0; i < count; i++) {
        const object& o = w->objects[i];
        SCOPED_TRACE("object " + std::to_string(i));
        goals += o.property == OBJECT_GOAL;
        // Crates, and only crates, are movable; a crate is a player's size.
        EXPECT_EQ(o.movable != 0, o.property == OBJECT_CRATE);
        if (o.property == OBJECT_CRATE) {
            EXPECT_EQ(o.box.width, 40);
            EXPECT_EQ(o.box.height, 40);
        }
        // Stricter than the loader, which accepts a size of 0.
        EXPECT_GT(o.box.width, 0);
        EXPECT_GT(o.box.height, 0);
        // On the screen, or just beside it (the walls).
        EXPECT_GE(o.box.x, -10);
        // The screen is 800 wide, and the margin of 10 on either side leaves room for the walls.
        // There is no such margin below 600.
        EXPECT_LE(o.box.x + o.box.width, 810);
        EXPECT_GE(o.box.y, -10);
        EXPECT_LE(o.box.y + o.box.height, 600);
        // Nothing starts inside something solid (each pair of solids is looked at once).
        for (int j = 0; j < count; j++) {
            // For solids 1 and 2 the pair is checked at i = 1 and skipped at i = 2. A spawn or
            // goal does not block, so its pair with a solid comes up only when it is the outer
            // object and must be checked for lower j too.
            const bool pairSeen = blocks(o) && j < i;
            if (j != i && !pairSeen && blocks(w->objects[j])) {
                EXPECT_FALSE(overlap(o.box, w->objects[j].box)) << "overlaps object " << j;
            }
        }
    }
    EXPECT_EQ(goals, 1);

    // Walls on both sides, so nobody leaves the screen.
    bool leftWall = false, rightWall = false;
    for (int i = 0; i < count; i++) {
        const object& o = w->objects[i];
        // A wall counts only if it is one solid that spans the full height, from y 0 or above down
        // to 600 or below.
        if (o.property != OBJECT_SOLID || o.box.y > 0 || o.box.y + o.box.height < 600) continue;
        // The inner face must lie exactly on the screen's edge: x -10 with width 10 ends at 0. The
        // right wall has to start at 800.
        leftWall |= o.box.x + o.box.width == 0;
        rightWall |= o.box.x == 800;
    }
    EXPECT_TRUE(leftWall);
    EXPECT_TRUE(rightWall);
}

}  // namespace
