// The game's rules: one level, up to six players and the crates, stepped one
// 60 Hz tick at a time from the inputs of that tick. No sockets, no clock: the
// caller decides when a tick happens, so every result is exact and repeatable.
//
// Units: pixels for positions and sizes, pixels per tick for speeds, pixels per
// tick squared for gravity. Screen coordinates: origin top left, y grows down.
#pragma once

#include <array>
#include <vector>

#include "graphics/structure.h"

namespace game_server {

constexpr int kTicksPerSecond = 60;
constexpr int kPlayerSize = 40;     // players are kPlayerSize x kPlayerSize
constexpr int kGravity = 1;         // added to the vertical speed every tick
constexpr int kMaxFallSpeed = 12;   // the vertical speed never exceeds this (downwards)
constexpr int kRunSpeed = 4;        // horizontal speed while left or right is held
constexpr int kJumpSpeed = 15;      // upward speed at the tick a jump starts
constexpr int kScreenWidth = 800;   // x = 0 and x = kScreenWidth are walls
constexpr int kScreenHeight = 600;  // a body whose top is below this has fallen out
constexpr int kNoTeam = -1;

// Player ids are 1..kMaxPlayers; teamOf (graphics/structure.h, shared with the client)
// gives each its team.
using ::teamOf;
constexpr bool validPlayerId(int id) { return id >= 1 && id <= kMaxPlayers; }

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// True when the two rectangles share area; touching edges do not overlap.
constexpr bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// What one player holds during one tick.
struct Held {
    bool left = false;
    bool right = false;
    bool up = false;
};

// Indexed by player id; index 0 is unused.
using TickInput = std::array<Held, kMaxPlayers + 1>;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct StepResult {
    int winnerId = 0;          // the first player (in id order) touching a goal this tick, or 0
    int winnerTeam = kNoTeam;  // that player's team, or kNoTeam
    unsigned respawned = 0;    // bit id set for each player who fell out and respawned this tick
};

// The level as the rules see it: object indexes are those of the map's world
// record, so the index reported with a crate position is the client's index.
class Rules {
public:
    // Copies what it needs from the loaded map: objects [0, noOfObjects). Object 0 is
    // the spawn point; solid objects and crates block, goals win, everything else is
    // scenery. Objects without area are ignored. No player is in play yet.
    explicit Rules(const world& level);

    // Puts every player in play at the spawn point, at rest, and every crate back at
    // its map position, at rest.
    void resetRound();

    // Adds the player at the spawn point (at rest); no effect for an invalid id.
    void addPlayer(int id);
    void removePlayer(int id);
    // Puts a player in play at p with vertical speed vy (for planners and tests).
    void placePlayer(int id, Point p, int vy);
    bool inPlay(int id) const;
    int playersInPlay() const;
    int highestIdInPlay() const;  // 0 when nobody plays

    // Advances one tick. Per player in id order: a jump starts when up is held and
    // the player stands on a solid or a crate (the vertical speed becomes
    // -kJumpSpeed), otherwise gravity applies (capped at kMaxFallSpeed); then the
    // player moves horizontally by kRunSpeed (right minus left) one pixel at a time,
    // pushing the crates in the way when they can move, then vertically by its speed
    // one pixel at a time; a blocked vertical move stops the vertical speed. A player
    // whose top is below the screen respawns at the spawn point. Then each crate, in
    // index order, falls under the same gravity until it lands on a solid or a crate;
    // a crate that falls out of the screen returns to its map position.
    // Players do not block each other or the crates.
    StepResult step(const TickInput& input);

    Point playerPosition(int id) const;  // {0, 0} for an id not in play
    int playerVerticalSpeed(int id) const;
    bool playerOnGround(int id) const;  // standing on a solid or a crate right now

    Point spawn() const { return spawn_; }
    // Indexes of the crates, ascending; their positions change during a round.
    const std::vector<int>& crateIndexes() const { return crateIndexes_; }
    Point objectPosition(int index) const;  // current position of any map object
    Point mapPosition(int index) const;     // where the map put it
    int objectCount() const { return static_cast<int>(objects_.size()); }

    // True when the rectangle overlaps a solid object or a crate.
    bool blocked(const Rect& r) const;

private:
    enum class Kind { scenery, solid, crate, goal };
    struct Thing {
        Kind kind = Kind::scenery;
        Rect home;  // map position and size
        Rect box;   // current position
        int vy = 0;
    };
    struct Body {
        bool inPlay = false;
        Rect box;
        int vy = 0;
    };

    // The solids and crates near a rectangle come from a grid of kCellSize-pixel
    // cells over the screen and a margin around it; the cells on the grid's border
    // also hold everything beyond it, so every object that overlaps a rectangle is
    // in one of the rectangle's cells. A crate's cells follow it as it moves.
    struct CellRange {
        int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty (nowhere yet) when x1 < x0
        friend bool operator==(const CellRange&, const CellRange&) = default;
    };
    CellRange cellsOf(const Rect& r) const;
    void placeInGrid(int index);  // after object index moved (or first)
    // Calls f(index) once for each solid or crate in the cells of r, other than
    // skipIndex, until f returns true; returns whether one did.
    template <typename F>
    bool anyNear(const Rect& r, int skipIndex, F f) const;

    bool supported(const Rect& r) const;
    bool hitsNew(const Rect& from, const Rect& to, int skipIndex) const;
    bool stepPlayerX(Body& body, int dir);
    bool tryPushCrate(int index, int dir);
    void moveVertically(Rect& box, int& vy, int skipIndex);
    bool touchesGoal(const Rect& r) const;

    std::vector<Thing> objects_;
    std::vector<int> crateIndexes_;
    std::vector<std::vector<int>> cells_;   // object indexes per cell, row by row
    std::vector<CellRange> placed_;         // per object: the cells it is listed in
    mutable std::vector<unsigned> seenAt_;  // per object: the query that last saw it
    mutable unsigned query_ = 0;
    Point spawn_;
    std::array<Body, kMaxPlayers + 1> bodies_{};
};

}  // namespace game_server
