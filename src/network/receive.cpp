#include "network/receive.h"

#include <cstdio>
#include <cstring>

#include "core/state.h"
#include "network/protocol.h"

cBuffer* cb[3] = {nullptr, nullptr, nullptr};
SDL_mutex* b_lock[3] = {nullptr, nullptr, nullptr};

namespace {
constexpr int kReceiveWaitMs = 60;
}  // namespace

int listenEventBuffer() {
    // The Data line and the Write line of one message leave in one write: at a
    // high message rate the log's system calls are most of this thread's cost.
    // Fixed log texts: people and tools (tests, players' scripts) match them, so
    // they stay byte for byte, spelling included.
    static char lines[2 * UDP_MAX_TEXT + 64];
    while (state.load() != gExit) {
        char* data = recv_data(connection, kReceiveWaitMs);
        int length = std::snprintf(lines, sizeof lines, "Data %s\n", logText(data));
        if (data == nullptr) {
            std::fputs(lines, stdout);
            continue;
        }
        char* cursor = data;
        int type = readNumber(strsep(&cursor, ","));
        if (type < 1 || type > 3) {
            std::fputs(lines, stdout);
            continue;
        }
        // cursor is the event text, or null for a message without a comma.
        if (length > 0 && static_cast<size_t>(length) < sizeof lines) {
            std::snprintf(lines + length, sizeof lines - static_cast<size_t>(length), "Write %s to slot %d\n",
                          logText(cursor), type);
        }
        std::fputs(lines, stdout);
        SDL_mutexP(b_lock[type - 1]);
        writeSlot(cb[type - 1], cursor);
        SDL_mutexV(b_lock[type - 1]);
    }
    return 0;
}
