#include "pilot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bot {

namespace {

using game_server::Command;

constexpr int kFrameSlackMs = 20;            // a direction sent this recently is still held by the server
constexpr int kStuckMs = 1500;               // standing still this long with moves sent: try something else
constexpr int kReplanEveryMs = 1000;         // at most one rebuild of the plan per second
constexpr int kCrateSlackPx = 8;             // crates this close to where the plan has them need no new plan
constexpr int kTakeOffMs = 400;              // no position in the air this long after "up": the jump did not happen
constexpr double kOtherChoiceChance = 0.15;  // where the best move is a jump: take another good one
constexpr double kShortWaitChance = 0.06;    // after a landing: stand a little longer
constexpr int kShortWaitMinMs = 60;
constexpr int kShortWaitMaxMs = 260;
// With another player near, a bot takes off only in one tick of every kRhythm, its
// own: tick 2 x slot of them. Two slots' ticks are two apart, so that two take-offs
// never land in one server tick even though the bots' clocks are not in step with
// the server's ticks.
constexpr int kRhythm = 2 * kMaxPlayers;
constexpr long kFrameMs = 16;
constexpr int kCrowdPx = 4;           // another player this close to me shares my position
constexpr int kCrowdIgnoredMs = 800;  // at the start everyone stands at the spawn point
constexpr int kNearAgeMs = 300;       // reports of others this recent tell where they are
constexpr int kCrowdWindowMs = 40;    // my own positions this recent count as "now"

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
    : level_(level), config_(config), planner_(level), crates_(kMaxObjects), random_(config.seed) {
    planner_.build();
    reactionMs_ = static_cast<int>(config_.reactionMs * (0.6 + 0.8 * uniform()));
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
    int slot = std::max(config_.slot, 0);
    pauseMs_ = static_cast<int>(reactionMs_ * (0.75 + 0.5 * uniform())) + slot * Pilot::kStartSlotMs +
               static_cast<int>((Pilot::kStartSlotMs - Pilot::kStartGapMs) * uniform());  // the start delay
    stillSince_ = nowMs;
    lastDirection_ = 0;
    picked_ = false;
    roundStartMs_ = nowMs;
    crowded_ = false;
    recent_.fill(Seen{});
    others_.fill(Seen{});
    runUpDone_ = false;
}

bool Pilot::pickMove(Choice* out) {
    if (picked_ && pickedAt_ == position_) {
        *out = pick_;
        return true;
    }
    std::vector<Choice> all = planner_.options(position_);
    if (all.empty()) return false;
    Choice c = all.front();
    if (c.move.jump && uniform() < kOtherChoiceChance) {
        size_t near = 1;
        while (near < all.size() && all[near].cost <= c.cost + kChoiceSlackTicks) ++near;
        if (near > 1) c = all[1 + static_cast<size_t>(uniform() * static_cast<double>(near - 1)) % (near - 1)];
    }
    picked_ = true;
    pickedAt_ = position_;
    pick_ = c;

    *out = c;
    return true;
}

std::string Pilot::onMessage(const char* text, long nowMs) {
    if (text == nullptr) return {};
    long f[4] = {0, 0, 0, 0};
    std::string word;
    int n = fields(text, f, &word);
    if (n == 4 && (f[0] == 1 || f[0] == 2)) {
        if (f[0] == 1) {
            if (awaitingRound_) startRound(nowMs);  // the first coordinates after a win: the next round
            Point p{static_cast<int>(f[2]), static_cast<int>(f[3])};
            if (f[1] == id_) {
                position_ = p;
                positionAt_ = nowMs;
                recent_[recentNext_] = {p, nowMs};
                recentNext_ = (recentNext_ + 1) % recent_.size();
            } else if (f[1] >= 1 && f[1] <= kMaxPlayers) {
                others_[static_cast<size_t>(f[1])] = {p, nowMs};
            }
            if (f[1] < id_ && active_ && nowMs - roundStartMs_ > kCrowdIgnoredMs) {
                // Where I was at about the time of that report: someone runs where I
                // run, so step out of their way at the next chance (the higher id of
                // the two does, so that they part for sure).
                for (const Seen& mine : recent_) {
                    if (nowMs - mine.atMs <= kCrowdWindowMs && std::abs(p.x - mine.at.x) <= kCrowdPx &&
                        std::abs(p.y - mine.at.y) <= kCrowdPx) {
                        crowded_ = true;
                    }
                }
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
    picked_ = false;
    plannedAt_ = nowMs;
    plannedCratesStale_ = false;
}

bool Pilot::someoneNear(long nowMs) const {
    for (int id = 1; id <= kMaxPlayers; ++id) {
        const Seen& o = others_[static_cast<size_t>(id)];
        long age = nowMs - o.atMs;
        if (id == id_ || o.atMs <= roundStartMs_) continue;
        // Where a runner reported then can be now: 4 px a tick, and a margin. A mover
        // is reported several times a second, so one not reported for longer stands
        // where it was.
        long reach = 2 * kCrowdPx + (age > kNearAgeMs ? 0 : game_server::kRunSpeed * ticksSince(0, age));
        if (std::abs(o.at.x - position_.x) <= reach && std::abs(o.at.y - position_.y) <= reach) return true;
    }
    return false;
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
        pauseMs_ = static_cast<int>(reactionMs_ * (0.75 + 0.5 * uniform()));
        if (uniform() < kShortWaitChance) {
            pauseMs_ += kShortWaitMinMs + static_cast<int>((kShortWaitMaxMs - kShortWaitMinMs) * uniform());
        }
    }
    if (!standing) {
        // In the air without a jump of ours (walked off an edge) or between two
        // updates: keep the direction we had, as the plan's step does. At rest
        // where the plan has no footing (a crate was pushed from where the plan
        // has it), the plan is out of date.
        if (nowMs - positionAt_ > kTakeOffMs) plannedCratesStale_ = true;
        return walk(lastDirection_, nowMs);
    }
    if (crowded_) {
        // Another player is where I am: a short wait of mine parts us.
        crowded_ = false;
        landedAt_ = nowMs;
        pauseMs_ = kShortWaitMinMs + static_cast<int>((kShortWaitMaxMs - kShortWaitMinMs) * uniform());
    }
    if (nowMs - landedAt_ < pauseMs_) return walk(0, nowMs);

    if (position_ != stillAt_) {
        stillAt_ = position_;
        stillSince_ = nowMs;
    } else if (nowMs - stillSince_ > kStuckMs) {
        // The plan does not work from here (a crate moved, a player's timing was
        // off): a random jump gets out, and the plan takes over where it lands.
        int h = uniform() < 0.5 ? -1 : 1;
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
    if (!pickMove(&c)) {
        // No known way from here: head for the goal's side and let the stuck rule jump.
        int goalX = level_.objects[0].box.x;
        for (int i = 1; i < level_.noOfObjects; ++i) {
            if (level_.objects[i].property == OBJECT_GOAL) goalX = level_.objects[i].box.x;
        }
        return walk(goalX >= position_.x ? 1 : -1, nowMs);
    }
    if (!c.move.jump) return walk(c.move.first, nowMs);

    // With another player near, take-off only in this bot's own ticks (kRhythm):
    // two bots of one process never leave the ground in the same tick, so they
    // never fly the same curve. A run-up starts a frame before such a tick.
    const bool near = someoneNear(nowMs);
    auto mine = [&](long ms) {
        return !near ||
               (ms * game_server::kTicksPerSecond / 1000) % kRhythm == (2 * std::max(config_.slot, 0)) % kRhythm;
    };
    bool runningThatWay = nowMs - lastDirectionAt_ <= kFrameSlackMs && lastDirection_ == c.move.first;
    if (c.move.first != 0 && !runningThatWay) {
        if (!mine(nowMs + kFrameMs)) return walk(0, nowMs);
        runUpDone_ = true;
        return walk(c.move.first, nowMs);  // run-up first
    }
    if (!runUpDone_ && !mine(nowMs)) return walk(0, nowMs);
    runUpDone_ = false;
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
