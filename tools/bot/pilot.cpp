#include "pilot.h"

#include <cstdlib>
#include <cstring>

namespace bot {

namespace {

using game_server::Command;

constexpr int kFrameSlackMs = 20;      // a direction sent this recently is still held by the server
constexpr int kStuckMs = 1500;         // standing still this long with moves sent: try something else
constexpr int kReplanEveryMs = 1000;   // at most one rebuild of the plan per second
constexpr int kCrateSlackPx = 8;       // crates this close to where the plan has them need no new plan
constexpr int kTakeOffMs = 400;        // no position in the air this long after "up": the jump did not happen

long ticksSince(long fromMs, long nowMs) { return (nowMs - fromMs) * game_server::kTicksPerSecond / 1000; }

// Splits "a,b,c,d" into at most four fields: numbers where they parse, the raw
// third field for control words. Returns the number of fields.
int fields(const char* text, long number[4], std::string* word) {
    char copy[64];
    size_t n = strnlen(text, sizeof copy - 1);
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    int count = 0;
    char* cursor = copy;
    while (cursor != nullptr && count < 4) {
        char* comma = std::strchr(cursor, ',');
        if (comma) *comma = '\0';
        char* end = nullptr;
        long v = std::strtol(cursor, &end, 10);
        number[count] = (end != cursor && *end == '\0') ? v : -1000000;
        if (count == 2) *word = cursor;
        ++count;
        cursor = comma ? comma + 1 : nullptr;
    }
    return count;
}

}  // namespace

Pilot::Pilot(const world& level, PilotConfig config)
    : level_(level), config_(config), planner_(level), crates_(kMaxObjects) {
    planner_.build();
}

void Pilot::startRound(long nowMs) {
    active_ = announced_ >= config_.waitForPlayers;
    awaitingRound_ = false;
    position_ = Point{level_.objects[0].box.x, level_.objects[0].box.y};
    positionAt_ = nowMs;
    for (int i = 1; i < level_.noOfObjects && i < kMaxObjects; ++i) {
        const object& o = level_.objects[i];
        if (crates_[static_cast<size_t>(i)]) crates_[static_cast<size_t>(i)] = Point{o.box.x, o.box.y};
    }
    markStaleIfMoved();
    flying_ = false;
    landedAt_ = nowMs;
    stillSince_ = nowMs;
    lastDirection_ = 0;
}

std::string Pilot::onMessage(const char* text, long nowMs) {
    if (text == nullptr) return {};
    long f[4] = {0, 0, 0, 0};
    std::string word;
    int n = fields(text, f, &word);
    if (n == 4 && (f[0] == 1 || f[0] == 2)) {
        if (f[0] == 1) {
            if (awaitingRound_) startRound(nowMs);  // the first coordinates after a win: the next round
            if (f[1] == id_) {
                position_ = Point{static_cast<int>(f[2]), static_cast<int>(f[3])};
                positionAt_ = nowMs;
            }
        } else if (f[1] > 0 && f[1] < kMaxObjects) {
            Point p{static_cast<int>(f[2]), static_cast<int>(f[3])};
            crates_[static_cast<size_t>(f[1])] = p;
            markStaleIfMoved();
        }
        return {};
    }
    if (n >= 3 && f[0] == 3) {
        if (word == "noplayers") {
            announced_ = static_cast<int>(f[1]);
            startRound(nowMs);
            return "round announced for " + std::to_string(f[1]) + " players" +
                   (active_ ? "" : "; waiting for " + std::to_string(config_.waitForPlayers));
        }
        if (word == "win") {
            active_ = false;
            awaitingRound_ = true;
            flying_ = false;
            bool mine = id_ != 0 && f[1] == game_server::teamOf(id_);
            return "team " + std::to_string(f[1]) + " won" + (mine ? " (my team)" : "");
        }
        if (word == "quit") return "player " + std::to_string(f[1]) + " left";
    }
    return {};
}

void Pilot::markStaleIfMoved() {
    for (int i = 1; i < kMaxObjects; ++i) {
        const std::optional<Point>& seen = crates_[static_cast<size_t>(i)];
        if (!seen) continue;
        const box& planned = planner_.planningWorld().objects[i].box;
        if (std::abs(planned.x - seen->x) > kCrateSlackPx || std::abs(planned.y - seen->y) > kCrateSlackPx) {
            plannedCratesStale_ = true;
            return;
        }
    }
}

void Pilot::replanIfDue(long nowMs) {
    if (!plannedCratesStale_ || flying_ || nowMs - plannedAt_ < kReplanEveryMs) return;
    for (int i = 1; i < kMaxObjects; ++i) {
        if (crates_[static_cast<size_t>(i)]) planner_.setCrate(i, *crates_[static_cast<size_t>(i)]);
    }
    planner_.build();
    plannedAt_ = nowMs;
    plannedCratesStale_ = false;
}

std::optional<Command> Pilot::walk(int direction, long nowMs) {
    lastDirection_ = direction;
    lastDirectionAt_ = nowMs;
    if (direction == 0) return std::nullopt;
    return direction < 0 ? Command::left : Command::right;
}

std::optional<Command> Pilot::decide(long nowMs) {
    if (!active_ || id_ == 0) return std::nullopt;
    replanIfDue(nowMs);
    bool standing = planner_.standing(position_);

    if (flying_) {
        // Landed once a position in the air came in and then a standing one: the
        // positions lag behind, so a standing position alone may be from before
        // the take-off.
        long t = ticksSince(takeOffAt_, nowMs);
        airborneSeen_ = airborneSeen_ || !standing;
        bool landed = airborneSeen_ && standing;
        bool neverLeft = !airborneSeen_ && nowMs - takeOffAt_ > kTakeOffMs;
        if (!landed && !neverLeft && t <= 240) return walk(move_.horizontalAt(static_cast<int>(t)), nowMs);
        flying_ = false;
        landedAt_ = nowMs;
    }
    if (!standing) {
        // In the air without a jump of ours (walked off an edge) or between two
        // updates: keep the direction we had, as the plan's step does.
        return walk(lastDirection_, nowMs);
    }
    if (nowMs - landedAt_ < config_.reactionMs) return walk(0, nowMs);

    if (position_ != stillAt_) {
        stillAt_ = position_;
        stillSince_ = nowMs;
    } else if (nowMs - stillSince_ > kStuckMs) {
        // The plan does not work from here (a crate moved, a player's timing was
        // off): a random jump gets out, and the plan takes over where it lands.
        random_ = random_ * 1103515245u + 12345u;
        int h = (random_ >> 16) % 2 == 0 ? -1 : 1;
        stillSince_ = nowMs;
        flying_ = true;
        airborneSeen_ = false;
        move_ = Move{true, h, INT_MAX, h};
        takeOff_ = position_;
        takeOffAt_ = nowMs;
        plannedCratesStale_ = true;
        return Command::up;
    }

    Choice c;
    if (!planner_.choose(position_, &c)) {
        // No known way from here: head for the goal's side and let the stuck rule jump.
        int goalX = level_.objects[0].box.x;
        for (int i = 1; i < level_.noOfObjects; ++i) {
            if (level_.objects[i].property == OBJECT_GOAL) goalX = level_.objects[i].box.x;
        }
        return walk(goalX >= position_.x ? 1 : -1, nowMs);
    }
    if (!c.move.jump) return walk(c.move.first, nowMs);

    bool runningThatWay = nowMs - lastDirectionAt_ <= kFrameSlackMs && lastDirection_ == c.move.first;
    if (c.move.first != 0 && !runningThatWay) return walk(c.move.first, nowMs);  // run-up first
    flying_ = true;
    airborneSeen_ = false;
    move_ = c.move;
    takeOff_ = position_;
    takeOffAt_ = nowMs;
    lastDirectionAt_ = nowMs;  // the held direction carries into the jump's first tick
    return Command::up;
}

std::string logName(int botNumber, int playerId) {
    return playerId > 0 ? "player " + std::to_string(playerId) : "bot " + std::to_string(botNumber);
}

}  // namespace bot
