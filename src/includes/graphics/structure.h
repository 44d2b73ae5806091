// The world records shared by the client, the server and the companion libraries,
// and the team rule that goes with their ids (teamOf).
// Every field is a 32-bit int (or an enum held in an int) in a fixed order:
// the libraries receive the client's world by address and rely on this
// layout, so it is pinned below with static_assert.
#pragma once

#include <cstddef>

enum movement : int { left = 0, right = 1, up = 2, down = 3, jump = 4 };

// The client's state machine; the values are fixed.
enum gState : int { gPause = 0, gStart = 1, gRunning = 2, gEnd = 3, gInit = 4, gExit = 5 };

constexpr int kMaxPlayers = 6;
constexpr int kMaxObjects = 100;

// The team rule, for the server and the client alike: player ids 1, 3, 5 play for
// team 1 and 2, 4, 6 for team 0 (player::team holds 0 or 1).
constexpr int teamOf(int id) { return id % 2 == 1 ? 1 : 0; }

// A rectangle in screen pixels (origin top left, y grows downwards) with a delta.
struct box {
    int x;
    int y;
    int width;
    int height;
    int dx;
    int dy;
};

// The elaborated "struct box" keeps the member named box from hiding the type.
struct player {
    int id;    // 1..6
    int team;  // 0 or 1
    int mass;
    int won;
    int velocity;
    int jump;
    int blockup;
    struct box box;
    struct box jumpbox;
    movement direction;
};

struct object {
    int id;
    int movable;   // non-zero: a crate that players can push
    int property;  // what the object is: see OBJECT_* below
    struct box box;
};

struct ai {
    int id;
    int mass;
    struct box box;
    movement direction;
};

struct world {
    player players[kMaxPlayers];
    object objects[kMaxObjects];
    ai ais[1];
    int noOfObjects;
};

// Values of object::property, written by the map file and read by the server's
// rules and the drawing library. Object 0 is always the spawn point.
enum object_property : int {
    OBJECT_SOLID = 0,  // ground, walls and platforms
    OBJECT_SPAWN = 1,  // the spawn point (object 0); not solid
    OBJECT_GOAL = 2,   // touching it wins the round; not solid
    OBJECT_CRATE = 3,  // solid and pushable (movable is non-zero)
};

static_assert(sizeof(movement) == 4 && sizeof(gState) == 4);
static_assert(sizeof(box) == 24 && offsetof(box, x) == 0 && offsetof(box, y) == 4 && offsetof(box, width) == 8 &&
              offsetof(box, height) == 12 && offsetof(box, dx) == 16 && offsetof(box, dy) == 20);
static_assert(sizeof(player) == 80 && offsetof(player, id) == 0 && offsetof(player, team) == 4 &&
              offsetof(player, mass) == 8 && offsetof(player, won) == 12 && offsetof(player, velocity) == 16 &&
              offsetof(player, jump) == 20 && offsetof(player, blockup) == 24 && offsetof(player, box) == 28 &&
              offsetof(player, jumpbox) == 52 && offsetof(player, direction) == 76);
static_assert(sizeof(object) == 36 && offsetof(object, id) == 0 && offsetof(object, movable) == 4 &&
              offsetof(object, property) == 8 && offsetof(object, box) == 12);
static_assert(sizeof(ai) == 36 && offsetof(ai, id) == 0 && offsetof(ai, mass) == 4 && offsetof(ai, box) == 8 &&
              offsetof(ai, direction) == 32);
static_assert(sizeof(world) == 4120 && offsetof(world, players) == 0 && offsetof(world, objects) == 480 &&
              offsetof(world, ais) == 4080 && offsetof(world, noOfObjects) == 4116);
