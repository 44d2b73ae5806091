// The bot's player: what it knows from the server's messages and what it sends.
// No sockets and no clock of its own: the caller hands in each message and asks,
// once per 16 ms frame, for the one movement message to send (if any), with the
// monotonic time in milliseconds. One pilot per bot, used by one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input.h"
#include "planner.h"

namespace bot {

struct PilotConfig {
    int reactionMs = 0;      // pause after each landing before the next move
    int waitForPlayers = 0;  // stay put until a round is announced for at least this many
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

    bool active() const { return active_; }
    Point position() const { return position_; }
    int announcedPlayers() const { return announced_; }

private:
    void startRound(long nowMs);
    std::optional<game_server::Command> walk(int direction, long nowMs);
    void replanIfDue(long nowMs);
    void markStaleIfMoved();

    world level_;
    PilotConfig config_;
    Planner planner_;
    int id_ = 0;
    bool active_ = false;      // a round is being played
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
    Point stillAt_;           // for noticing that the plan does not work from here
    long stillSince_ = 0;
    unsigned random_ = 12345;
};

// What a bot's log lines start with: "player N", the server's id, once it has one
// (playerId 1..6), and "bot K", its number in this process, only before (playerId 0).
std::string logName(int botNumber, int playerId);

}  // namespace bot
