// Pacing of coordinate messages to one client.
//
// The budget. A client applies at most one event per message type per frame
// (62.5 frames a second) and keeps only the 5 newest player events, so the server
// sends each client, per 60 Hz tick, at most one player coordinate message
// "1,id,x,y" and at most one object coordinate message "2,index,x,y", always with
// the newest position: about 60 player positions a second in all, to share.
//
// How the player budget is spent. The client draws nothing of its own player but
// what the server sends, so that player comes first: while it moves (its position
// differs from what this client was last sent), it is sent in every tick that
// follows a tick in which it was not sent, so at least every second tick (30 a
// second; every tick when nobody else needs one). Every other tick goes to the
// others by a priority accumulator: each tick, every player whose position
// differs from what this client was last sent adds that distance in px to its
// priority, so the priority grows with how far off the client is and how long it
// has waited; a player standing where the client has it costs nothing and keeps
// priority 0, and a fast-falling player overtakes a walker that has waited as
// long. The highest priority is sent (ties: the lower id) and starts again from 0.
// A moving player that has waited kUrgentTicks is sent before anyone else but the
// own player's turns, the longest waiting first, so that with five others moving
// none waits longer than 250 ms.
//
// Refresh (coordinate messages may be lost): every player is sent once more at the
// next chance. A refresh never takes the own player's turns: a player that is due
// only for a refresh adds kRefreshWeight a tick, below any mover, and turns urgent
// after kRefreshUrgentTicks. Crates have their own budget, one a tick, round-robin
// over those whose position changed.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "rules.h"

namespace game_server {

struct PacedMessages {
    std::optional<std::string> player;  // "1,id,x,y", or none this tick
    std::optional<std::string> object;  // "2,index,x,y", or none this tick
};

class ClientPacer {
public:
    static constexpr int kUrgentTicks = 8;          // 133 ms: a mover waiting this long goes next
    static constexpr int kRefreshUrgentTicks = 30;  // 500 ms: a refresh waiting this long goes next
    static constexpr double kRefreshWeight = 0.5;   // priority a tick of a player due only for a refresh

    // ownId: the id of the client this pacer sends to (none: every player alike).
    ClientPacer() = default;
    explicit ClientPacer(int ownId) : ownId_(ownId) {}

    // The client has just set up a round: its objects stand at their map positions
    // and its players at the spawn point. Every player in play is still sent once,
    // so that the client holds each position the server knows, whatever it had
    // buffered from before; the own player first.
    void startRound(const Rules& rules);
    // Sends every player and crate once more (coordinate messages may be lost).
    void refresh();
    // The messages of this tick for this client.
    PacedMessages next(const Rules& rules);

    int ownId() const { return ownId_; }

private:
    struct Track {
        std::optional<Point> sent;  // last sent to this client; none: must be sent
        bool refreshDue = false;
        double priority = 0;  // accumulated px x ticks of being off, or refresh weight
        int waited = 0;       // ticks since it first needed a send
        bool moved = false;   // this tick: the client's position is off the truth
    };
    std::optional<std::string> nextPlayer(const Rules& rules);
    int choose() const;

    int ownId_ = 0;
    bool ownSentLastTick_ = false;
    std::array<Track, kMaxPlayers + 1> players_{};
    std::array<std::optional<Point>, kMaxObjects> sentObject_{};
    int crateCursor_ = -1;  // position in rules.crateIndexes() sent last
};

}  // namespace game_server
