// Pacing of coordinate messages to one client.
//
// A client applies at most one event per message type per frame (62.5 frames a
// second) and keeps only the 5 newest player events, so the server sends each
// client, per 60 Hz tick, at most one player coordinate message "1,id,x,y" and at
// most one object coordinate message "2,index,x,y", always with the newest
// position. The players (and crates) whose position differs from what that client
// was last sent take turns, round-robin, so that no mover starves the others.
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
    // The client has just set up a round: its objects stand at their map positions
    // and its players at the spawn point. Every player in play is still sent once,
    // so that the client holds each position the server knows, whatever it had
    // buffered from before.
    void startRound(const Rules& rules);
    // Sends every player and crate once more (coordinate messages may be lost).
    void refresh();
    // The messages of this tick for this client.
    PacedMessages next(const Rules& rules);

private:
    std::array<std::optional<Point>, kMaxPlayers + 1> sentPlayer_{};  // none: must be sent
    std::array<std::optional<Point>, kMaxObjects> sentObject_{};
    int playerCursor_ = 0;  // id sent last
    int crateCursor_ = -1;  // position in rules.crateIndexes() sent last
};

}  // namespace game_server
