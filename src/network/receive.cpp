#include "network/receive.h"

#include <cstdio>
#include <cstring>

#include "client/state.h"
#include "network/protocol.h"

cBuffer* cb[3] = {nullptr, nullptr, nullptr};
SDL_mutex* b_lock[3] = {nullptr, nullptr, nullptr};

namespace {
constexpr int RECEIVE_WAIT = 60;
}  // namespace

int listenEventBuffer() {
    while (state.load() != gExit) {
        char* data = recv_data(connection, RECEIVE_WAIT);
        std::printf("Data %s\n", logText(data));
        if (data == nullptr) {
            continue;
        }
        char* cursor = data;
        int type = readNumber(strsep(&cursor, ","));
        if (type < 1 || type > 3) {
            continue;
        }
        // cursor is the event text, or null for a message without a comma.
        std::printf("Write %s to slot %d\n", logText(cursor), type);
        SDL_mutexP(b_lock[type - 1]);
        writeSlot(cb[type - 1], cursor);
        SDL_mutexV(b_lock[type - 1]);
    }
    return 0;
}
