// The game as the server runs it: who is in session, the rounds, the inputs and
// the pacing of what each client is sent. Driven by events (join, leave, message)
// and by tick(), 60 times a second; it owns no socket and no clock, so tests drive
// it directly. Everything here runs on one thread, the server's.
//
// Rounds: once min_players are in session the game announces "3,N,noplayers"
// (N, the highest id in play, so that every player in play is among the first N
// records of each client) and plays. The first player to touch a goal wins for
// their team: "3,T,win" goes to all, and then nothing at all for the intermission
// (the clients show the win screen for 10 s and then set up the next round by
// themselves). A join during a round announces the new count and starts the round
// afresh; a join during the intermission is announced when it ends. A leave is
// announced to the others as "3,id,quit" (after the intermission, if it falls in
// one). With fewer than min_players left, the game stops stepping and waits: the
// next join that brings the count back starts a fresh, announced round.
// Every text each way, with what a bad one gets: docs/messages.md.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "input.h"
#include "log.h"
#include "pacing.h"
#include "rules.h"

namespace game_server {

// Where the game's messages go: the transport's server side, or a recorder in tests.
class Link {
public:
    virtual ~Link() = default;
    // Sends text to client id, reliably (acknowledged and resent, in order) or not.
    // False when it could neither be sent nor queued.
    virtual bool send(int id, const std::string& text, bool reliable) = 0;
};

struct GameConfig {
    int minPlayers = 1;               // 1..6
    int intermissionTicks = 630;      // 10.5 s: the clients' 10 s win screen and a margin
    int refreshTicks = kTicksPerSecond;  // every client gets every position again this often
    // Logs "positions T id:x,y ..." after every step of a round (T: the tick), the
    // truth that a benchmark compares with what a client shows.
    bool logPositions = false;
};

enum class Phase { waiting, running, intermission };
enum class LeaveReason { quit, left, timeout };

class Game {
public:
    // The level is copied. link and log must outlive the game.
    Game(const world& level, GameConfig config, Link& link, LogSink log);

    void join(int id);
    void leave(int id, LeaveReason reason);
    // A message from client `sender` (the transport's session id); text need not be
    // NUL-terminated and is not kept.
    void message(int sender, const char* text, int length);
    // One 60 Hz tick.
    void tick();

    Phase phase() const { return phase_; }
    int round() const { return round_; }  // rounds started so far
    long ticks() const { return ticks_; }
    int playerCount() const;
    bool inSession(int id) const { return validPlayerId(id) && inSession_[id]; }
    const Rules& rules() const { return rules_; }

private:
    void startRound(bool announce, const std::string& why);
    void endIntermission();
    void sendTo(int id, const std::string& text, bool reliable);
    void broadcast(const std::string& text, bool reliable, int except = 0);
    void drop(int sender, const char* text, int length, const std::string& reason);
    void log(const std::string& line) const;

    Rules rules_;
    GameConfig config_;
    Link& link_;
    LogSink log_;
    InputLatch latch_;
    std::array<bool, MAX_PLAYERS + 1> inSession_{};
    std::array<ClientPacer, MAX_PLAYERS + 1> pacers_{};
    Phase phase_ = Phase::waiting;
    int round_ = 0;
    long ticks_ = 0;
    long roundStartTick_ = 0;
    int intermissionLeft_ = 0;
    bool joinedInIntermission_ = false;
    std::vector<int> deferredQuits_;
    RateLimiter dropLimiter_{10, kTicksPerSecond};
    RateLimiter sendLimiter_{10, kTicksPerSecond};
};

}  // namespace game_server
