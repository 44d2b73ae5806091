/*
 * Compares the positions in a Rules object with what was last handed out for this client, and
 * turns the differences into texts. nextPlayer first updates what each player is owed, then choose
 * picks one from that state without changing it. Each call to next counts as a tick, since the
 * waiting counters and the own player's alternation advance inside it. startRound and refresh only
 * change the remembered state; the messages come from later calls.
 */
#include "pacing.h"

#include <cmath>
#include <cstdio>

namespace game_server {

namespace {

std::string coordinates(int type, int index, Point p) {
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", type, index, p.x, p.y);
    return text;
}

double distance(Point a, Point b) { return std::hypot(static_cast<double>(a.x - b.x), static_cast<double>(a.y - b.y)); }

}  // namespace

void ClientPacer::startRound(const Rules& rules) {
    players_.fill(Track{});
    ownSentLastTick_ = false;
    sentObject_.fill(std::nullopt);
    // Crates count as already sent at their map positions, so one stays silent until it moves.
    for (int index : rules.crateIndexes()) sentObject_[static_cast<size_t>(index)] = rules.mapPosition(index);
    crateCursor_ = -1;
}

void ClientPacer::refresh() {
    for (Track& t : players_) t.refreshDue = true;
    // An empty entry equals no position, so next sends each crate again, one a call.
    sentObject_.fill(std::nullopt);
}

// The player to send this tick among those that need it, or 0.
int ClientPacer::choose() const {
    const bool ownValid = validPlayerId(ownId_);
    if (ownValid) {
        const Track& own = players_[static_cast<size_t>(ownId_)];
        if (own.moved && !ownSentLastTick_) return ownId_;
    }
    int urgent = 0, refreshUrgent = 0, best = 0;
    for (int id = 1; id <= kMaxPlayers; ++id) {
        const Track& t = players_[static_cast<size_t>(id)];
        if (t.waited == 0) continue;
        // waited carries over from a refresh: 10 ticks due for one and then a move give 11, urgent
        // at once.
        if (t.moved && t.waited >= kUrgentTicks) {
            if (urgent == 0 || t.waited > players_[static_cast<size_t>(urgent)].waited) urgent = id;
        } else if (!t.moved && t.waited >= kRefreshUrgentTicks) {
            if (refreshUrgent == 0 || t.waited > players_[static_cast<size_t>(refreshUrgent)].waited)
                refreshUrgent = id;
        }
        if (best == 0 || t.priority > players_[static_cast<size_t>(best)].priority) best = id;
    }
    if (urgent != 0) return urgent;
    if (refreshUrgent != 0) return refreshUrgent;
    return best;
}

std::optional<std::string> ClientPacer::nextPlayer(const Rules& rules) {
    for (int id = 1; id <= kMaxPlayers; ++id) {
        Track& t = players_[static_cast<size_t>(id)];
        if (!rules.inPlay(id)) {
            t.priority = 0;
            t.waited = 0;
            t.moved = false;
            continue;
        }
        Point now = rules.playerPosition(id);
        // An unsent player counts as off the truth: the own player's first position
        // takes its turn, the others' compete as movers do.
        t.moved = !t.sent || !(*t.sent == now);
        double off = t.sent ? distance(*t.sent, now) : 1.0;
        if (t.moved) {
            // off itself grows, so a walker at 4 px a tick gathers 4, then 4 + 8 = 12, then 24.
            t.priority += off;
            ++t.waited;
        } else if (t.refreshDue) {
            t.priority += kRefreshWeight;
            ++t.waited;
        } else {
            t.priority = 0;
            t.waited = 0;
        }
    }
    int id = choose();
    // Set after choose, which reads the previous tick's value.
    ownSentLastTick_ = id != 0 && id == ownId_;
    if (id == 0) return std::nullopt;
    Track& t = players_[static_cast<size_t>(id)];
    Point now = rules.playerPosition(id);
    t = Track{};
    t.sent = now;
    return coordinates(1, id, now);
}

PacedMessages ClientPacer::next(const Rules& rules) {
    PacedMessages out;
    out.player = nextPlayer(rules);

    const auto& crates = rules.crateIndexes();
    int n = static_cast<int>(crates.size());
    for (int k = 1; k <= n; ++k) {
        // Starts one past the crate sent last and ends on it: with 3 crates and cursor 1 the slots
        // are 2, 0, 1. Without crates the loop is skipped, so n is not 0 here.
        int slot = (crateCursor_ + k) % n;
        int index = crates[static_cast<size_t>(slot)];
        Point now = rules.objectPosition(index);
        if (sentObject_[static_cast<size_t>(index)] == now) continue;
        sentObject_[static_cast<size_t>(index)] = now;
        crateCursor_ = slot;
        out.object = coordinates(2, index, now);
        break;
    }
    return out;
}

}  // namespace game_server
