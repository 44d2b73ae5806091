#include "pacing.h"

#include <cstdio>

namespace game_server {

namespace {

std::string coordinates(int type, int index, Point p) {
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", type, index, p.x, p.y);
    return text;
}

}  // namespace

void ClientPacer::startRound(const Rules& rules) {
    sentPlayer_.fill(std::nullopt);
    sentObject_.fill(std::nullopt);
    for (int index : rules.crateIndexes()) sentObject_[static_cast<size_t>(index)] = rules.mapPosition(index);
    playerCursor_ = 0;
    crateCursor_ = -1;
}

void ClientPacer::refresh() {
    sentPlayer_.fill(std::nullopt);
    sentObject_.fill(std::nullopt);
}

PacedMessages ClientPacer::next(const Rules& rules) {
    PacedMessages out;
    for (int k = 1; k <= kMaxPlayers; ++k) {
        int id = (playerCursor_ + k - 1) % kMaxPlayers + 1;
        if (!rules.inPlay(id)) continue;
        Point now = rules.playerPosition(id);
        if (sentPlayer_[id] == now) continue;
        sentPlayer_[id] = now;
        playerCursor_ = id;
        out.player = coordinates(1, id, now);
        break;
    }

    const auto& crates = rules.crateIndexes();
    int n = static_cast<int>(crates.size());
    for (int k = 1; k <= n; ++k) {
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
