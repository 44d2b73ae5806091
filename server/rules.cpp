/*
 * Moves players and crates pixel by pixel against the level's solids, and reports who reached a
 * goal or fell out. The constructor sorts the map objects into kinds and lists solids and crates
 * in a grid of cells; anyNear reads that grid for most collision tests, while goals and sideways
 * pushes scan the object list. step settles the players before the crates, so a crate pushed off a
 * ledge can start to fall in the same tick. After a crate's box changes, placeInGrid must run
 * before another body is tested, or the crate can be missed where it now stands.
 */
#include "rules.h"

#include <algorithm>

namespace game_server {

namespace {

// The map loader keeps positions and sizes within 100,000 pixels; a world that
// comes from elsewhere is held to this wider range, so that no sum of the rules
// (an edge x + w, a step of a few pixels) can leave the range of an int.
constexpr int kCoordinateClamp = 1 << 24;

Rect rectOf(const box& b) {
    return Rect{std::clamp(b.x, -kCoordinateClamp, kCoordinateClamp),
                std::clamp(b.y, -kCoordinateClamp, kCoordinateClamp), std::clamp(b.width, 0, kCoordinateClamp),
                std::clamp(b.height, 0, kCoordinateClamp)};
}

Rect shifted(Rect r, int dx, int dy) {
    r.x += dx;
    r.y += dy;
    return r;
}

// The one-pixel strip right under a rectangle's bottom edge.
Rect feetOf(const Rect& r) { return Rect{r.x, r.y + r.h, r.w, 1}; }

// The grid of nearby objects: 64-pixel cells from (-128, -128) to past the
// screen's bottom right by as much.
constexpr int kCellSize = 64;
constexpr int kGridLeft = -128;
constexpr int kGridTop = -128;
// Rounded up so that the last cell covers the margin: (800 + 256 + 63) / 64 gives 17 columns, and
// the rows come to 14.
constexpr int kGridColumns = (kScreenWidth - 2 * kGridLeft + kCellSize - 1) / kCellSize;
constexpr int kGridRows = (kScreenHeight - 2 * kGridTop + kCellSize - 1) / kCellSize;

int cellOf(int v, int origin, int count) {
    const int offset = v - origin;  // within an int: coordinates are clamped to 2^24
    // Caught before the division, since -200 / 64 is -3 and would index outside the grid. At the
    // other end x = 5000 gives 80 and is held to column 16.
    if (offset < 0) return 0;
    return std::min(offset / kCellSize, count - 1);
}

}  // namespace

// A rectangle without area still overlaps (by overlaps()) an object that holds its
// corner pixel, so it stands for that pixel's cell.
Rules::CellRange Rules::cellsOf(const Rect& r) const {
    // The last pixel inside counts, not the edge after it: x = 24 with w = 40 ends at pixel 63 and
    // stays in column 2, where 64 would add column 3.
    const int right = r.w > 0 ? r.x + r.w - 1 : r.x;
    const int bottom = r.h > 0 ? r.y + r.h - 1 : r.y;
    return CellRange{cellOf(r.x, kGridLeft, kGridColumns), cellOf(r.y, kGridTop, kGridRows),
                     cellOf(right, kGridLeft, kGridColumns), cellOf(bottom, kGridTop, kGridRows)};
}

// The cells hold indexes, not positions, so a move within the same cells needs no work. On an
// object's first call the old range is empty and the removal loops do nothing.
void Rules::placeInGrid(int index) {
    const size_t i = static_cast<size_t>(index);
    const CellRange now = cellsOf(objects_[i].box);
    CellRange& was = placed_[i];
    if (now == was) return;
    for (int y = was.y0; y <= was.y1; ++y) {
        for (int x = was.x0; x <= was.x1; ++x) {
            std::vector<int>& cell = cells_[static_cast<size_t>(y * kGridColumns + x)];
            auto at = std::find(cell.begin(), cell.end(), index);
            // Overwriting with the last entry avoids shifting the rest; order within a cell is
            // free, as queries only ask whether some object matches.
            if (at != cell.end()) {
                *at = cell.back();
                cell.pop_back();
            }
        }
    }
    for (int y = now.y0; y <= now.y1; ++y) {
        for (int x = now.x0; x <= now.x1; ++x) cells_[static_cast<size_t>(y * kGridColumns + x)].push_back(index);
    }
    was = now;
}

// An object spanning several cells is listed in each, so it is marked with the query's number and
// tested once. The marks and the counter change even in const methods: f must not start another
// query, and calls on one Rules must not run at the same time.
template <typename F>
bool Rules::anyNear(const Rect& r, int skipIndex, F f) const {
    const CellRange range = cellsOf(r);
    if (++query_ == 0) {  // wrapped after 2^32 queries: forget every mark
        std::fill(seenAt_.begin(), seenAt_.end(), 0u);
        query_ = 1;
    }
    for (int y = range.y0; y <= range.y1; ++y) {
        for (int x = range.x0; x <= range.x1; ++x) {
            for (int index : cells_[static_cast<size_t>(y * kGridColumns + x)]) {
                unsigned& seen = seenAt_[static_cast<size_t>(index)];
                if (seen == query_ || index == skipIndex) continue;
                seen = query_;
                if (f(index)) return true;
            }
        }
    }
    return false;
}

// Kinds are settled before the grid is filled, and the grid vectors are sized before placeInGrid
// writes to them. A negative object count becomes 0, which leaves the spawn point at (0, 0).
Rules::Rules(const world& level) {
    int count = std::clamp(level.noOfObjects, 0, kMaxObjects);
    objects_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const object& o = level.objects[i];
        Thing& t = objects_[static_cast<size_t>(i)];
        t.home = rectOf(o.box);
        t.box = t.home;
        bool hasArea = t.home.w > 0 && t.home.h > 0;
        if (i == 0 || !hasArea) {
            t.kind = Kind::scenery;  // the spawn point is never solid
        } else if (o.property == OBJECT_CRATE || (o.property == OBJECT_SOLID && o.movable != 0)) {
            t.kind = Kind::crate;
            crateIndexes_.push_back(i);
        } else if (o.property == OBJECT_SOLID) {
            t.kind = Kind::solid;
        } else if (o.property == OBJECT_GOAL) {
            t.kind = Kind::goal;
        }
    }
    if (count > 0) spawn_ = Point{objects_[0].home.x, objects_[0].home.y};
    cells_.resize(static_cast<size_t>(kGridColumns * kGridRows));
    placed_.resize(objects_.size());
    seenAt_.resize(objects_.size());
    for (int i = 0; i < count; ++i) {
        Kind kind = objects_[static_cast<size_t>(i)].kind;
        // Goals and scenery stay out of the grid, so they do not block.
        if (kind == Kind::solid || kind == Kind::crate) placeInGrid(i);
    }
}

void Rules::resetRound() {
    for (Thing& t : objects_) {
        t.box = t.home;
        t.vy = 0;
    }
    for (int index : crateIndexes_) placeInGrid(index);
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (bodies_[id].inPlay) addPlayer(id);
    }
}

void Rules::addPlayer(int id) {
    if (!validPlayerId(id)) return;
    Body& b = bodies_[id];
    b.inPlay = true;
    b.box = Rect{spawn_.x, spawn_.y, kPlayerSize, kPlayerSize};
    b.vy = 0;
}

void Rules::placePlayer(int id, Point p, int vy) {
    if (!validPlayerId(id)) return;
    Body& b = bodies_[id];
    b.inPlay = true;
    b.box = Rect{p.x, p.y, kPlayerSize, kPlayerSize};
    b.vy = vy;
}

void Rules::removePlayer(int id) {
    if (validPlayerId(id)) bodies_[id] = Body{};
}

bool Rules::inPlay(int id) const { return validPlayerId(id) && bodies_[id].inPlay; }

int Rules::playersInPlay() const {
    int n = 0;
    for (int id = 1; id <= kMaxPlayers; ++id) n += bodies_[id].inPlay ? 1 : 0;
    return n;
}

int Rules::highestIdInPlay() const {
    for (int id = kMaxPlayers; id >= 1; --id) {
        if (bodies_[id].inPlay) return id;
    }
    return 0;
}

Point Rules::playerPosition(int id) const {
    if (!inPlay(id)) return Point{};
    return Point{bodies_[id].box.x, bodies_[id].box.y};
}

int Rules::playerVerticalSpeed(int id) const { return inPlay(id) ? bodies_[id].vy : 0; }

bool Rules::playerOnGround(int id) const { return inPlay(id) && supported(bodies_[id].box); }

Point Rules::objectPosition(int index) const {
    if (index < 0 || index >= objectCount()) return Point{};
    const Rect& r = objects_[static_cast<size_t>(index)].box;
    return Point{r.x, r.y};
}

Point Rules::mapPosition(int index) const {
    if (index < 0 || index >= objectCount()) return Point{};
    const Rect& r = objects_[static_cast<size_t>(index)].home;
    return Point{r.x, r.y};
}

bool Rules::blocked(const Rect& r) const {
    return anyNear(r, -1, [&](int index) { return overlaps(r, objects_[static_cast<size_t>(index)].box); });
}

// A player at y = 100 is 40 high and tests row 140: a floor whose top is at 140 carries it, one at
// 141 does not.
bool Rules::supported(const Rect& r) const { return blocked(feetOf(r)); }

// A move from `from` to `to` is blocked by a solid or crate that `to` overlaps and
// `from` did not: a body that ended up inside something (a crate fell into a
// player) may always move out of it.
bool Rules::hitsNew(const Rect& from, const Rect& to, int skipIndex) const {
    return anyNear(to, skipIndex, [&](int index) {
        const Rect& b = objects_[static_cast<size_t>(index)].box;
        return overlaps(to, b) && !overlaps(from, b);
    });
}

bool Rules::tryPushCrate(int index, int dir) {
    Thing& crate = objects_[static_cast<size_t>(index)];
    Rect to = shifted(crate.box, dir, 0);
    if (to.x < 0 || to.x + to.w > kScreenWidth) return false;
    if (hitsNew(crate.box, to, index)) return false;
    crate.box = to;
    placeInGrid(index);
    return true;
}

// Moves a player one pixel sideways (dir is -1 or 1), pushing every crate that the
// step runs into; nothing moves when a solid, the screen edge or a stuck crate is
// in the way.
bool Rules::stepPlayerX(Body& body, int dir) {
    Rect to = shifted(body.box, dir, 0);
    if (to.x < 0 || to.x + to.w > kScreenWidth) return false;
    std::array<int, kMaxObjects> pushed;
    int count = 0;
    for (size_t i = 0; i < objects_.size(); ++i) {
        const Thing& t = objects_[i];
        if (t.kind != Kind::solid && t.kind != Kind::crate) continue;
        // Things the body already overlaps neither stop it nor get pushed.
        if (!overlaps(to, t.box) || overlaps(body.box, t.box)) continue;
        if (t.kind == Kind::solid) return false;
        pushed[static_cast<size_t>(count++)] = static_cast<int>(i);
    }
    // Every crate is tested before the first one moves, so a stuck crate leaves the others in
    // place. A crate that would run into another counts as stuck: a player pushing the nearer of
    // two touching crates in a row moves neither.
    for (int k = 0; k < count; ++k) {
        int index = pushed[static_cast<size_t>(k)];
        const Thing& crate = objects_[static_cast<size_t>(index)];
        Rect next = shifted(crate.box, dir, 0);
        if (next.x < 0 || next.x + next.w > kScreenWidth || hitsNew(crate.box, next, index)) return false;
    }
    for (int k = 0; k < count; ++k) tryPushCrate(pushed[static_cast<size_t>(k)], dir);
    body.box = to;
    return true;
}

// Single-pixel steps keep a fast body from passing through a thin floor: at speed 12 and 5 pixels
// above it, the body moves 5 and stops with speed 0. For a crate the caller updates the grid
// afterwards, which works because skipIndex keeps the crate out of its own queries.
void Rules::moveVertically(Rect& r, int& vy, int skipIndex) {
    int dir = vy < 0 ? -1 : 1;
    for (int i = 0, n = vy < 0 ? -vy : vy; i < n; ++i) {
        Rect to = shifted(r, 0, dir);
        if (hitsNew(r, to, skipIndex)) {
            vy = 0;
            return;
        }
        r = to;
    }
}

bool Rules::touchesGoal(const Rect& r) const {
    for (const Thing& t : objects_) {
        if (t.kind == Kind::goal && overlaps(r, t.box)) return true;
    }
    return false;
}

StepResult Rules::step(const TickInput& input) {
    StepResult result;
    for (int id = 1; id <= kMaxPlayers; ++id) {
        Body& body = bodies_[id];
        if (!body.inPlay) continue;
        const Held& held = input[id];

        // Gravity is skipped in the tick of the jump, so the rises are 15, 14 and so on down to 1,
        // 120 pixels in all if nothing is hit.
        if (held.up && supported(body.box)) {
            body.vy = -kJumpSpeed;
        } else {
            // A standing body gains 1 here too; moveVertically then meets the floor and sets it
            // back to 0.
            body.vy = std::min(body.vy + kGravity, kMaxFallSpeed);
        }

        int vx = (held.right ? kRunSpeed : 0) - (held.left ? kRunSpeed : 0);
        int dir = vx < 0 ? -1 : 1;
        for (int i = 0, n = vx < 0 ? -vx : vx; i < n; ++i) {
            if (!stepPlayerX(body, dir)) break;
        }
        moveVertically(body.box, body.vy, -1);

        // A top at 600 is still in play, 601 is out. This precedes the goal test, so a respawned
        // player is tested at the spawn point.
        if (body.box.y > kScreenHeight) {
            body.box = Rect{spawn_.x, spawn_.y, kPlayerSize, kPlayerSize};
            body.vy = 0;
            result.respawned |= 1u << id;
        }
        // The first winner is kept, but the loop goes on so that the remaining players still get
        // their move.
        if (result.winnerId == 0 && touchesGoal(body.box)) {
            result.winnerId = id;
            result.winnerTeam = teamOf(id);
        }
    }

    // A crate resting on one with a higher index is tested before that one moves, so in a falling
    // stack it follows a tick later.
    for (int index : crateIndexes_) {
        Thing& crate = objects_[static_cast<size_t>(index)];
        crate.vy = std::min(crate.vy + kGravity, kMaxFallSpeed);
        moveVertically(crate.box, crate.vy, index);
        if (crate.box.y > kScreenHeight) {
            crate.box = crate.home;
            crate.vy = 0;
        }
        placeInGrid(index);
    }
    return result;
}

}  // namespace game_server
