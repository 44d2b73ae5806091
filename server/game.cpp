/*
 * Runs the rounds from outside events: join, leave and message change who is in session and latch
 * inputs, while tick advances the clock and moves the phase between waiting, running and
 * intermission. In a running round each tick settles quits, idle players and a pending restart,
 * then steps the rules with the latched inputs and lets each client's pacer choose what to send.
 * Session membership and play are kept apart: a player can be in session with waiting_ set, out of
 * the rules until startRound takes it in. Texts leave through sendTo; most log lines pass a
 * limiter driven by the tick count.
 */
#include "game.h"

#include <algorithm>
#include <cstdio>

namespace game_server {

namespace {

const char* reasonName(LeaveReason reason) {
    switch (reason) {
        case LeaveReason::quit: return "sent quit";
        case LeaveReason::left: return "ended the session";
        case LeaveReason::timeout: return "timed out";
        case LeaveReason::idle: return "idle";
    }
    return "?";
}

std::string plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The start of a received text for the log: printable ASCII, the rest as \xNN.
std::string quoted(const char* text, int length) {
    // Counts input bytes, not output: an escaped byte takes four characters, so the shown part is
    // at most 96 characters between the quotes. The quote and the backslash are escaped too, so a
    // received text can neither close the quotes early nor imitate an escape.
    constexpr int kShown = 24;
    std::string out = "\"";
    for (int i = 0; i < length && i < kShown; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    out += "\"";
    if (length > kShown) out += "...";
    return out;
}

}  // namespace

// log_ is declared before the two limited logs and so is initialised first; they are built from
// the member, as the parameter has been moved from by then.
Game::Game(const world& level, GameConfig config, Link& link, LogSink log)
    : rules_(level), config_(config), link_(link), log_(std::move(log)),
      eventLog_(log_, "join, leave and round line", 30, kTicksPerSecond),
      refusedLog_(log_, "refused join", 10, kTicksPerSecond) {
    // These bounds carry later code: at least one player is needed for a round to start, and
    // refreshTicks is a divisor in tick, where 0 would be a division by zero.
    config_.minPlayers = std::clamp(config_.minPlayers, 1, kMaxPlayers);
    config_.intermissionTicks = std::max(config_.intermissionTicks, 1);
    config_.refreshTicks = std::max(config_.refreshTicks, 1);
}

void Game::log(const std::string& line) const {
    if (log_) log_(line);
}

int Game::playerCount() const { return static_cast<int>(std::count(inSession_.begin(), inSession_.end(), true)); }

void Game::logEvent(const std::string& line) { eventLog_.line(ticks_, line); }

std::string Game::leaveText(LeaveReason reason) const {
    if (reason == LeaveReason::idle) {
        return "let go: no game message for " + std::to_string(config_.idleKickTicks / kTicksPerSecond) + " s";
    }
    return reasonName(reason);
}

// After the parenthesis of a join or leave line, so that the line reads the same
// up to there whether or not the link knows the peer.
std::string Game::fromPeer(int id) const { return peer_[id].empty() ? "" : " from " + peer_[id]; }

// A failed send is only logged, at a limited rate shared by all clients; the caller is not told
// and carries on as if the text had gone out.
void Game::sendTo(int id, const std::string& text, bool reliable) {
    if (!link_.connected(id)) return;  // its session is over; the game hears of it next
    if (link_.send(id, text, reliable)) return;
    if (sendLimiter_.allow(ticks_)) {
        log("could not send " + std::string(reliable ? "reliable " : "") + "\"" + text + "\" to player " +
            std::to_string(id));
    }
}

// Reaches players waiting for the next round as well as those in play. The default except of 0
// leaves nobody out, as ids start at 1.
void Game::broadcast(const std::string& text, bool reliable, int except) {
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (inSession_[id] && id != except) sendTo(id, text, reliable);
    }
}

// The limiter is asked before the line is put together, so a flood of bad messages costs little;
// what it holds back is counted and reported by flushLogs.
void Game::drop(int sender, const char* text, int length, const std::string& reason) {
    if (!dropLimiter_.allow(ticks_)) return;
    log("dropped a message from player " + std::to_string(sender) + ": " + reason + ": " + quoted(text, length));
}

// Waiting players enter the rules first, because the announced number is the highest id in play:
// with ids 1 and 4 it is "3,4,noplayers", though only two play. With whereNeeded, a client already
// told 4 or more is skipped. The reset comes before the pacers start, since they are handed the
// rules of the new round, and the latch is cleared so that no key from before the start moves
// anyone.
void Game::startRound(Announce how, const std::string& why, bool opensWindow) {
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (inSession_[id] && waiting_[id]) rules_.addPlayer(id);
        waiting_[id] = false;
    }
    int highest = rules_.highestIdInPlay();
    const std::string announced = "3," + std::to_string(highest) + ",noplayers";
    int told = 0;
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (!inSession_[id] || how == Announce::none) continue;
        if (how == Announce::whereNeeded && announced_[id] >= highest) continue;
        sendTo(id, announced, true);
        announced_[id] = highest;
        ++told;
    }
    rules_.resetRound();
    latch_.clearAll();
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (inSession_[id]) pacers_[id].startRound(rules_);
    }
    phase_ = Phase::running;
    ++round_;
    roundStartTick_ = ticks_;
    // A restart passes false and leaves the window where it was, so a stream of joins cannot keep
    // a round young for ever.
    if (opensWindow) windowOpenedTick_ = ticks_;
    restartPending_ = false;
    std::string announcement = ", no announcement";
    if (told == playerCount()) {
        announcement = ", announced " + announced;
    } else if (told > 0) {
        announcement = ", announced " + announced + " to " + plural(told, "player") + " set up for fewer";
    }
    logEvent("round " + std::to_string(round_) + " starts (" + why + "): " + plural(playerCount(), "player") +
             announcement);
}

void Game::join(int id) {
    if (!validPlayerId(id)) {
        log("ignored a join with the invalid id " + std::to_string(id));
        return;
    }
    bool again = inSession_[id];
    // With the default 600 ticks, an id that left at tick 1000 counts as a re-join up to tick
    // 1599. An id still in session counts as one whatever the time.
    bool rejoin = again || (hasLeft_[id] && ticks_ - leftTick_[id] < config_.rejoinTicks);
    std::string peer = link_.peerAddress(id);
    // Must run before peer_ is overwritten, as it compares with the previous peer. The same id
    // from another address or port counts as a new player, even within the re-join time.
    if (!(rejoin && peer == peer_[id])) ++playersSeen_;
    peer_[id] = peer;
    inSession_[id] = true;
    quitPending_[id] = false;
    // A client that has just connected has been told no count yet; 0 makes the next startRound
    // announce to it unless joinRunningRound does so first.
    announced_[id] = 0;
    latch_.clear(id);
    pacers_[id] = ClientPacer{id};  // spends this client's budget on its own player first
    // The idle time starts at the join. A stamp left by an earlier holder of the id could
    // otherwise get the newcomer let go at the next tick.
    lastMessageTick_[id] = ticks_;
    std::string joined = "player " + std::to_string(id) + (again ? " joined again" : " joined") + " (team " +
                         std::to_string(teamOf(id)) + ")" + fromPeer(id) + ": " + plural(playerCount(), "player") +
                         " in session";

    switch (phase_) {
        case Phase::waiting:
            // For example, with minPlayers 2, player 2 drops out and returns within the re-join
            // time: player 1 plays on from the same positions, and player 2 watches. Passing true
            // for rejoin below rules out a restart.
            if (rejoin && roundHeld_ && playerCount() >= config_.minPlayers) {
                // The round stopped when this id left a moment ago: it goes on where it stood.
                phase_ = Phase::running;
                roundHeld_ = false;
                rules_.removePlayer(id);
                waiting_[id] = true;
                joinRunningRound(id, true);
                logEvent(joined + "; the round goes on, and it plays from the next round (a re-join)");
                break;
            }
            // Any other join gives up the held round, even when players are still too few. The
            // player goes straight into the rules, since nothing is being stepped, and startRound
            // need not add it.
            roundHeld_ = false;
            rules_.addPlayer(id);
            waiting_[id] = false;
            logEvent(joined);
            if (playerCount() >= config_.minPlayers) {
                startRound(Announce::all, "enough players", true);
            } else {
                logEvent("waiting for players: " + std::to_string(playerCount()) + " of " +
                         std::to_string(config_.minPlayers));
            }
            break;
        case Phase::running:
            // An id that joins again without having left may still be in play. It is taken out
            // here and marked as waiting, so that the next startRound puts it back.
            rules_.removePlayer(id);
            waiting_[id] = true;
            if (joinRunningRound(id, rejoin)) {
                logEvent(joined + "; the young round starts again for it");
            } else {
                logEvent(joined + "; plays from the next round" + (rejoin ? " (a re-join)" : ""));
            }
            break;
        case Phase::intermission:
            rules_.removePlayer(id);
            waiting_[id] = true;
            logEvent(joined + "; plays from the next round" + (rejoin ? " (a re-join)" : ""));
            break;
    }
}

// The player is in session and waits. True when a restart of the young round will
// take it in; otherwise its client alone is set up to watch until the next round.
bool Game::joinRunningRound(int id, bool rejoin) {
    bool young = ticks_ - windowOpenedTick_ < config_.restartWindowTicks;
    if (young && !rejoin) {
        if (!restartPending_) {
            restartPending_ = true;
            restartAskedTick_ = ticks_;
            restartWhy_ = "player " + std::to_string(id) + " joined";
        } else {
            restartWhy_ += ", player " + std::to_string(id) + " joined";
        }
        return true;
    }
    int highest = 0;
    for (int other = 1; other <= kMaxPlayers; ++other) {
        if (inSession_[other]) highest = other;
    }
    pacers_[id].startRound(rules_);
    sendTo(id, "3," + std::to_string(highest) + ",noplayers", true);
    // Remembered for the next start: if 1 and 2 play and 5 joins late, 5 is told 5 now and skipped
    // then, while 1 and 2, told 2, hear "3,5,noplayers".
    announced_[id] = highest;
    return false;
}

// A quit sent at tick 100 and another at 130 leave the second pending, and flushQuits sends it at
// tick 160. The leaver is out of session by now, so the broadcast does not go to it.
void Game::announceQuit(int id) {
    if (quitSent_[id] && ticks_ - quitSentTick_[id] < kTicksPerSecond) {
        quitPending_[id] = true;
        return;
    }
    quitPending_[id] = false;
    quitSent_[id] = true;
    quitSentTick_[id] = ticks_;
    broadcast("3," + std::to_string(id) + ",quit", true);
}

void Game::flushQuits() {
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (!quitPending_[id]) continue;
        if (inSession_[id]) {
            quitPending_[id] = false;  // back already: the others see it play again
        } else if (ticks_ - quitSentTick_[id] >= kTicksPerSecond) {
            announceQuit(id);
        }
    }
}

// The session check makes a second leave for the same id do nothing and also turns away invalid
// ids before they index an array. The flags are cleared before the count is taken, so the log line
// and the test against minPlayers see the remaining players.
void Game::leave(int id, LeaveReason reason) {
    if (!inSession(id)) return;  // a quit is followed by the end of the session
    inSession_[id] = false;
    waiting_[id] = false;
    hasLeft_[id] = true;
    leftTick_[id] = ticks_;
    rules_.removePlayer(id);
    latch_.clear(id);
    logEvent("player " + std::to_string(id) + " left (" + leaveText(reason) + ")" + fromPeer(id) + ": " +
             plural(playerCount(), "player") + " in session");

    if (phase_ == Phase::intermission) {
        // An id can leave, join and leave again within one win screen; it is listed once and so
        // announced once.
        if (std::find(deferredQuits_.begin(), deferredQuits_.end(), id) == deferredQuits_.end()) {
            deferredQuits_.push_back(id);
        }
        return;
    }
    announceQuit(id);
    if (phase_ == Phase::running && playerCount() < config_.minPlayers) {
        // The rules keep their state apart from the removed player, which lets a quick re-join
        // resume the round. The pending restart is cancelled, but players who waited for it keep
        // waiting_ and enter with the next startRound.
        phase_ = Phase::waiting;
        roundHeld_ = true;
        restartPending_ = false;
        logEvent("round " + std::to_string(round_) + " waits for players: " + std::to_string(playerCount()) + " of " +
                 std::to_string(config_.minPlayers));
    }
}

// The checks run from the text inwards: it must parse, name its own sender, and come from a player
// in session. Only then is the idle stamp renewed, so rejected messages do not keep a player in.
// Accepted movement renews it even between rounds, though it is not latched.
void Game::message(int sender, const char* text, int length) {
    ClientMessage m;
    std::string reason;
    if (!parseClientMessage(text, length, &m, &reason)) {
        drop(sender, text, length, reason);
        return;
    }
    if (m.id != sender) {
        drop(sender, text, length, "player id " + std::to_string(m.id) + " is not the sender's");
        return;
    }
    if (!inSession(sender)) {
        drop(sender, text, length, "the sender is not in the game");
        return;
    }
    lastMessageTick_[sender] = ticks_;
    if (m.command == Command::quit) {
        leave(sender, LeaveReason::quit);
    } else if (phase_ == Phase::running) {
        latch_.press(sender, m.command);
    }
    // Movement between rounds is expected (keys held over the win screen) and ignored.
}

// Deferred quits go out before any new round is announced, and only for ids still absent; one that
// left and returned during the win screen is not reported.
void Game::endIntermission() {
    std::vector<int> quits;
    quits.swap(deferredQuits_);
    for (int id : quits) {
        if (!inSession_[id]) announceQuit(id);
    }
    // The win screen's silence is not a player's.
    for (int id = 1; id <= kMaxPlayers; ++id) lastMessageTick_[id] += config_.intermissionTicks;
    // Read before startRound, which clears waiting_.
    bool joined = std::find(waiting_.begin(), waiting_.end(), true) != waiting_.end();
    if (playerCount() >= config_.minPlayers) {
        // The clients set up the next round by themselves; only one whose count
        // of players is too small for the round must hear the new one.
        startRound(Announce::whereNeeded, joined ? "after the win screen, with new players" : "after the win screen",
                   true);
    } else {
        phase_ = Phase::waiting;
        logEvent("waiting for players: " + std::to_string(playerCount()) + " of " + std::to_string(config_.minPlayers));
    }
}

// The link's session is ended first and brings no leave back, so the game calls leave itself. That
// can stop a running round, which is why tick looks at the phase again afterwards.
void Game::kickIdlePlayers() {
    if (config_.idleKickTicks <= 0) return;
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (!inSession_[id] || ticks_ - lastMessageTick_[id] < config_.idleKickTicks) continue;
        link_.disconnect(id);
        leave(id, LeaveReason::idle);
    }
}

void Game::tick() {
    ++ticks_;
    flushLogs(ticks_);

    switch (phase_) {
        case Phase::waiting:
            flushQuits();
            kickIdlePlayers();
            return;
        case Phase::intermission:
            // The count is set on the winning tick, so with 630 the intermission ends 630 ticks
            // later. Quits and idle checks are not handled meanwhile, which keeps the clients' win
            // screen undisturbed.
            if (--intermissionLeft_ <= 0) endIntermission();
            return;
        case Phase::running: break;
    }
    flushQuits();
    kickIdlePlayers();
    if (phase_ != Phase::running) return;
    // Comes before the step, so this tick already plays the restarted round. The spacing is
    // measured from the last start of any kind.
    if (restartPending_ && ticks_ - restartAskedTick_ >= config_.restartDelayTicks &&
        ticks_ - roundStartTick_ >= config_.restartSpacingTicks) {
        startRound(Announce::all, restartWhy_, false);
    }

    StepResult result = rules_.step(latch_.take());
    if (result.winnerId != 0) {
        broadcast("3," + std::to_string(result.winnerTeam) + ",win", true);
        // The team number is used as an index, so it is checked against the size of the tally
        // first.
        if (result.winnerTeam >= 0 && result.winnerTeam < static_cast<int>(wins_.size())) ++wins_[result.winnerTeam];
        phase_ = Phase::intermission;
        intermissionLeft_ = config_.intermissionTicks;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(ticks_ - roundStartTick_) / kTicksPerSecond);
        // Bypasses the event limit, so a burst of join and leave lines cannot hold back a result.
        log("round " + std::to_string(round_) + " won by team " + std::to_string(result.winnerTeam) + " (player " +
            std::to_string(result.winnerId) + ") after " + seconds + " s");
        return;
    }

    if (config_.logPositions) {
        // Sized for the worst case: the word, a 20-digit tick and the terminator take 31 bytes,
        // and a player's part, with three full-width integers, at most 36 of its 40. used
        // therefore stays below the size, and the subtraction below cannot wrap.
        char line[32 + kMaxPlayers * 40];
        int used = std::snprintf(line, sizeof line, "positions %ld", ticks_);
        for (int id = 1; id <= kMaxPlayers; ++id) {
            if (!rules_.inPlay(id)) continue;
            Point p = rules_.playerPosition(id);
            used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %d:%d,%d", id, p.x, p.y);
        }
        log(line);
    }

    // Counted from the round's start: a start at tick 1000 with an interval of 60 refreshes at
    // 1060, 1120 and so on. A restart on this very tick gives 0 and refreshes at once.
    bool refresh = (ticks_ - roundStartTick_) % config_.refreshTicks == 0;
    for (int id = 1; id <= kMaxPlayers; ++id) {
        // Waiting players are not skipped: this is how they watch the round. Positions go
        // unreliably, as a refresh repeats them.
        if (!inSession_[id]) continue;
        if (refresh) pacers_[id].refresh();
        PacedMessages out = pacers_[id].next(rules_);
        if (out.player) sendTo(id, *out.player, false);
        if (out.object) sendTo(id, *out.object, false);
    }
}

void Game::refused(const std::string& reasonAndPeer) {
    ++refusedJoins_;
    const size_t space = reasonAndPeer.rfind(' ');
    if (space == std::string::npos || space == 0 || space + 1 == reasonAndPeer.size()) {
        refusedLog_.line(ticks_, "refused a join: " + reasonAndPeer);  // not the transport's usual text
        return;
    }
    refusedLog_.line(ticks_,
                     "refused a join from " + reasonAndPeer.substr(space + 1) + ": " + reasonAndPeer.substr(0, space));
}

std::vector<std::string> Game::summary() const {
    const long seconds = ticks_ / kTicksPerSecond;
    char up[48];
    if (seconds >= 3600) {
        // 3725 seconds read "1 h 02 min 05 s": 3725 / 60 is 62, and 62 % 60 leaves the 2 minutes.
        std::snprintf(up, sizeof up, "%ld h %02ld min %02ld s", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else if (seconds >= 60) {
        std::snprintf(up, sizeof up, "%ld min %02ld s", seconds / 60, seconds % 60);
    } else {
        std::snprintf(up, sizeof up, "%ld s", seconds);
    }
    return {
        std::string("summary: up ") + up,
        "summary: " + plural(round_, "round") + " played; won by team 0: " + std::to_string(wins_[0]) +
            ", by team 1: " + std::to_string(wins_[1]),
        "summary: " + plural(playersSeen_, "player") + " seen; " + plural(refusedJoins_, "join") + " refused",
    };
}

// Runs at the start of each tick, whatever the phase, so held-back counts appear even while no
// round is played. The first two counts are written directly and cannot be limited in turn.
void Game::flushLogs(long now) {
    if (int n = dropLimiter_.takeSuppressed(now)) log(plural(n, "more dropped message") + " not logged");
    if (int n = sendLimiter_.takeSuppressed(now)) log(plural(n, "more failed send") + " not logged");
    eventLog_.flush(now);
    refusedLog_.flush(now);
}

void Game::logSummary() {
    flushLogs(ticks_ + kTicksPerSecond);  // as if every window (a second long) had closed: nothing is lost
    for (const std::string& line : summary()) log(line);
}

}  // namespace game_server
