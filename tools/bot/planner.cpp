/*
 * Builds a graph of standing positions and reads from it which moves lead to a goal and at what
 * cost. build clears the graph and explores it breadth first, with simulate playing each move
 * through rules_ and nodeFor giving each landing place a node; computeCosts then works back from
 * the goals. options extends the graph when asked about a place not yet explored. setCrate changes
 * plan_ alone, so build must follow it.
 */
#include "planner.h"

#include <algorithm>
#include <deque>
#include <queue>
#include <utility>

namespace bot {

namespace {

using game_server::Held;
using game_server::kPlayerSize;
using game_server::Rect;
using game_server::TickInput;

constexpr int kSelf = 1;  // the planning world's only player

world planningCopy(const world& level) {
    world w = level;
    for (int i = 1; i < w.noOfObjects && i < kMaxObjects; ++i) {
        object& o = w.objects[i];
        if (o.property == OBJECT_CRATE || (o.property == OBJECT_SOLID && o.movable != 0)) {
            o.property = OBJECT_SOLID;  // held still: the plan jumps over what it cannot count on
            o.movable = 0;
        }
    }
    return w;
}

}  // namespace

const std::vector<Move>& Planner::moves() {
    static const std::vector<Move> all = [] {
        std::vector<Move> m;
        m.push_back(Move{false, -1, INT_MAX, -1});  // a step left (and on, if it walks off an edge)
        m.push_back(Move{false, 1, INT_MAX, 1});
        for (int h : {-1, 0, 1}) m.push_back(Move{true, h, INT_MAX, h});
        for (int h : {-1, 1}) {
            // k is the tick at which the input changes: with k = 6 the first form holds h during
            // ticks 0 to 5 and nothing from tick 6 on.
            for (int k : {6, 12}) {
                m.push_back(Move{true, h, k, 0});  // run-up then drop straight
                m.push_back(Move{true, 0, k, h});  // up first, then sideways
            }
        }
        return m;
    }();
    return all;
}

Planner::Planner(const world& level) : plan_(planningCopy(level)), rules_(plan_) {}

void Planner::setCrate(int index, Point p) {
    if (index <= 0 || index >= plan_.noOfObjects || index >= kMaxObjects) return;
    plan_.objects[index].box.x = p.x;
    plan_.objects[index].box.y = p.y;
}

// The body must be free while the one-pixel row just under it is blocked: a player in mid-air
// fails the second test, one overlapping a block the first.
bool Planner::standing(Point p) const {
    Rect body{p.x, p.y, kPlayerSize, kPlayerSize};
    Rect feet{p.x, p.y + kPlayerSize, kPlayerSize, 1};
    return p.x >= 0 && p.x + kPlayerSize <= game_server::kScreenWidth && !rules_.blocked(body) && rules_.blocked(feet);
}

int Planner::nodeFor(Point p) {
    // The new index is the size of nodes_ before the push, so both containers must grow together.
    // The push may move the nodes, so no reference to one may be held across this call.
    auto [it, inserted] = index_.try_emplace(keyOf(p), static_cast<int>(nodes_.size()));
    if (inserted) {
        nodes_.push_back(Node{});
        nodes_.back().at = p;
    }
    return it->second;
}

Planner::Edge Planner::simulate(Point from, int moveIndex) {
    const Move& m = moves()[static_cast<size_t>(moveIndex)];
    rules_.placePlayer(kSelf, from, 0);
    bool respawned = false;
    for (int t = 0; t < kMaxFlightTicks; ++t) {
        TickInput in{};
        int h = m.horizontalAt(t);
        in[kSelf] = Held{h<0, h> 0, m.jump && t == 0};
        game_server::StepResult r = rules_.step(in);
        if (r.winnerId != 0) return Edge{kGoal, t + 1 + (respawned ? kRespawnPenalty : 0), moveIndex};
        // A respawn makes a route dearer without ruling it out: landing at t = 59 costs 60 ticks,
        // or 300 after a respawn.
        respawned = respawned || r.respawned != 0;
        // Vertical speed can also be zero at the top of a jump, so ground contact is required too.
        if (rules_.playerVerticalSpeed(kSelf) == 0 && rules_.playerOnGround(kSelf)) {
            Point at = rules_.playerPosition(kSelf);
            if (at == from) return Edge{-2, 0, moveIndex};  // went nowhere
            return Edge{nodeFor(at), t + 1 + (respawned ? kRespawnPenalty : 0), moveIndex};
        }
    }
    return Edge{-2, 0, moveIndex};  // never landed within the bound
}

void Planner::explore(int start) {
    std::deque<int> queue{start};
    while (!queue.empty()) {
        int n = queue.front();
        queue.pop_front();
        if (nodes_[static_cast<size_t>(n)].explored) continue;
        nodes_[static_cast<size_t>(n)].explored = true;
        for (int mi = 0; mi < static_cast<int>(moves().size()); ++mi) {
            size_t before = nodes_.size();
            Edge e = simulate(nodes_[static_cast<size_t>(n)].at, mi);
            if (e.target == -2) continue;
            nodes_[static_cast<size_t>(n)].edges.push_back(e);
            // Growth of nodes_ means the landing place is new, so it is queued just once. At the
            // limit it still has a node but stays unexplored, with no edges, until options is
            // asked about it.
            if (nodes_.size() > before && nodes_.size() < static_cast<size_t>(kMaxNodes)) queue.push_back(e.target);
        }
    }
}

// Dijkstra's algorithm, run backwards from the goals. If B reaches a goal in 30 ticks and A gets
// to B in 1, B settles at 30 and A is then pushed with 31. Nodes that are never popped keep -1.
void Planner::computeCosts() {
    std::vector<std::vector<std::pair<int, int>>> into(nodes_.size());  // target -> (source, cost)
    using Item = std::pair<int, int>;                                   // (cost, node)
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    for (Node& n : nodes_) n.cost = -1;
    for (size_t s = 0; s < nodes_.size(); ++s) {
        for (const Edge& e : nodes_[s].edges) {
            if (e.target == kGoal) {
                open.push({e.cost, static_cast<int>(s)});
            } else {
                into[static_cast<size_t>(e.target)].push_back({static_cast<int>(s), e.cost});
            }
        }
    }
    while (!open.empty()) {
        auto [cost, n] = open.top();
        open.pop();
        Node& node = nodes_[static_cast<size_t>(n)];
        // A node can be queued several times; its first pop has the lowest cost, so later ones are
        // dropped.
        if (node.cost >= 0) continue;
        node.cost = cost;
        for (auto [source, c] : into[static_cast<size_t>(n)]) {
            if (nodes_[static_cast<size_t>(source)].cost < 0) open.push({cost + c, source});
        }
    }
}

void Planner::build() {
    // standing and simulate ask rules_, not plan_, so it is made anew here to take in crates moved
    // by setCrate.
    rules_ = game_server::Rules(plan_);
    nodes_.clear();
    index_.clear();
    Point spawn = rules_.spawn();
    if (!standing(spawn)) {
        // Let the player fall from the spawn point to where it first stands.
        Edge e = simulate(spawn, 2);  // moves()[2] is a jump with no sideways input: in the air it is a fall
        if (e.target < 0) return;
        explore(e.target);
    } else {
        explore(nodeFor(spawn));
    }
    computeCosts();
}

// Only looks up: -1 also stands for a position the plan has never reached, since nothing is
// explored here.
int Planner::costFrom(Point p) {
    auto it = index_.find(keyOf(p));
    if (it == index_.end()) return -1;
    return nodes_[static_cast<size_t>(it->second)].cost;
}

std::vector<Choice> Planner::options(Point p) {
    std::vector<Choice> out;
    if (!standing(p)) return out;
    auto it = index_.find(keyOf(p));
    int n = 0;
    if (it == index_.end() || !nodes_[static_cast<size_t>(it->second)].explored) {
        n = nodeFor(p);
        explore(n);
        // All costs are redone, because older nodes may lead to a goal through the ones just
        // explored.
        computeCosts();
    } else {
        n = it->second;
    }
    const Node& node = nodes_[static_cast<size_t>(n)];
    for (const Edge& e : node.edges) {
        int rest = e.target == kGoal ? 0 : nodes_[static_cast<size_t>(e.target)].cost;
        if (rest < 0) continue;
        out.push_back(Choice{moves()[static_cast<size_t>(e.move)], e.cost + rest});
    }
    // explore adds edges in the order of moves(), and a stable sort keeps that order among equal
    // costs.
    std::stable_sort(out.begin(), out.end(), [](const Choice& a, const Choice& b) { return a.cost < b.cost; });
    return out;
}

bool Planner::choose(Point p, Choice* out) {
    std::vector<Choice> all = options(p);
    if (all.empty()) return false;
    *out = all.front();
    return true;
}

}  // namespace bot
