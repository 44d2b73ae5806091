// The bot's player: what it knows from the server's messages and what it sends.
// No sockets and no clock of its own: the caller hands in each message and asks,
// once per 16 ms frame, for the one movement message to send (if any), with the
// monotonic time in milliseconds. One pilot per bot, used by one thread.
#pragma once

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "input.h"
#include "planner.h"

namespace bot {

// Bots of one process play like different people, not in lockstep: each has its
// own reaction time (its pauses after a landing spread around reactionMs), its own
// start delay in each round (in a window of its own, by slot, so that no two bots
// of one process leave the spawn point in the same tick), and now and then makes
// a different choice where the level allows one: another move that costs at most
// kChoiceSlackTicks more where the best is a jump (a jump taken later or
// elsewhere, a crate pushed), or a short wait after a landing. Two bots that meet
// on the way part again: with another player near, a bot takes off only in ticks
// of its own (one in twelve, by slot), so no two fly the same curve; and a bot that
// is reported where one with a lower id is waits a random short while at its
// next footing. All of it comes from seed: the same seed plays the same way.
struct PilotConfig {
    int reactionMs = 0;      // pauses after a landing spread around this
    int waitForPlayers = 0;  // stay put until a round is announced for at least this many
    unsigned seed = 1;       // this bot's own; bots of one process get different ones
    int slot = 0;            // this bot's number in its process, from 0
};

class Pilot {
public:
    // Copies the level; builds the plan (a fraction of a second).
    Pilot(const world& level, PilotConfig config);

    void setId(int id) { id_ = id; }
    int id() const { return id_; }

    // Takes one message text from the server (it is not kept). Returns a line worth
    // logging ("round for 2 players", "team 1 won"), or an empty string.
    std::string onMessage(const char* text, long nowMs);
    // The movement to send this frame, if any.
    std::optional<game_server::Command> decide(long nowMs);

    // Start delays: slot k starts a round within [k, k + 1) x kStartSlotMs, at least
    // kStartGapMs after the slot before it.
    static constexpr int kStartSlotMs = 120;
    static constexpr int kStartGapMs = 40;
    static constexpr int kChoiceSlackTicks = 12;
    // This bot's own reaction time: reactionMs times 0.6 to 1.4.
    int reactionMs() const { return reactionMs_; }

    bool active() const { return active_; }
    Point position() const { return position_; }
    int announcedPlayers() const { return announced_; }

private:
    void startRound(long nowMs);
    std::optional<game_server::Command> walk(int direction, long nowMs);
    void replanIfDue(long nowMs);
    void markStaleIfMoved();
    bool pickMove(Choice* out);
    bool someoneNear(long nowMs) const;
    double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

    world level_;
    PilotConfig config_;
    Planner planner_;
    int id_ = 0;
    bool active_ = false;         // a round is being played
    bool awaitingRound_ = false;  // after a win: the next coordinates start the next round
    int announced_ = 0;
    Point position_;
    long positionAt_ = 0;
    std::vector<std::optional<Point>> crates_;  // last seen, by object index
    bool plannedCratesStale_ = false;
    long plannedAt_ = -1000000;

    // The jump under way, if any.
    bool flying_ = false;
    bool airborneSeen_ = false;
    Move move_;
    Point takeOff_;
    long takeOffAt_ = 0;

    int lastDirection_ = 0;  // horizontal input sent in the last frame (0: none)
    long lastDirectionAt_ = -1000000;
    long landedAt_ = 0;
    int pauseMs_ = 0;  // to stand after that landing (or the round's start)
    int reactionMs_ = 0;
    bool picked_ = false;  // a move chosen at pickedAt_
    Point pickedAt_;
    Choice pick_;
    long roundStartMs_ = 0;
    bool crowded_ = false;  // another player was reported where I am
    struct Seen {
        Point at;
        long atMs = -1000000;
    };
    std::array<Seen, 8> recent_{};  // my last positions as reported, for comparing with others'
    size_t recentNext_ = 0;
    std::array<Seen, kMaxPlayers + 1> others_{};  // the others' last reported positions, by id
    bool runUpDone_ = false;                      // the run-up to a take-off in this bot's own tick was made
    Point stillAt_;                               // for noticing that the plan does not work from here
    long stillSince_ = 0;
    std::mt19937 random_;
};

// What a bot's log lines start with: "player N", the server's id, once it has one
// (playerId 1..6), and "bot K", its number in this process, only before (playerId 0).
std::string logName(int botNumber, int playerId);

}  // namespace bot
