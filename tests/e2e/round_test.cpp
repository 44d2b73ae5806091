// A round as the player sees it: "noplayers" sets the world up (the dump in the log),
// running frames draw it, coordinate messages move what is drawn, and "win" shows the
// win screen for ten seconds before the client sets up the next round by itself.
#include <X11/keysym.h>

#include <thread>

#include "game_client.h"

namespace e2e {
namespace {

std::string coordinates(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

TEST(Round, NoplayersSetsUpTheWorldAndCoordinateMessagesMoveWhatIsDrawn) {
    ScriptedServer server;
    GameClient client;
    ASSERT_TRUE(client.ready());

    // Seven positions of player 2 before the round: slot buffer 0 holds five, so the
    // first two are overwritten, and the rest wait for the first running frames.
    std::vector<std::string> early;
    for (int k = 0; k < 7; ++k) early.push_back("1,2," + coordinates(100 + 20 * k, 200));
    Round round;
    ASSERT_TRUE(startRound(client, server, 3, &round, early));

    const WorldDump& dump = round.dump;
    EXPECT_EQ(dump.lines.size(), 3u + 100u + 2u) << client.log();
    EXPECT_EQ(dump.playerIds, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(dump.objects.size(), 100u);
    for (const Box& player : dump.players) EXPECT_EQ(player, round.spawn) << "every player starts at the spawn point";

    // The receive thread filed all seven; the main thread applies the last five, in order.
    for (int k = 0; k < 7; ++k) {
        const std::string event = "2," + coordinates(100 + 20 * k, 200);
        EXPECT_GE(client.waitLine(client_log::filed(event, 1), 2s), 0);
    }
    int applied = dump.end;
    for (int k = 2; k < 7; ++k) {
        const int x = 100 + 20 * k;
        const std::string taken = client_log::applied("2," + coordinates(x, 200), 1);
        applied = client.waitLine(taken, 3s, static_cast<size_t>(applied));
        ASSERT_GE(applied, 0);
        // The main thread logs what it made of the event on its next line: wait for that line too.
        std::vector<std::string> next = client.waitMainLines(applied, 2, 3s, "the line after \"" + taken + "\"");
        ASSERT_GE(next.size(), 2u);
        EXPECT_EQ(next[1], "Change player coordinate to [" + std::to_string(x) + ", 200]");
    }
    for (int k = 0; k < 2; ++k)
        EXPECT_FALSE(contains(client.log(), client_log::kAppliedPrefix + "2," + coordinates(100 + 20 * k, 200)))
            << "an overwritten position was applied";

    const Box second = playerBox(220, 200);
    EXPECT_TRUE(client.waitForPicture(
        [&](const Image& shot) {
            return mostlyIn(shot, kPlayerColour, second) && mostlyIn(shot, kPlayerColour, round.spawn);
        },
        3s, "player 2 at [220, 200] and the other two at the spawn point"));

    // In the running round: players 1 and 3 leave the spawn point, object 5 (a crate) moves.
    const Box crateBefore = dump.objects[5];
    const Box first = playerBox(300, 120), third = playerBox(500, 120), crate{600, 250, crateBefore.w, crateBefore.h};
    ASSERT_GT(crate.w * crate.h, 0) << "object 5 of the level has an empty box";
    const size_t from = client.process().lineCount();
    server.send(round.id, "1,1," + coordinates(first.x, first.y), false);
    server.send(round.id, "1,3," + coordinates(third.x, third.y), false);
    server.send(round.id, "2,5," + coordinates(crate.x, crate.y), false);
    EXPECT_GE(client.waitLine("Change object coordinate to [600, 250]", 3s, from), 0);
    EXPECT_GE(client.waitLine("Change player coordinate to [500, 120]", 3s, from), 0);
    Image shot;
    EXPECT_TRUE(client.waitForPicture(
        [&](const Image& s) {
            return mostlyIn(s, kPlayerColour, first) && mostlyIn(s, kPlayerColour, second) &&
                   mostlyIn(s, kPlayerColour, third) && mostlyIn(s, kObjectColour, crate);
        },
        3s, "the three players and object 5 at their new places", &shot));
    EXPECT_FALSE(mostlyIn(shot, kPlayerColour, round.spawn)) << "no player is left at the spawn point";
    EXPECT_FALSE(mostlyIn(shot, kObjectColour, crateBefore)) << "object 5 left its place in the level";
}

TEST(Round, WinShowsTheWinScreenTenSecondsAndTheClientSetsUpTheNextRound) {
    ScriptedServer server;
    GameClient client;
    ASSERT_TRUE(client.ready());
    Round round;
    ASSERT_TRUE(startRound(client, server, 2, &round));
    const Box away = playerBox(300, 120);
    server.send(round.id, "1," + round.me + "," + coordinates(away.x, away.y), false);
    ASSERT_TRUE(client.waitForPicture([&](const Image& s) { return mostlyIn(s, kPlayerColour, away); }, 3s,
                                      "the local player moved to [300, 120]"));

    // Left stays held through both win screens: no message goes out while one shows.
    client.x().keyDown(XK_Left);
    const std::string left = round.me + ",left";
    ASSERT_GE(server.waitForMessage(left, 3s), 0) << "a held Left arrow sends movement messages";

    struct Win {
        int team;
        const std::string& line;
    };
    const Win wins[] = {{teamOf(round.id), kWonLine}, {1 - teamOf(round.id), kLostLine}};
    std::vector<Image> winScreens;
    for (const Win& win : wins) {
        SCOPED_TRACE("team " + std::to_string(win.team) + " wins: " + win.line);
        const size_t from = client.process().lineCount();
        server.send(round.id, "3," + std::to_string(win.team) + ",win", true);
        const int result = client.waitLine(win.line, 5s, from);
        ASSERT_GE(result, 0);
        const std::string& other = win.line == kWonLine ? kLostLine : kWonLine;
        for (const std::string& text : client.mainLines(static_cast<int>(from)))
            EXPECT_NE(text, other) << "one result line per win";

        // The win screen replaces the world (none of the level's blue is left, no
        // player is drawn) and stays as it is while the client waits. A window that
        // is black all over is no win screen yet: the wait goes on past it.
        Image during;
        EXPECT_TRUE(client.waitForPicture(
            [&](const Image& s) {
                const Box all{0, 0, s.width, s.height};
                return pixelsIn(s, kObjectColour, all) < 1000 && pixelsIn(s, 0x000000, all) < all.w * all.h &&
                       !mostlyIn(s, kPlayerColour, away) && !mostlyIn(s, kPlayerColour, round.spawn);
            },
            2s, "the win screen (drawn, without the level's blue and without players)", &during));
        EXPECT_TRUE(winScreens.empty() || winScreens.back().pixels != during.pixels)
            << "the win screens of team 0 and team 1 look the same";
        winScreens.push_back(during);
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(client.screenshot().pixels == during.pixels) << "the win screen changed while it showed";

        const WorldDump next = client.waitForDump(static_cast<size_t>(result), 20s);
        ASSERT_GE(next.end, 0);
        const long long pause = msBetween(client.at(result), client.at(next.start));
        EXPECT_GE(pause, 9500) << "the win screen stays up ten seconds";
        EXPECT_LE(pause, 15000) << "the win screen stays up ten seconds";
        EXPECT_EQ(next.playerIds, (std::vector<int>{1, 2})) << "the next round keeps the announced count";
        for (const Box& player : next.players) EXPECT_EQ(player, round.spawn);

        const Clock::time_point shown = client.at(result) + 100ms, gone = client.at(next.start);
        for (const ServerEvent& m : messagesFrom(server, round.id))
            EXPECT_FALSE(m.at > shown && m.at < gone)
                << "\"" << m.text << "\" went out " << msBetween(client.at(result), m.at) << " ms into the win screen";
        EXPECT_GE(server.waitFor([&](const ServerEvent& e) { return e.text == left && e.at > gone; }, 3s), 0)
            << "the held Left arrow acts again in the next round";
        EXPECT_TRUE(client.waitForPicture(
            [&](const Image& s) {
                return mostlyIn(s, kPlayerColour, round.spawn) && !mostlyIn(s, kPlayerColour, away);
            },
            3s, "the local player back at the spawn point"));
    }
    client.x().keyUp(XK_Left);
}

}  // namespace
}  // namespace e2e
