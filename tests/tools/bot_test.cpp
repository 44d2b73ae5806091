// The bot's planner and pilot, played in process against the server's own game
// (rounds, pacing, held input) on a simulated clock: 60 Hz ticks, 16 ms frames.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "graphics/map.h"
#include "pilot.h"
#include "planner.h"

namespace {

using bot::Choice;
using bot::Pilot;
using bot::PilotConfig;
using bot::Planner;
using game_server::Game;
using game_server::GameConfig;
using game_server::Point;

const world& map1() {
    static world level;
    static bool loaded = false;
    if (!loaded) {
        std::string path = test_support::sourceRoot() + "/levels/map1.dat";
        loaded = mapLoad(&level, path.c_str()) == 0;
        EXPECT_TRUE(loaded) << path;
    }
    return level;
}

void addObject(world& w, int property, int x, int y, int width, int height) {
    object& o = w.objects[w.noOfObjects];
    o.id = w.noOfObjects++;
    o.movable = property == OBJECT_CRATE ? 1 : 0;
    o.property = property;
    o.box = box{x, y, width, height, 0, 0};
}

// The spawn point at (40, 520) on a floor across the screen, then what `add` adds.
world smallLevel(const std::function<void(world&)>& add) {
    world w{};
    addObject(w, OBJECT_SPAWN, 40, 520, 40, 40);
    addObject(w, OBJECT_SOLID, 0, 560, 800, 40);
    add(w);
    return w;
}

// The server's messages wait in each bot's inbox until its next frame.
class Inboxes : public game_server::Link {
public:
    bool send(int id, const std::string& text, bool) override {
        box_[static_cast<size_t>(id)].push_back(text);
        if (text.find(",win") != std::string::npos) wins.push_back({nowMs, text});
        return true;
    }
    std::deque<std::string>& of(int id) { return box_[static_cast<size_t>(id)]; }
    struct Win {
        double atMs;
        std::string text;
    };
    std::vector<Win> wins;
    double nowMs = 0;

private:
    std::deque<std::string> box_[kMaxPlayers + 1];
};

// Plays `bots` pilots against the game until `done` says so or `limitMs` of
// simulated time pass. Returns the simulated milliseconds played.
// Every bot of a match joins before the first tick, and the round starts with all
// of them (as the server's --min-players does), not with the first and again.
GameConfig allPlayInOneRound(size_t players) {
    GameConfig config;
    config.minPlayers = static_cast<int>(players);
    return config;
}

struct Match {
    Match(const world& level, std::vector<PilotConfig> configs)
        : game(level, allPlayInOneRound(configs.size()), link, nullptr) {
        for (size_t i = 0; i < configs.size(); ++i) {
            pilots.push_back(std::make_unique<Pilot>(level, configs[i]));
            pilots.back()->setId(static_cast<int>(i) + 1);
            game.join(static_cast<int>(i) + 1);
        }
    }
    double play(double limitMs, const std::function<bool()>& done) {
        const double tickMs = 1000.0 / 60.0;
        while (link.nowMs < limitMs && !done()) {
            if (nextFrame <= nextTick) {
                link.nowMs = nextFrame;
                for (size_t i = 0; i < pilots.size(); ++i) {
                    int id = static_cast<int>(i) + 1;
                    auto& inbox = link.of(id);
                    while (!inbox.empty()) {
                        pilots[i]->onMessage(inbox.front().c_str(), static_cast<long>(nextFrame));
                        inbox.pop_front();
                    }
                    if (auto c = pilots[i]->decide(static_cast<long>(nextFrame))) {
                        std::string text = std::to_string(id) + "," + game_server::commandName(*c);
                        game.message(id, text.data(), static_cast<int>(text.size()));
                        ++sent;
                    }
                }
                nextFrame += 16.0;
            } else {
                link.nowMs = nextTick;
                game.tick();
                nextTick += tickMs;
            }
        }
        return link.nowMs;
    }
    Inboxes link;
    Game game;
    std::vector<std::unique_ptr<Pilot>> pilots;
    double nextTick = 1000.0 / 60.0;
    double nextFrame = 3.0;
    long sent = 0;
};

TEST(Planner, FindsTheRouteOnTheLevelFromTheSpawnPoint) {
    Planner planner(map1());
    planner.build();
    Point spawn{map1().objects[0].box.x, map1().objects[0].box.y};
    ASSERT_TRUE(planner.standing(spawn));
    int cost = planner.costFrom(spawn);
    EXPECT_GT(cost, 0);
    EXPECT_LT(cost, 60 * 30) << "the route takes less than half a minute";
    Choice c;
    ASSERT_TRUE(planner.choose(spawn, &c));
    EXPECT_EQ(c.cost, cost);
    EXPECT_FALSE(planner.choose(Point{spawn.x, spawn.y - 50}, &c)) << "not a standing position";
}

TEST(Planner, NoRouteToASealedGoalAndARouteOnceTheCrateBlockingItMoves) {
    world w = smallLevel([](world& level) {
        addObject(level, OBJECT_SOLID, 400, 300, 20, 260);  // a wall too high to jump
        addObject(level, OBJECT_CRATE, 200, 420, 40, 140);  // a crate column too high to jump
        addObject(level, OBJECT_GOAL, 300, 500, 20, 60);    // between them
    });
    Planner planner(w);
    planner.build();
    EXPECT_EQ(planner.costFrom(Point{40, 520}), -1);
    Choice c;
    EXPECT_FALSE(planner.choose(Point{40, 520}, &c));

    planner.setCrate(3, Point{200, 600 + 100});  // seen gone (fallen away)
    planner.build();
    int cost = planner.costFrom(Point{40, 520});
    EXPECT_EQ(cost, 56) << "running right from x 40 until x 264 overlaps the goal";
    ASSERT_TRUE(planner.choose(Point{40, 520}, &c));
    EXPECT_FALSE(c.move.jump);
    EXPECT_EQ(c.move.first, 1);
}

TEST(Planner, JumpsWhenAWallIsInTheWay) {
    world w = smallLevel([](world& level) {
        addObject(level, OBJECT_SOLID, 200, 460, 20, 100);
        addObject(level, OBJECT_GOAL, 300, 500, 20, 60);
    });
    Planner planner(w);
    planner.build();
    Choice c;
    ASSERT_TRUE(planner.choose(Point{156, 520}, &c));  // right before the wall
    EXPECT_TRUE(c.move.jump);
}

TEST(Pilot, FollowsItsOwnPositionAndTheRounds) {
    PilotConfig config;
    config.waitForPlayers = 2;
    Pilot pilot(map1(), config);
    pilot.setId(2);
    EXPECT_FALSE(pilot.active());
    EXPECT_EQ(pilot.onMessage("3,1,noplayers", 0), "round announced for 1 players; waiting for 2");
    EXPECT_FALSE(pilot.active());
    EXPECT_FALSE(pilot.decide(10)) << "stands still until the second player is there";
    EXPECT_EQ(pilot.onMessage("3,2,noplayers", 20), "round announced for 2 players");
    EXPECT_TRUE(pilot.active());
    pilot.onMessage("1,1,300,200", 30);
    EXPECT_EQ(pilot.position(), (Point{40, 520})) << "another player's position";
    pilot.onMessage("1,2,300,200", 40);
    EXPECT_EQ(pilot.position(), (Point{300, 200}));
    pilot.onMessage("1,2,garbage", 45);
    pilot.onMessage("1,2,7", 46);
    pilot.onMessage("", 47);
    EXPECT_EQ(pilot.position(), (Point{300, 200}));

    EXPECT_EQ(pilot.onMessage("3,0,win", 50), "team 0 won (my team)");
    EXPECT_FALSE(pilot.active());
    EXPECT_FALSE(pilot.decide(60));
    EXPECT_EQ(pilot.onMessage("3,1,quit", 70), "player 1 left");
    pilot.onMessage("1,1,40,520", 10600);  // the next round's first coordinates
    EXPECT_TRUE(pilot.active());
    EXPECT_EQ(pilot.position(), (Point{40, 520}));
}

TEST(Pilot, LogLinesNameTheServersIdOnceThereIsOne) {
    // One numbering at a time: "bot 3 (player 1)" told two apart that an operator cannot match.
    EXPECT_EQ(bot::logName(3, 0), "bot 3") << "before the join, only the bot's number is known";
    EXPECT_EQ(bot::logName(3, 1), "player 1");
    EXPECT_EQ(bot::logName(1, 6), "player 6");
}

TEST(Pilot, OneBotWinsTheLevelWithinAMinute) {
    Match match(map1(), {PilotConfig{}});
    double ms = match.play(60000, [&] { return !match.link.wins.empty(); });
    ASSERT_FALSE(match.link.wins.empty()) << "no win in " << ms << " ms; the bot stands at "
                                          << match.pilots[0]->position().x << "," << match.pilots[0]->position().y;
    EXPECT_EQ(match.link.wins[0].text, "3,1,win");
    EXPECT_LT(match.sent, static_cast<long>(ms / 16) + 2) << "at most one movement message per 16 ms frame";
}

TEST(Pilot, TwoBotsPlayRoundAfterRoundAndASlowerOneStillFinishes) {
    PilotConfig slow;
    slow.reactionMs = 300;
    Match match(map1(), {PilotConfig{}, slow});
    match.play(200000, [&] { return match.link.wins.size() >= 4; });  // each win goes to both bots
    ASSERT_GE(match.link.wins.size(), 4u) << "fewer than two rounds won in 200 s";
    EXPECT_LT(match.link.wins[0].atMs, 60000);
    EXPECT_LT(match.link.wins[2].atMs - match.link.wins[0].atMs, 10500 + 60000) << "the second round is won too";
    EXPECT_EQ(match.game.round(), 2) << "both bots start round 1 together, and round 2 is the second one won";

    // Alone, the slower bot wins within a minute as well.
    Match alone(map1(), {slow});
    alone.play(60000, [&] { return !alone.link.wins.empty(); });
    EXPECT_FALSE(alone.link.wins.empty()) << "with 300 ms pauses";
}

// Five bots of one process, as bot --count 5 --reaction 0 starts them: seeds from
// one generator, slots 0 to 4.
std::vector<PilotConfig> fiveOfOneProcess(unsigned processSeed) {
    std::mt19937 random(processSeed);
    std::vector<PilotConfig> configs;
    for (int slot = 0; slot < 5; ++slot) {
        PilotConfig c;
        c.seed = static_cast<unsigned>(random());
        c.slot = slot;
        configs.push_back(c);
    }
    return configs;
}

// One round of five bots to the first win: every tick's positions, by tick.
std::vector<std::vector<Point>> playOneRound(unsigned processSeed, double* wonAtMs) {
    Match match(map1(), fiveOfOneProcess(processSeed));
    std::vector<std::vector<Point>> ticks;
    long seen = match.game.ticks();
    match.play(60000, [&] {
        if (match.game.ticks() != seen) {
            seen = match.game.ticks();
            std::vector<Point> at;
            for (int id = 1; id <= 5; ++id) at.push_back(match.game.rules().playerPosition(id));
            ticks.push_back(at);
        }
        return !match.link.wins.empty();
    });
    *wonAtMs = match.link.wins.empty() ? -1 : match.link.wins[0].atMs;
    return ticks;
}

TEST(Pilot, BotsOfOneProcessNeverMoveInLockstepAndTheFastestStillWinsInAboutEightSeconds) {
    for (unsigned processSeed = 1; processSeed <= 4; ++processSeed) {
        double wonAtMs = 0;
        std::vector<std::vector<Point>> ticks = playOneRound(processSeed, &wonAtMs);
        ASSERT_GT(wonAtMs, 0) << "seed " << processSeed << ": no win in a minute";
        EXPECT_LT(wonAtMs, 9500) << "seed " << processSeed << ": the README says about 8 s";
        // After the first second, no two bots share a position for 30 ticks (0.5 s) in a row.
        for (int a = 0; a < 5; ++a) {
            for (int b = a + 1; b < 5; ++b) {
                int run = 0, longest = 0;
                for (size_t t = 60; t < ticks.size(); ++t) {
                    run = ticks[t][static_cast<size_t>(a)] == ticks[t][static_cast<size_t>(b)] ? run + 1 : 0;
                    longest = std::max(longest, run);
                }
                EXPECT_LT(longest, 30) << "seed " << processSeed << ": bots " << a + 1 << " and " << b + 1;
            }
        }
    }
    // The same seed plays the same way.
    double first = 0, again = 0;
    EXPECT_EQ(playOneRound(7, &first), playOneRound(7, &again));
    EXPECT_EQ(first, again);
}

TEST(Pilot, EachBotHasItsOwnReactionTimeAroundTheGivenOne) {
    std::set<int> seen;
    for (const PilotConfig& base : fiveOfOneProcess(5)) {
        PilotConfig c = base;
        c.reactionMs = 500;
        Pilot pilot(map1(), c);
        EXPECT_GE(pilot.reactionMs(), 300);
        EXPECT_LE(pilot.reactionMs(), 700);
        seen.insert(pilot.reactionMs());
    }
    EXPECT_EQ(seen.size(), 5u) << "five bots, five reaction times";
    PilotConfig none;
    EXPECT_EQ(Pilot(map1(), none).reactionMs(), 0) << "--reaction 0 stays 0";
}

}  // namespace
