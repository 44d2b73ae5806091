#include "network/events.h"

#include <cstdio>
#include <cstring>

#include "core/delay.h"
#include "core/state.h"
#include "draw/frame.h"
#include "network/protocol.h"
#include "network/receive.h"
#include "world/world.h"

namespace {
constexpr Uint32 kWinScreenMs = 10000;
}  // namespace

int runData(int i) {
    int taken = 0;
    SDL_mutexP(b_lock[i]);
    if (slotsEmpty(cb[i]) == 0) {
        char* data = readSlot(cb[i]);
        taken = 1;
        // Fixed log text: people and tools (tests, players' scripts) match it, so it
        // stays byte for byte, spelling included.
        std::printf("Get data %s from slot %d\n", logText(data), i + 1);
        if (data != nullptr) {
            runEvent(i + 1, data);
        }
    }
    SDL_mutexV(b_lock[i]);
    return taken;
}

void runEvent(int type, char* data) {
    if (data == nullptr) {
        // Fixed log text: people and tools (tests, players' scripts) match it, so it
        // stays byte for byte, spelling included.
        std::puts("Incomplete packet string, discarding event action");
        return;
    }
    char* cursor = data;
    int id = readNumber(strsep(&cursor, ","));
    if (type < 1) {
        return;
    }
    if (type == 1 || type == 2) {
        if (cursor == nullptr) {
            return;
        }
        int x = readNumber(strsep(&cursor, ","));
        if (cursor == nullptr) {
            return;
        }
        int y = readNumber(strsep(&cursor, ","));
        updateCoordinates(type, id, x, y);
    } else if (type == 3) {
        if (cursor == nullptr) {
            return;
        }
        char* word = strsep(&cursor, ",");
        messageAction(id, word);
    }
}

void updateCoordinates(int type, int id, int x, int y) {
    // The two "Change ... coordinate" lines are fixed log texts: people and tools
    // (tests, players' scripts) match them, so they stay byte for byte.
    if (type == 1) {
        if (id < 1 || id > kMaxPlayers) {
            std::printf("Dropped player coordinate event: no player with id %d\n", id);
            return;
        }
        std::printf("Change player coordinate to [%d, %d]\n", x, y);
        gameWorld.players[id - 1].box.x = x;
        gameWorld.players[id - 1].box.y = y;
    } else if (type == 2) {
        if (id < 0 || id >= kMaxObjects) {
            std::printf("Dropped object coordinate event: no object with index %d\n", id);
            return;
        }
        std::printf("Change object coordinate to [%d, %d]\n", x, y);
        gameWorld.objects[id].box.x = x;
        gameWorld.objects[id].box.y = y;
    }
}

void messageAction(int id, char* message) {
    if (std::strcmp(message, "noplayers") == 0) {
        if (id < 0 || id > kMaxPlayers) {
            std::printf("Dropped player count %d: a round takes 0 to 6 players\n", id);
            return;
        }
        no_players = id;
        state = gInit;
    } else if (std::strcmp(message, "win") == 0) {
        drawWinScreen(id);
        uint32_t local = connection->client_id;
        if (local < 1 || local > kMaxPlayers) {
            std::printf("Team %d won; the local player id %u is unknown, so is my team\n", id,
                        static_cast<unsigned>(local));
        } else if (gameWorld.players[local - 1].team == id) {
            // The two result lines are fixed log texts: people and tools (tests, players'
            // scripts) match them, so they stay byte for byte, spelling included
            // ("I loose, to bad!" is not to be corrected).
            std::puts("My team won! We are the winners ...");
        } else {
            std::puts("I loose, to bad! (My team sucks ...)");
        }
        state = gEnd;
        clientDelay(kWinScreenMs);  // the win screen stays up; b_lock[2] stays held
    } else if (std::strcmp(message, "quit") == 0) {
        // Fixed log text: people and tools (tests, players' scripts) match it, so it
        // stays byte for byte, spelling included.
        std::printf("Player %d has quit, what shall we do?\n", id);
    }
}
