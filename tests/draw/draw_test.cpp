// The drawing library on SDL's dummy video driver: pixels are read back from the
// window surface that initGraphics opened.
#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "canvas/backdrops.h"
#include "canvas/canvas.h"
#include "canvas/looks.h"
#include "canvas/text.h"
#include "dummy_window.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "graphics/structure.h"
#include "network/udp_protocol.h"
#include "picture.h"
#include "scripted_server.h"

namespace {

[[maybe_unused]] const auto* const kWindow = ::testing::AddGlobalTestEnvironment(new test_draw::DummyWindow);

constexpr SDL_Color kBlue = {0, 0, 255, 0};
constexpr SDL_Color kCyan = {0, 255, 255, 0};
constexpr SDL_Color kRed = {200, 40, 40, 0};

Uint32 packed(SDL_Color c) { return (Uint32(c.r) << 16) | (Uint32(c.g) << 8) | c.b; }

Uint32 at(int x, int y) {
    SDL_Surface* s = SDL_GetVideoSurface();
    Uint32 raw = *reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch + x * 4);
    Uint8 r, g, b;
    SDL_GetRGB(raw, s->format, &r, &g, &b);
    return (Uint32(r) << 16) | (Uint32(g) << 8) | b;
}

// Pixels equal to colour in the rectangle (clipped to the window).
int count(SDL_Color colour, int x, int y, int w, int h) {
    SDL_Surface* s = SDL_GetVideoSurface();
    int n = 0;
    for (int yy = std::max(0, y); yy < std::min(s->h, y + h); ++yy)
        for (int xx = std::max(0, x); xx < std::min(s->w, x + w); ++xx)
            if (at(xx, yy) == packed(colour)) ++n;
    return n;
}

std::vector<Uint32> snapshot(int x = 0, int y = 0, int w = kScreenWidth, int h = kScreenHeight) {
    std::vector<Uint32> out;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) out.push_back(at(xx, yy));
    return out;
}

// Paints the window behind the drawing library's back, and says so as every such
// painter must (the next picture of the world is then painted whole).
void fillWindow(SDL_Color c) {
    SDL_Surface* s = SDL_GetVideoSurface();
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, c.r, c.g, c.b));
    canvas::windowTouched();
}

constexpr SDL_Color kMagenta = {255, 0, 255, 0};

void frame(world& w, int objects, SDL_Color objectColour, int players, SDL_Color playerColour) {
    startDraw();
    drawBackground(kScreenWidth, kScreenHeight);
    drawObjects(&w, objects, &objectColour);
    drawPlayers(&w, players, &playerColour);
    endDraw();
}

box makeBox(int x, int y, int w, int h) { return box{x, y, w, h, 0, 0}; }

// Writes a box where the record after the last one of an array would keep its box:
// what a count one too large would read.
template <typename Record>
void plantBeyond(world& w, size_t arrayOffset, size_t length, size_t boxOffset, const box& b) {
    std::memcpy(reinterpret_cast<char*>(&w) + arrayOffset + length * sizeof(Record) + boxOffset, &b, sizeof b);
}

struct ObjectCase {
    int property;
    SDL_Color colour;
};

class ObjectLook : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectLook, MostOfTheBoxIsTheGivenColourWithADifferentEdge) {
    static world w{};
    w.objects[0].property = GetParam().property;
    w.objects[0].movable = GetParam().property == OBJECT_CRATE;
    w.objects[0].box = makeBox(300, 200, 120, 60);
    w.objects[1].property = GetParam().property;
    w.objects[1].box = makeBox(100, 400, 40, 40);
    frame(w, kMaxObjects, GetParam().colour, 0, kCyan);

    for (const box& b : {w.objects[0].box, w.objects[1].box}) {
        SCOPED_TRACE(::testing::Message() << "box at " << b.x << "," << b.y);
        EXPECT_EQ(at(b.x + b.width / 2, b.y + b.height / 2), packed(GetParam().colour));
        EXPECT_GE(count(GetParam().colour, b.x, b.y, b.width, b.height), b.width * b.height * 6 / 10);
        EXPECT_GE(count(GetParam().colour, b.x + b.width / 4, b.y + b.height / 4, b.width / 2, b.height / 2),
                  b.width * b.height / 4 * 7 / 10);
        EXPECT_NE(at(b.x, b.y + b.height / 2), packed(GetParam().colour)) << "an outline marks the edge";
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, ObjectLook,
                         ::testing::Values(ObjectCase{OBJECT_SOLID, kBlue}, ObjectCase{OBJECT_CRATE, kBlue},
                                           ObjectCase{OBJECT_GOAL, kBlue}, ObjectCase{OBJECT_SPAWN, kBlue},
                                           ObjectCase{77, kBlue}, ObjectCase{OBJECT_SOLID, kRed},
                                           ObjectCase{OBJECT_CRATE, kRed}, ObjectCase{OBJECT_GOAL, kRed}));

TEST(ObjectLook, SolidCrateAndGoalLookDifferent) {
    static world w{};
    const int properties[] = {OBJECT_SOLID, OBJECT_CRATE, OBJECT_GOAL};
    std::vector<std::vector<Uint32>> looks;
    for (int p : properties) {
        w.objects[0].property = p;
        w.objects[0].box = makeBox(300, 300, 60, 60);
        frame(w, 1, kBlue, 0, kCyan);
        looks.push_back(snapshot(290, 240, 80, 130));
    }
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_NE(looks[0], looks[2]);
    EXPECT_NE(looks[1], looks[2]);
}

TEST(PlayerLook, BoxInTheGivenColourWithTheTeamsMark) {
    static world w{};
    w.players[0].id = 1;
    w.players[0].team = 1;
    w.players[0].box = makeBox(200, 300, 40, 40);
    w.players[1].id = 2;
    w.players[1].team = 0;
    w.players[1].box = makeBox(500, 300, 40, 40);
    frame(w, 0, kBlue, 2, kCyan);

    const SDL_Color team1 = canvas::teamColour(1), team0 = canvas::teamColour(0);
    ASSERT_NE(packed(team1), packed(team0));
    for (const player& p : {w.players[0], w.players[1]}) {
        SCOPED_TRACE(::testing::Message() << "player " << p.id);
        const box& b = p.box;
        EXPECT_EQ(at(b.x + b.width / 2, b.y + b.height / 2), packed(kCyan));
        EXPECT_GE(count(kCyan, b.x, b.y, b.width, b.height), b.width * b.height * 6 / 10);
        EXPECT_NE(at(b.x, b.y + b.height / 2), packed(kCyan)) << "an outline marks the edge";
        // The mark of the player's own team is there, the other team's is not.
        const SDL_Color own = p.team == 1 ? team1 : team0, other = p.team == 1 ? team0 : team1;
        EXPECT_GT(count(own, b.x - 10, b.y - 30, b.width + 20, b.height + 30), 20);
        EXPECT_EQ(count(other, b.x - 10, b.y - 30, b.width + 20, b.height + 30), 0);
    }
}

TEST(PlayerLook, IdsAreShownAndRenderedOnlyOnce) {
    if (!canvas::openFonts()) GTEST_SKIP() << "DejaVu Sans is not installed";
    static world w{};
    for (int i = 0; i < kMaxPlayers; ++i) {
        w.players[i].id = i + 1;
        w.players[i].team = 1;  // one team, so only the number tells two tags apart
        w.players[i].box = makeBox(60 + i * 120, 300, 40, 40);
    }
    frame(w, 0, kBlue, kMaxPlayers, kCyan);
    const unsigned long renders = canvas::textRenders();
    std::vector<std::vector<Uint32>> tags;
    for (int i = 0; i < kMaxPlayers; ++i) tags.push_back(snapshot(60 + i * 120 - 10, 270, 60, 30));
    for (int i = 1; i < kMaxPlayers; ++i) EXPECT_NE(tags[0], tags[i]) << "the tag of player " << i + 1;

    for (int n = 0; n < 20; ++n) frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    EXPECT_EQ(canvas::textRenders(), renders) << "unchanged ids are not rendered again";
}

// Sessions with an in-test server on loopback, so that the transport knows a local id:
// the id of the session opened last, while it is open.
class LocalSessions {
public:
    ~LocalSessions() {
        for (connection_data& c : sessions_) end_session(&c);
    }
    // Opens one more session; its id, or 0.
    uint32_t open() {
        if (!server_.ok()) return 0;
        char ip[] = "127.0.0.1";
        connection_data& c = sessions_.emplace_back();
        return connect_session(&c, ip, server_.port(), 0) == 0 ? c.client_id : 0;
    }
    void closeLast() { end_session(&sessions_.back()); }

private:
    test_support::ScriptedServer server_{0};  // declared first: it outlives the sessions
    std::deque<connection_data> sessions_;    // a deque: a record keeps its address as more are added
};

// Leftmost to rightmost column holding a pixel of colour in the rectangle; 0 when none.
int extent(SDL_Color colour, int x, int y, int w, int h) {
    int left = INT_MAX, right = -1;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            if (at(xx, yy) == packed(colour)) {
                left = std::min(left, xx);
                right = std::max(right, xx);
            }
    return right < 0 ? 0 : right - left + 1;
}

TEST(LocalPlayer, IsMarkedWithARingAndAPointerAndKeepsTheColourPassed) {
    LocalSessions sessions;
    const uint32_t me = sessions.open();
    ASSERT_EQ(me, 1u) << "no session with the in-test server";
    ASSERT_EQ(udp_client_local_id(), me);
    static world w{};
    for (int i = 0; i < 3; ++i) {
        w.players[i].id = i + 1;
        w.players[i].team = teamOf(i + 1);
        w.players[i].box = makeBox(150 + i * 200, 300, 40, 40);
    }
    w.players[2].box = makeBox(550, 0, 40, 40);  // at the top edge: no room above the tag
    frame(w, 0, kBlue, 3, kCyan);

    const SDL_Color you = canvas::youColour();
    for (const player& p : {w.players[0], w.players[1]}) {
        SCOPED_TRACE(::testing::Message() << "player " << p.id);
        const box& b = p.box;
        EXPECT_EQ(at(b.x + b.width / 2, b.y + b.height / 2), packed(kCyan)) << "the box keeps the colour passed";
        EXPECT_EQ(at(b.x - 1, b.y + b.height / 2), packed(canvas::teamColour(p.team))) << "a ring in the team's colour";
        EXPECT_EQ(at(b.x + b.width, b.y + b.height / 2), packed(canvas::teamColour(p.team)));
        const int ring = count(you, b.x - 6, b.y + 5, b.width + 12, b.height);  // the sides, below the tag
        const int pointer = count(you, b.x - 10, b.y - 60, b.width + 20, 30);   // above the tag
        if (static_cast<uint32_t>(p.id) == me) {
            EXPECT_GE(ring, 2 * 3 * b.height) << "a ring on both sides";
            EXPECT_GT(pointer, 150) << "the you pointer";
        } else {
            EXPECT_EQ(ring, 0);
            EXPECT_EQ(pointer, 0);
        }
    }

    // A second session makes player 2 the local one; now it stands at the top edge,
    // so its pointer stands beside its tag.
    EXPECT_EQ(sessions.open(), 2u);
    EXPECT_EQ(udp_client_local_id(), 2u);
    std::swap(w.players[1].box, w.players[2].box);
    frame(w, 0, kBlue, 3, kCyan);
    const box& top = w.players[1].box;
    EXPECT_EQ(at(top.x + top.width / 2, top.y + top.height / 2), packed(kCyan));
    EXPECT_GT(count(you, top.x + top.width / 2, 0, 60, 20), 100) << "the pointer beside the tag";
    EXPECT_EQ(count(you, w.players[0].box.x - 10, 230, 60, 120), 0) << "player 1 is not the local one any more";

    // With its session ended, nobody is marked.
    sessions.closeLast();
    EXPECT_EQ(udp_client_local_id(), 0u);
    frame(w, 0, kBlue, 3, kCyan);
    EXPECT_EQ(count(you, 0, 0, kScreenWidth, kScreenHeight), 0);
}

TEST(Bounds, RecordsWithoutAreaDrawNothing) {
    static world w{};
    const box empty[] = {makeBox(100, 100, 0, 50),   makeBox(200, 100, 50, 0),  makeBox(300, 100, 0, 0),
                         makeBox(400, 100, -20, 50), makeBox(500, 100, 50, -1), makeBox(600, 100, INT_MIN, INT_MIN)};
    for (int i = 0; i < kMaxObjects; ++i) {
        w.objects[i].property = i % 4;  // goals too: their flag stands outside the box
        w.objects[i].box = empty[i % 6];
    }
    for (int i = 0; i < kMaxPlayers; ++i) w.players[i].box = empty[i];
    startDraw();
    drawBackground(kScreenWidth, kScreenHeight);
    endDraw();
    const std::vector<Uint32> before = snapshot();
    frame(w, kMaxObjects, kRed, kMaxPlayers, kRed);
    EXPECT_EQ(snapshot(), before);
}

struct CountCase {
    int count;
    int drawn;  // how many of the six players / hundred objects appear
};

class PlayerCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(PlayerCount, AtMostSixAreDrawnAndNothingBeyondIsRead) {
    static world w{};
    for (int i = 0; i < kMaxPlayers; ++i) {
        w.players[i].id = i + 1;
        w.players[i].team = i % 2;
        w.players[i].box = makeBox(40 + i * 120, 300, 40, 40);
    }
    // What a seventh player record would hold: a box in plain view.
    plantBeyond<player>(w, offsetof(world, players), kMaxPlayers, offsetof(player, box), makeBox(360, 450, 60, 60));
    frame(w, 0, kBlue, GetParam().count, kCyan);
    for (int i = 0; i < kMaxPlayers; ++i)
        EXPECT_EQ(at(60 + i * 120, 320) == packed(kCyan), i < GetParam().drawn) << "player " << i + 1;
    EXPECT_EQ(count(kCyan, 360, 450, 60, 60), 0) << "no seventh player";
}

INSTANTIATE_TEST_SUITE_P(Counts, PlayerCount,
                         ::testing::Values(CountCase{0, 0}, CountCase{3, 3}, CountCase{6, 6}, CountCase{7, 6},
                                           CountCase{1000, 6}, CountCase{INT_MAX, 6}, CountCase{-1, 0},
                                           CountCase{INT_MIN, 0}));

class ObjectCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ObjectCount, AtMostAHundredAreDrawnAndNothingBeyondIsRead) {
    static world w{};
    for (int i = 0; i < kMaxObjects; ++i) w.objects[i].box = makeBox((i % 20) * 40, (i / 20) * 40, 30, 30);
    plantBeyond<object>(w, offsetof(world, objects), kMaxObjects, offsetof(object, box), makeBox(360, 450, 60, 60));
    frame(w, GetParam().count, kRed, 0, kCyan);
    int drawn = 0;
    for (int i = 0; i < kMaxObjects; ++i) drawn += at((i % 20) * 40 + 15, (i / 20) * 40 + 15) == packed(kRed);
    EXPECT_EQ(drawn, GetParam().drawn);
    EXPECT_EQ(count(kRed, 360, 450, 60, 60), 0) << "no object number 101";
}

INSTANTIATE_TEST_SUITE_P(Counts, ObjectCount,
                         ::testing::Values(CountCase{0, 0}, CountCase{40, 40}, CountCase{100, 100}, CountCase{101, 100},
                                           CountCase{INT_MAX, 100}, CountCase{-5, 0}, CountCase{INT_MIN, 0}));

struct EdgeCase {
    box b;
    int seenX, seenY;  // a window pixel inside the visible part, or -1
};

class OffScreen : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(OffScreen, BoxesAreClippedToTheWindow) {
    static world w{};
    const EdgeCase& c = GetParam();
    for (int p : {OBJECT_SOLID, OBJECT_CRATE, OBJECT_GOAL, OBJECT_SPAWN}) {
        SCOPED_TRACE(::testing::Message() << "property " << p);
        w.objects[0].property = p;
        w.objects[0].box = c.b;
        frame(w, 1, kRed, 0, kCyan);
        if (c.seenX >= 0) {
            EXPECT_EQ(at(c.seenX, c.seenY), packed(kRed));
        }
    }
    w.players[0].id = 1;
    w.players[0].box = c.b;
    frame(w, 0, kRed, 1, kCyan);
    if (c.seenX >= 0) {
        EXPECT_EQ(at(c.seenX, c.seenY), packed(kCyan));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, OffScreen,
    ::testing::Values(EdgeCase{makeBox(-30, 100, 60, 60), 12, 130},                   // over the left edge
                      EdgeCase{makeBox(100, -30, 60, 60), 110, 20},                   // over the top edge
                      EdgeCase{makeBox(770, 570, 60, 60), 778, 597},                  // over the bottom right corner
                      EdgeCase{makeBox(-1000000, 200, 3000000, 60), 400, 230},        // wider than any window
                      EdgeCase{makeBox(-100, -100, INT_MAX, INT_MAX), 400, 300},      // huge
                      EdgeCase{makeBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX), -1, -1},  // ends just before 0, 0
                      EdgeCase{makeBox(INT_MAX, INT_MAX, INT_MAX, INT_MAX), -1, -1},  // sums past INT_MAX
                      EdgeCase{makeBox(INT_MAX - 10, 300, 100, 100), -1, -1},
                      EdgeCase{makeBox(40000, 40000, 60, 60), -1, -1},  // past SDL's 16-bit rectangles
                      EdgeCase{makeBox(-40000, 300, 40060, 60), 30, 330},
                      EdgeCase{makeBox(900, 100, 60, 60), -1, -1},     // wholly off to the right
                      EdgeCase{makeBox(100, -500, 60, 60), -1, -1}));  // wholly above

struct ScreenCase {
    const char* name;
    void (*draw)(int, int);
};

void winTeam1(int w, int h) { drawWinScr(w, h, 1); }
void winTeamOdd(int w, int h) { drawWinScr(w, h, INT_MIN); }

class FullWindow : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(FullWindow, CoversEveryPixelAndClampsItsSize) {
    fillWindow(kMagenta);
    startDraw();
    GetParam().draw(kScreenWidth, kScreenHeight);
    endDraw();
    EXPECT_EQ(count(kMagenta, 0, 0, kScreenWidth, kScreenHeight), 0);

    fillWindow(kMagenta);
    GetParam().draw(100000, INT_MAX);
    EXPECT_EQ(count(kMagenta, 0, 0, kScreenWidth, kScreenHeight), 0);

    fillWindow(kMagenta);
    GetParam().draw(-5, 600);
    GetParam().draw(800, 0);
    EXPECT_EQ(count(kMagenta, 0, 0, kScreenWidth, kScreenHeight), kScreenWidth * kScreenHeight);

    fillWindow(kMagenta);
    GetParam().draw(200, 100);
    EXPECT_EQ(count(kMagenta, 0, 0, 200, 100), 0);
    EXPECT_EQ(count(kMagenta, 200, 0, 600, 600) + count(kMagenta, 0, 100, 200, 500), 600 * 600 + 200 * 500);
}

INSTANTIATE_TEST_SUITE_P(Screens, FullWindow,
                         ::testing::Values(ScreenCase{"background", drawBackground}, ScreenCase{"load", drawLoadScr},
                                           ScreenCase{"win", winTeam1}, ScreenCase{"winOdd", winTeamOdd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WinScreen, NamesTheTeamItIsGiven) {
    if (!canvas::openFonts()) GTEST_SKIP() << "DejaVu Sans is not installed";
    const int teams[] = {0, 1, 2, -1, 123456};
    std::vector<std::vector<Uint32>> pictures;
    for (int team : teams) {
        drawWinScr(kScreenWidth, kScreenHeight, team);
        pictures.push_back(snapshot(0, 200, kScreenWidth, 160));
    }
    for (size_t i = 0; i < pictures.size(); ++i)
        for (size_t j = i + 1; j < pictures.size(); ++j)
            EXPECT_NE(pictures[i], pictures[j]) << "teams " << teams[i] << " and " << teams[j];
    // The winner's name is written in its team's colour.
    drawWinScr(kScreenWidth, kScreenHeight, 1);
    EXPECT_GT(count(canvas::teamColour(1), 100, 240, 600, 120), 500);
    drawWinScr(kScreenWidth, kScreenHeight, 0);
    EXPECT_GT(count(canvas::teamColour(0), 100, 240, 600, 120), 500);
}

TEST(WinScreen, SpeaksFromTheLocalPlayersSideAndKeepsTheTally) {
    if (!canvas::openFonts()) GTEST_SKIP() << "DejaVu Sans is not installed";
    LocalSessions sessions;
    ASSERT_EQ(sessions.open(), 1u) << "the local player plays for team 1";
    const int title = kScreenHeight / 2 - 40, titleH = 80, tally = kScreenHeight / 2 + 60, tallyH = 40;
    auto headline = [&](int team) { return extent(canvas::teamColour(team), 0, title, kScreenWidth, titleH); };
    auto width = [](const char* text) {
        int w = 0, h = 0;
        canvas::textSize(canvas::Face::Title, text, &w, &h);
        return w;
    };
    drawWinScr(kScreenWidth, kScreenHeight, 1);
    EXPECT_NEAR(headline(1), width("Your team wins!"), 12);
    EXPECT_GT(std::abs(headline(1) - width("Team 1 wins")), 40);
    std::vector<Uint32> firstTitle = snapshot(0, title, kScreenWidth, titleH);
    std::vector<Uint32> firstTally = snapshot(0, tally, kScreenWidth, tallyH);
    drawWinScr(kScreenWidth, kScreenHeight, 0);
    EXPECT_NEAR(headline(0), width("Team 0 wins"), 12);

    // Each win counts: the tally changes and the headline does not.
    drawWinScr(kScreenWidth, kScreenHeight, 1);
    EXPECT_EQ(snapshot(0, title, kScreenWidth, titleH), firstTitle);
    EXPECT_NE(snapshot(0, tally, kScreenWidth, tallyH), firstTally);
    std::vector<Uint32> before = snapshot(0, tally, kScreenWidth, tallyH);
    drawWinScr(kScreenWidth, kScreenHeight, 7);  // no such team: counted for neither
    drawWinScr(kScreenWidth, kScreenHeight, 1);
    EXPECT_NE(snapshot(0, tally, kScreenWidth, tallyH), before);
    // The tally is written in both teams' colours.
    EXPECT_GT(count(canvas::teamColour(1), 0, tally, kScreenWidth, tallyH), 20);
    EXPECT_GT(count(canvas::teamColour(0), 0, tally, kScreenWidth, tallyH), 20);
}

TEST(WinScreen, EverythingARoundAndItsWinScreenNeedIsMadeAtTheLoadScreen) {
    if (!canvas::openFonts()) GTEST_SKIP() << "DejaVu Sans is not installed";
    LocalSessions sessions;
    ASSERT_EQ(sessions.open(), 1u);
    canvas::releaseAll();  // nothing made by the tests before
    startDraw();
    drawLoadScr(kScreenWidth, kScreenHeight);
    endDraw();
    const unsigned long renders = canvas::textRenders();
    static world w{};
    for (int i = 0; i < kMaxPlayers; ++i) {
        w.players[i].id = i + 1;
        w.players[i].team = teamOf(i + 1);
        w.players[i].box = makeBox(60 + i * 120, 300, 40, 40);
    }
    for (int n = 0; n < 12; ++n) {
        frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
        startDraw();
        drawWinScr(kScreenWidth, kScreenHeight, n % 2);
        endDraw();
    }
    EXPECT_EQ(canvas::textRenders(), renders) << "a text was rendered in a round or on a win screen";
}

// Reads what the code under test printed on stdout.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDOUT_FILENO);
    }
    std::string finish() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        std::string text;
        std::rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        std::fclose(file_);
        return text;
    }

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

int lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

class NoFont : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { canvas::setFontDirectory(nullptr); }
};

TEST_P(NoFont, EverythingDrawsWithoutTextAfterOneLogLine) {
    std::string pattern = (std::filesystem::temp_directory_path() / "draw_test_fonts_XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const char* folder = name.data();
    const std::string garbage = std::string(folder) + "/DejaVuSans.ttf";
    if (std::string(GetParam()) == "unreadable") {
        std::FILE* f = std::fopen(garbage.c_str(), "wb");
        std::fputs("this is not a font", f);
        std::fclose(f);
    }
    canvas::setFontDirectory(folder);

    StdoutCapture capture;
    static world w{};
    w.objects[0].box = makeBox(100, 100, 80, 40);
    w.players[0].id = 1;
    w.players[0].box = makeBox(300, 300, 40, 40);
    fillWindow(kMagenta);
    startDraw();
    drawLoadScr(kScreenWidth, kScreenHeight);
    endDraw();
    const int loadMagenta = count(kMagenta, 0, 0, kScreenWidth, kScreenHeight);
    drawWinScr(kScreenWidth, kScreenHeight, 1);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    const std::string log = capture.finish();

    EXPECT_EQ(loadMagenta, 0);
    EXPECT_EQ(at(140, 120), packed(kBlue));
    EXPECT_EQ(at(320, 320), packed(kCyan));
    EXPECT_EQ(lines(log), 1) << log;
    EXPECT_NE(log.find("drawing without text"), std::string::npos) << log;
    EXPECT_NE(log.find(folder), std::string::npos) << "names where it looked: " << log;
    EXPECT_FALSE(canvas::haveFonts());

    std::remove(garbage.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Fonts, NoFont, ::testing::Values("missing", "unreadable"));

TEST(Lifetime, CleanUpTwiceThenDrawingWithoutAWindowDoesNothingThenReopens) {
    static world w{};
    w.objects[0].box = makeBox(100, 100, 80, 40);
    w.players[0].box = makeBox(300, 300, 40, 40);
    clean_up();
    clean_up();
    ASSERT_EQ(SDL_GetVideoSurface(), nullptr);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    drawLoadScr(kScreenWidth, kScreenHeight);
    drawWinScr(kScreenWidth, kScreenHeight, 0);
    endDraw();

    initGraphics();
    ASSERT_NE(SDL_GetVideoSurface(), nullptr);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    EXPECT_EQ(at(140, 120), packed(kBlue));
    EXPECT_EQ(at(320, 320), packed(kCyan));
}

// ---- A picture of the world painted piece by piece ---------------------------------

// The picture as it is painted whole, in order, on a surface of the window's format:
// the sky, every object, every player, with nothing kept from the picture before.
std::vector<Uint32> paintedWhole(const world& w, int objects, SDL_Color objectColour, int players,
                                 SDL_Color playerColour) {
    SDL_Surface* screen = SDL_GetVideoSurface();
    const SDL_PixelFormat* f = screen->format;
    SDL_Surface* whole = SDL_CreateRGBSurface(SDL_SWSURFACE, screen->w, screen->h, f->BitsPerPixel, f->Rmask, f->Gmask,
                                              f->Bmask, 0);
    SDL_BlitSurface(canvas::backdrop(canvas::Backdrop::Sky, screen->w, screen->h), nullptr, whole, nullptr);
    for (int i = 0; i < std::clamp(objects, 0, kMaxObjects); ++i)
        canvas::paintObject(whole, w.objects[i], objectColour);
    for (int i = 0; i < std::clamp(players, 0, kMaxPlayers); ++i)
        canvas::paintPlayer(whole, w.players[i], playerColour);
    std::vector<Uint32> out;
    for (int y = 0; y < whole->h; ++y)
        for (int x = 0; x < whole->w; ++x) {
            Uint8 r, g, b;
            SDL_GetRGB(*reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(whole->pixels) + y * whole->pitch +
                                                        x * 4),
                       whole->format, &r, &g, &b);
            out.push_back((Uint32(r) << 16) | (Uint32(g) << 8) | b);
        }
    SDL_FreeSurface(whole);
    return out;
}

object thing(int property, int movable, int x, int y, int w, int h) {
    object o{};
    o.property = property;
    o.movable = movable;
    o.box = makeBox(x, y, w, h);
    return o;
}

// A round's world: ground, platforms, a wall, the goal and the spawn point that do not
// move, two crates, one of them under a platform that comes later in the list (painted
// over it), and six players.
void setUpRound(world& w) {
    w = world{};
    w.objects[0] = thing(OBJECT_SPAWN, 0, 40, 500, 40, 20);
    w.objects[1] = thing(OBJECT_SOLID, 0, 0, 560, 800, 40);
    w.objects[2] = thing(OBJECT_SOLID, 0, 200, 420, 200, 20);
    w.objects[3] = thing(OBJECT_CRATE, 1, 300, 330, 40, 40);
    w.objects[4] = thing(OBJECT_SOLID, 0, 320, 360, 160, 16);
    w.objects[5] = thing(OBJECT_GOAL, 0, 700, 480, 30, 30);
    w.objects[6] = thing(OBJECT_CRATE, 1, 600, 520, 40, 40);
    w.objects[7] = thing(OBJECT_SOLID, 0, 500, 300, 20, 120);
    for (int i = 0; i < kMaxPlayers; ++i) {
        w.players[i].id = i + 1;
        w.players[i].team = (i + 1) % 2;
        w.players[i].box = makeBox(100 + i * 110, 200 + (i % 3) * 90, 40, 40);
    }
}

// One frame of play: players run, cross each other, climb out over the top edge, leave
// over the left one; crate 3 slides along under platform 4.
void play(world& w, int t) {
    const int dx[kMaxPlayers] = {7, -9, 2, -13, 0, 11};
    const int dy[kMaxPlayers] = {0, 3, -14, 0, 0, -5};
    for (int i = 0; i < kMaxPlayers; ++i) {
        w.players[i].box.x += dx[i];
        w.players[i].box.y += dy[i];
    }
    w.players[4].box.y = 380 + (t % 6) * 2;  // bobs in place
    w.objects[3].box.x += 6;
    w.objects[3].box.y = 330 + (t % 4);
}

TEST(PieceByPiece, EveryPictureIsThePicturePaintedWholeAndOnlyChangedPixelsArePresented) {
    static world w{};
    setUpRound(w);
    const SDL_Color objects = kBlue, players = kCyan;
    std::vector<Uint32> shown;
    int piecewise = 0, frames = 0;
    // Draws one picture of the world and checks it against the whole painting; when only
    // rectangles were presented, also that every pixel that changed is in one of them.
    auto check = [&](int playerCount, SDL_Color objectColour, const char* what) {
        SCOPED_TRACE(::testing::Message() << what << ", frame " << frames);
        frame(w, kMaxObjects, objectColour, playerCount, players);
        const std::vector<Uint32> now = snapshot();
        const std::vector<Uint32> expected = paintedWhole(w, kMaxObjects, objectColour, playerCount, players);
        int wrong = 0, firstWrong = -1;
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i] != expected[i] && wrong++ == 0) firstWrong = static_cast<int>(i);
        EXPECT_EQ(wrong, 0) << "first at " << firstWrong % kScreenWidth << "," << firstWrong / kScreenWidth;
        const draw_picture::Presented& p = draw_picture::lastPresented();
        if (!p.whole && shown.size() == now.size()) {
            ++piecewise;
            long long presented = 0;
            int outside = 0;
            for (const SDL_Rect& r : p.rects) presented += r.w * r.h;
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x) {
                    const size_t i = static_cast<size_t>(y) * kScreenWidth + x;
                    if (now[i] == shown[i]) continue;
                    bool in = false;
                    for (const SDL_Rect& r : p.rects)
                        in = in || (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
                    outside += !in;
                }
            EXPECT_EQ(outside, 0) << "changed pixels left out of the presented rectangles";
            EXPECT_LT(presented, kScreenWidth * kScreenHeight / 2);
        }
        shown = now;
        ++frames;
    };

    // A round: six players, then four (the two that left must go).
    check(kMaxPlayers, objects, "first picture");
    for (int t = 0; t < 40; ++t) {
        play(w, t);
        check(t < 30 ? kMaxPlayers : 4, objects, "round one");
    }
    // Nothing moves: nothing to repaint, and still the same picture.
    check(4, objects, "still");
    EXPECT_TRUE(draw_picture::lastPresented().rects.empty());

    // A platform that cannot move is moved after all (an object message): the scene is
    // painted anew. Then a crate shrinks to nothing, and the objects' colour changes.
    w.objects[2].box.x += 30;
    check(4, objects, "still object moved");
    w.objects[6].box.width = 0;
    check(4, objects, "crate gone");
    check(4, kRed, "other colour");

    // Between rounds: the win screen, the load screen, the new round's first picture
    // (players where the last round left them), then the players at the spawn point.
    startDraw();
    drawWinScr(kScreenWidth, kScreenHeight, 0);
    endDraw();
    EXPECT_TRUE(draw_picture::lastPresented().whole);
    startDraw();
    drawLoadScr(kScreenWidth, kScreenHeight);
    endDraw();
    const world before = w;
    setUpRound(w);
    std::memcpy(w.players, before.players, sizeof w.players);
    check(kMaxPlayers, objects, "round two, first picture");
    for (int i = 0; i < kMaxPlayers; ++i) w.players[i].box = makeBox(40 + i * 6, 460, 40, 40);
    check(kMaxPlayers, objects, "round two, at the spawn point");
    for (int t = 0; t < 20; ++t) {
        play(w, t);
        check(kMaxPlayers, objects, "round two");
    }
    EXPECT_GT(piecewise, 50) << "pictures presented piece by piece";
}

TEST(PieceByPiece, SomeoneElsePaintingTheWindowMakesTheNextPictureWhole) {
    static world w{};
    setUpRound(w);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    play(w, 0);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    ASSERT_FALSE(draw_picture::lastPresented().whole);

    fillWindow(kMagenta);  // a painter from outside the library, which says so
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    EXPECT_TRUE(draw_picture::lastPresented().whole);
    EXPECT_EQ(count(kMagenta, 0, 0, kScreenWidth, kScreenHeight), 0);
    EXPECT_EQ(snapshot(), paintedWhole(w, kMaxObjects, kBlue, kMaxPlayers, kCyan));

    // A call outside a bracket paints at once, and the next picture is whole again.
    drawBackground(kScreenWidth, kScreenHeight);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    EXPECT_TRUE(draw_picture::lastPresented().whole);
    EXPECT_EQ(snapshot(), paintedWhole(w, kMaxObjects, kBlue, kMaxPlayers, kCyan));
}

TEST(Prepared, AfterPrepareDrawingNoPictureRendersText) {
    if (!canvas::openFonts()) GTEST_SKIP() << "DejaVu Sans is not installed";
    canvas::releaseAll();
    prepareDrawing();
    // Enough other texts to push out everything that was not kept.
    for (int i = 0; i < 80; ++i)
        canvas::drawText(SDL_GetVideoSurface(), canvas::Face::Small, std::to_string(i).c_str(), kRed, 0, 0);
    const unsigned long renders = canvas::textRenders();
    static world w{};
    setUpRound(w);
    startDraw();
    drawLoadScr(kScreenWidth, kScreenHeight);
    endDraw();
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    for (int team : {0, 1}) {
        startDraw();
        drawWinScr(kScreenWidth, kScreenHeight, team);
        endDraw();
    }
    EXPECT_EQ(canvas::textRenders(), renders);
}

// The notice that the connection is being restored lies over the world while the
// session of this process has heard nothing from its server for 2 s: players moving
// under it, and its going away, repaint exactly what painting whole paints.
TEST(PieceByPiece, TheRestoringNoticeOverMovingPlayersIsThePicturePaintedWhole) {
    test_support::ScriptedServer server(0);
    ASSERT_TRUE(server.ok()) << server.error();
    connection_data connection{};
    char ip[] = "127.0.0.1";
    ASSERT_EQ(connect_session(&connection, ip, server.port(), 0), 0);
    // Silence from the server, waited for with a bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!udp_client_restoring(2000) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(udp_client_restoring(2000)) << "no 2 s of silence within 10 s";

    static world w{};
    setUpRound(w);
    for (int i = 0; i < 3; ++i) w.players[i].box = makeBox(300 + i * 50, 10, 40, 40);  // under the notice
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    const std::vector<Uint32> withoutNotice = paintedWhole(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    EXPECT_NE(snapshot(), withoutNotice) << "the notice is drawn";
    // Each picture piece by piece, then the same state painted whole by the library.
    auto compare = [&](const char* what) {
        frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
        const bool whole = draw_picture::lastPresented().whole;
        const std::vector<Uint32> pieces = snapshot();
        canvas::windowTouched();
        frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
        EXPECT_EQ(pieces, snapshot()) << what;
        return whole;
    };
    int piecewise = 0;
    for (int t = 0; t < 12; ++t) {
        for (int i = 0; i < 3; ++i) w.players[i].box.x += 9 - 6 * i;
        w.players[1].box.y = 10 + (t % 3) * 7;
        piecewise += !compare("players under the notice");
    }
    EXPECT_GT(piecewise, 6);
    end_session(&connection);
    ASSERT_FALSE(udp_client_restoring(2000));
    piecewise = !compare("the notice gone");
    EXPECT_EQ(piecewise, 1);
    EXPECT_EQ(snapshot(), paintedWhole(w, kMaxObjects, kBlue, kMaxPlayers, kCyan));
}

// The local player's rings and "you" pointer move with it, also to the top edge where
// the pointer goes beside the tag: piece by piece equal to the library painting whole.
TEST(PieceByPiece, TheLocalPlayersMarkMovesWithItAsWhenPaintedWhole) {
    LocalSessions sessions;
    const uint32_t me = sessions.open();
    ASSERT_NE(me, 0u) << "no session with the in-test server";
    static world w{};
    setUpRound(w);
    const int mine = static_cast<int>(me) - 1;
    w.players[mine].box = makeBox(380, 140, 40, 40);
    frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
    int piecewise = 0;
    for (int t = 0; t < 16; ++t) {
        w.players[mine].box.y -= 12;  // up to the top edge and out over it
        w.players[mine].box.x += t % 2 ? 7 : -3;
        w.players[(mine + 1) % kMaxPlayers].box.x = w.players[mine].box.x + 20;  // crossing it
        w.players[(mine + 1) % kMaxPlayers].box.y = w.players[mine].box.y + 10;
        frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
        piecewise += !draw_picture::lastPresented().whole;
        const std::vector<Uint32> pieces = snapshot();
        canvas::windowTouched();
        frame(w, kMaxObjects, kBlue, kMaxPlayers, kCyan);
        EXPECT_EQ(pieces, snapshot()) << "frame " << t << ", local player at y " << w.players[mine].box.y;
    }
    EXPECT_GT(piecewise, 10);
}

}  // namespace
