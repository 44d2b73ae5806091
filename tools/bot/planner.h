// Route planning for the bot: which move to make from where it stands.
//
// The planner steps the server's own rules for one player over the level, with
// the crates held still where they were last seen, from every standing position
// that the player can reach from the spawn point. A standing position is a node;
// a move (a step left or right, or a jump with a schedule of horizontal input) is
// an edge to where the player stands next, weighted by the ticks it takes. The
// cost of every node is its shortest time to a goal. Building takes a fraction of
// a second for an 800 x 600 level; after that a look-up is cheap.
#pragma once

#include <climits>
#include <unordered_map>
#include <vector>

#include "rules.h"

namespace bot {

using game_server::Point;

// Horizontal input: -1 left, 0 none, 1 right.
struct Move {
    bool jump = false;  // up at the first tick (a jump when standing)
    int first = 0;      // horizontal input during ticks [0, switchAt)
    int switchAt = INT_MAX;
    int then = 0;  // horizontal input from tick switchAt on, until landing
    int horizontalAt(int tick) const { return tick < switchAt ? first : then; }
    friend bool operator==(const Move&, const Move&) = default;
};

struct Choice {
    Move move;
    int cost = 0;  // ticks to the goal through this move
};

class Planner {
public:
    // Copies the level. Crates stand where the map puts them until setCrates.
    explicit Planner(const world& level);

    // Crate positions as last seen (object index, position); the plan is rebuilt.
    void setCrate(int index, Point p);
    // Explores from the spawn point and computes every cost; call after setCrate.
    void build();

    bool standing(Point p) const;  // p is a standing position in the planning world
    // The best move from standing position p; false when p is not a standing
    // position or no goal can be reached from it. Explores from p first if the
    // plan never reached it.
    bool choose(Point p, Choice* out);
    // Every move from standing position p that leads to a goal, the cheapest first
    // (ties in the order of moves()); empty when there is none. Explores as choose does.
    std::vector<Choice> options(Point p);
    // Ticks from standing position p to a goal, or -1.
    int costFrom(Point p);

    int nodeCount() const { return static_cast<int>(nodes_.size()); }
    const world& planningWorld() const { return plan_; }

    // The moves tried from every standing position.
    static const std::vector<Move>& moves();

private:
    struct Edge {
        int target;  // node index, or kGoal
        int cost;    // ticks
        int move;    // index into moves()
    };
    struct Node {
        Point at;
        std::vector<Edge> edges;
        int cost = -1;  // ticks to a goal, -1 when none is reachable
        bool explored = false;
    };
    static constexpr int kGoal = -1;
    static constexpr int kMaxFlightTicks = 180;
    static constexpr int kRespawnPenalty = 240;
    static constexpr int kMaxNodes = 40000;

    static long keyOf(Point p) { return (static_cast<long>(p.x) << 20) ^ static_cast<long>(p.y + 4096); }
    int nodeFor(Point p);
    void explore(int start);
    void computeCosts();
    Edge simulate(Point from, int moveIndex);

    world plan_;  // the level with every crate made a fixed solid
    game_server::Rules rules_;
    std::vector<Node> nodes_;
    std::unordered_map<long, int> index_;
};

}  // namespace bot
