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
// themselves). Joins during a round or the intermission: see class Game. A leave is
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
    // False when the transport has already ended id's session (its leave or
    // time-out is still on its way to the game): nothing is sent to it then.
    // A link without sessions of its own (a test's recorder) keeps this default.
    virtual bool connected(int id) const {
        (void)id;
        return true;
    }
    // Ends id's session by the game's own decision; no leave comes back for it.
    virtual void disconnect(int id) { (void)id; }
    // The peer of id's session as "A.B.C.D:PORT", or empty when unknown. Asked once,
    // at the join: the game keeps it for the leave, when the session is gone.
    virtual std::string peerAddress(int id) const {
        (void)id;
        return {};
    }
};

struct GameConfig {
    int minPlayers = 1;                            // 1..6
    int intermissionTicks = 630;                   // 10.5 s: the clients' 10 s win screen and a margin
    int refreshTicks = kTicksPerSecond;            // every client gets every position again this often
    int restartWindowTicks = 3 * kTicksPerSecond;  // a join restarts a round only this young
    int restartSpacingTicks = kTicksPerSecond;     // at least this long between two round starts by joins
    int restartDelayTicks = kTicksPerSecond / 4;   // joins this close together share one restart
    int rejoinTicks = 10 * kTicksPerSecond;        // a join of an id that left this recently is a re-join
    int idleKickTicks = 120 * kTicksPerSecond;     // 0: nobody is let go for silence
    // Logs "positions T id:x,y ..." after every step of a round (T: the tick), the
    // truth that a benchmark compares with what a client shows.
    bool logPositions = false;
};

enum class Phase { waiting, running, intermission };
enum class LeaveReason { quit, left, timeout, idle };

// Joins into a running round: within the round's first restartWindowTicks (the
// window opens when the round starts after waiting or after a win screen; a
// restart does not reopen it) a join restarts the round for everybody, announced
// to all, at most once per restartSpacingTicks: the joins of a burst wait for that
// one restart together. Any other join (the round is older, or the same id left
// less than rejoinTicks ago: a peer connecting anew) waits for the next round: it
// alone is told "3,H,noplayers" (H, the highest id in session, its own included)
// so that its client sets up and watches the round, and it plays from the next
// round. A join during the intermission waits the same way, and so does a
// re-join that brings back the players a leave took below min_players: the
// round that stopped for that leave goes on, unannounced. When the win screen
// ends, "3,N,noplayers" goes only to the clients told a count below the new
// round's N (the others set up the new round by themselves).
// "3,id,quit" goes out at most once a second per id; a later one waits for that
// second and is dropped if the id is in session again by then.
//
// A player that sends no game message for idleKickTicks is let go: the link ends
// its session, and the others are told as for a leave.
//
// For the operator the game keeps a tally of the run (rounds, wins per team,
// players seen, refused joins) that summary() puts into words when the server stops.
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
    // A join the transport turned away; reasonAndPeer is its "<reason> <A.B.C.D>:<PORT>"
    // (e.g. "full 127.0.0.2:4242"). Logged at most 10 a second, then counted.
    void refused(const std::string& reasonAndPeer);
    // The tally of the run so far, as the lines the server logs when it stops
    // (docs in README.md). The uptime is the game's: its ticks, which keep to the
    // clock except where the process was held up for longer than the tick's catch-up.
    std::vector<std::string> summary() const;
    // Writes what the rate-limited logs still hold back and then summary(), each line
    // to the log: the last lines of a run.
    void logSummary();

    Phase phase() const { return phase_; }
    int round() const { return round_; }  // rounds started so far
    long ticks() const { return ticks_; }
    int playerCount() const;  // in session, in play or waiting for the next round
    bool inSession(int id) const { return validPlayerId(id) && inSession_[id]; }
    // In session but not in the round being played: plays from the next one.
    bool waitsForNextRound(int id) const { return inSession(id) && waiting_[id]; }
    const Rules& rules() const { return rules_; }

private:
    enum class Announce { none, all, whereNeeded };
    void startRound(Announce how, const std::string& why, bool opensWindow);
    void endIntermission();
    bool joinRunningRound(int id, bool rejoin);
    void announceQuit(int id);
    void flushQuits();
    void kickIdlePlayers();
    void logEvent(const std::string& line);
    // Writes the counts of lines the rate limits left out whose window closed by `now` (ticks).
    void flushLogs(long now);
    std::string leaveText(LeaveReason reason) const;
    std::string fromPeer(int id) const;
    void sendTo(int id, const std::string& text, bool reliable);
    void broadcast(const std::string& text, bool reliable, int except = 0);
    void drop(int sender, const char* text, int length, const std::string& reason);
    void log(const std::string& line) const;

    Rules rules_;
    GameConfig config_;
    Link& link_;
    LogSink log_;
    InputLatch latch_;
    std::array<bool, kMaxPlayers + 1> inSession_{};
    std::array<ClientPacer, kMaxPlayers + 1> pacers_{};
    Phase phase_ = Phase::waiting;
    int round_ = 0;
    long ticks_ = 0;
    long roundStartTick_ = 0;    // the last round start, restarts included
    long windowOpenedTick_ = 0;  // the start that opened the restart window
    bool restartPending_ = false;
    bool roundHeld_ = false;     // waiting because a leave left too few in a running round
    long restartAskedTick_ = 0;  // the first join of the pending restart
    std::string restartWhy_;
    int intermissionLeft_ = 0;
    std::array<bool, kMaxPlayers + 1> waiting_{};
    std::array<long, kMaxPlayers + 1> leftTick_{};  // the id's last leave; valid when hasLeft_
    std::array<bool, kMaxPlayers + 1> hasLeft_{};
    std::array<long, kMaxPlayers + 1> quitSentTick_{};  // the last "3,id,quit"; valid when quitSent_
    std::array<bool, kMaxPlayers + 1> quitSent_{};
    std::array<bool, kMaxPlayers + 1> quitPending_{};  // to be announced once its second is over
    std::array<long, kMaxPlayers + 1> lastMessageTick_{};
    std::array<int, kMaxPlayers + 1> announced_{};  // the count each client was last told
    std::vector<int> deferredQuits_;
    RateLimiter dropLimiter_{10, kTicksPerSecond};
    RateLimiter sendLimiter_{10, kTicksPerSecond};
    LimitedLog eventLog_;  // join, leave and round lines, 30 a second: all of them in a normal game
    LimitedLog refusedLog_;
    std::array<std::string, kMaxPlayers + 1> peer_{};  // each id's peer at its last join; empty: unknown
    // The tally for summary().
    int playersSeen_ = 0;  // joins, less the re-joins of an id from the same peer
    int refusedJoins_ = 0;
    std::array<int, 2> wins_{};  // per team, 0 and 1
};

}  // namespace game_server
