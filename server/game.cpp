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
    }
    return "?";
}

std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The start of a received text for the log: printable ASCII, the rest as \xNN.
std::string quoted(const char* text, int length) {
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

Game::Game(const world& level, GameConfig config, Link& link, LogSink log)
    : rules_(level), config_(config), link_(link), log_(std::move(log)) {
    config_.minPlayers = std::clamp(config_.minPlayers, 1, MAX_PLAYERS);
    config_.intermissionTicks = std::max(config_.intermissionTicks, 1);
    config_.refreshTicks = std::max(config_.refreshTicks, 1);
}

void Game::log(const std::string& line) const {
    if (log_) log_(line);
}

int Game::playerCount() const { return static_cast<int>(std::count(inSession_.begin(), inSession_.end(), true)); }

void Game::sendTo(int id, const std::string& text, bool reliable) {
    if (link_.send(id, text, reliable)) return;
    if (sendLimiter_.allow(ticks_)) {
        log("could not send " + std::string(reliable ? "reliable " : "") + "\"" + text + "\" to player " +
            std::to_string(id));
    }
}

void Game::broadcast(const std::string& text, bool reliable, int except) {
    for (int id = 1; id <= MAX_PLAYERS; ++id) {
        if (inSession_[id] && id != except) sendTo(id, text, reliable);
    }
}

void Game::drop(int sender, const char* text, int length, const std::string& reason) {
    if (!dropLimiter_.allow(ticks_)) return;
    log("dropped a message from player " + std::to_string(sender) + ": " + reason + ": " + quoted(text, length));
}

void Game::startRound(bool announce, const std::string& why) {
    int highest = rules_.highestIdInPlay();
    std::string announced;
    if (announce) {
        announced = "3," + std::to_string(highest) + ",noplayers";
        broadcast(announced, true);
    }
    rules_.resetRound();
    latch_.clearAll();
    for (int id = 1; id <= MAX_PLAYERS; ++id) {
        if (inSession_[id]) pacers_[id].startRound(rules_);
    }
    phase_ = Phase::running;
    ++round_;
    roundStartTick_ = ticks_;
    log("round " + std::to_string(round_) + " starts (" + why + "): " + plural(playerCount(), "player") +
        (announce ? ", announced " + announced : ", no announcement"));
}

void Game::join(int id) {
    if (!validPlayerId(id)) {
        log("ignored a join with the invalid id " + std::to_string(id));
        return;
    }
    bool again = inSession_[id];
    inSession_[id] = true;
    rules_.addPlayer(id);
    latch_.clear(id);
    pacers_[id] = ClientPacer{id};  // spends this client's budget on its own player first
    log("player " + std::to_string(id) + (again ? " joined again" : " joined") + " (team " +
        std::to_string(teamOf(id)) + "): " + plural(playerCount(), "player") + " in session");

    switch (phase_) {
        case Phase::waiting:
            if (playerCount() >= config_.minPlayers) {
                startRound(true, "enough players");
            } else {
                log("waiting for players: " + std::to_string(playerCount()) + " of " +
                    std::to_string(config_.minPlayers));
            }
            break;
        case Phase::running:
            startRound(true, "player " + std::to_string(id) + " joined");
            break;
        case Phase::intermission:
            joinedInIntermission_ = true;
            break;
    }
}

void Game::leave(int id, LeaveReason reason) {
    if (!inSession(id)) return;  // a quit is followed by the end of the session
    inSession_[id] = false;
    rules_.removePlayer(id);
    latch_.clear(id);
    log("player " + std::to_string(id) + " left (" + reasonName(reason) + "): " + plural(playerCount(), "player") +
        " in session");

    if (phase_ == Phase::intermission) {
        if (std::find(deferredQuits_.begin(), deferredQuits_.end(), id) == deferredQuits_.end()) {
            deferredQuits_.push_back(id);
        }
        return;
    }
    broadcast("3," + std::to_string(id) + ",quit", true);
    if (phase_ == Phase::running && playerCount() < config_.minPlayers) {
        phase_ = Phase::waiting;
        log("round " + std::to_string(round_) + " waits for players: " + std::to_string(playerCount()) + " of " +
            std::to_string(config_.minPlayers));
    }
}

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
    if (m.command == Command::quit) {
        leave(sender, LeaveReason::quit);
    } else if (phase_ == Phase::running) {
        latch_.press(sender, m.command);
    }
    // Movement between rounds is expected (keys held over the win screen) and ignored.
}

void Game::endIntermission() {
    bool announce = joinedInIntermission_;
    joinedInIntermission_ = false;
    std::vector<int> quits;
    quits.swap(deferredQuits_);
    for (int id : quits) {
        if (!inSession_[id]) broadcast("3," + std::to_string(id) + ",quit", true);
    }
    if (playerCount() >= config_.minPlayers) {
        startRound(announce, announce ? "after the win screen, with new players" : "after the win screen");
    } else {
        phase_ = Phase::waiting;
        log("waiting for players: " + std::to_string(playerCount()) + " of " + std::to_string(config_.minPlayers));
    }
}

void Game::tick() {
    ++ticks_;
    if (int n = dropLimiter_.takeSuppressed(ticks_)) log(plural(n, "more dropped message") + " not logged");
    if (int n = sendLimiter_.takeSuppressed(ticks_)) log(plural(n, "more failed send") + " not logged");

    switch (phase_) {
        case Phase::waiting:
            return;
        case Phase::intermission:
            if (--intermissionLeft_ <= 0) endIntermission();
            return;
        case Phase::running:
            break;
    }

    StepResult result = rules_.step(latch_.take());
    if (result.winnerId != 0) {
        broadcast("3," + std::to_string(result.winnerTeam) + ",win", true);
        phase_ = Phase::intermission;
        intermissionLeft_ = config_.intermissionTicks;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(ticks_ - roundStartTick_) / kTicksPerSecond);
        log("round " + std::to_string(round_) + " won by team " + std::to_string(result.winnerTeam) + " (player " +
            std::to_string(result.winnerId) + ") after " + seconds + " s");
        return;
    }

    if (config_.logPositions) {
        char line[32 + MAX_PLAYERS * 40];
        int used = std::snprintf(line, sizeof line, "positions %ld", ticks_);
        for (int id = 1; id <= MAX_PLAYERS; ++id) {
            if (!rules_.inPlay(id)) continue;
            Point p = rules_.playerPosition(id);
            used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %d:%d,%d", id, p.x, p.y);
        }
        log(line);
    }

    bool refresh = (ticks_ - roundStartTick_) % config_.refreshTicks == 0;
    for (int id = 1; id <= MAX_PLAYERS; ++id) {
        if (!inSession_[id]) continue;
        if (refresh) pacers_[id].refresh();
        PacedMessages out = pacers_[id].next(rules_);
        if (out.player) sendTo(id, *out.player, false);
        if (out.object) sendTo(id, *out.object, false);
    }
}

}  // namespace game_server
