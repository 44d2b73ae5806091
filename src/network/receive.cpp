#include "network/receive.h"

#include <cstdio>
#include <cstring>

#include "core/state.h"
#include "network/protocol.h"

cBuffer* cb[3] = {nullptr, nullptr, nullptr};
SDL_mutex* b_lock[3] = {nullptr, nullptr, nullptr};

namespace {
constexpr int kReceiveWaitMs = 60;
constexpr Uint32 kLogFlushMs = 16;  // one frame: the longest a line stays in the log's buffer under steady traffic

// Adds lines to the log, and writes the log's buffer out when this thread is
// about to wait (waitAhead) or its last write is a frame old. flushedAt is the
// SDL_GetTicks of that last write.
void logReceived(const char* lines, bool waitAhead, Uint32* flushedAt) {
    std::fputs(lines, stdout);
    const Uint32 now = SDL_GetTicks();
    if (waitAhead || now - *flushedAt >= kLogFlushMs) {
        std::fflush(stdout);
        *flushedAt = now;
    }
}
}  // namespace

int listenEventBuffer() {
    // The Data line and the Write line of one message go into the log with one
    // call, and the log's buffer is written out about once a frame: at a high
    // message rate the log is most of this thread's cost.
    // Fixed log texts: people and tools (tests, players' scripts) match them, so
    // they stay byte for byte, spelling included.
    static char lines[2 * kUdpMaxText + 64];
    Uint32 flushedAt = SDL_GetTicks();
    while (state.load() != gExit) {
        char* data = recv_data(connection, kReceiveWaitMs);
        int length = std::snprintf(lines, sizeof lines, "Data %s\n", logText(data));
        if (data == nullptr) {
            logReceived(lines, true, &flushedAt);  // the wait came back empty: the next one follows
            continue;
        }
        char* cursor = data;
        int type = readNumber(strsep(&cursor, ","));
        if (type < 1 || type > 3) {
            logReceived(lines, false, &flushedAt);
            continue;
        }
        // cursor is the event text, or null for a message without a comma.
        if (length > 0 && static_cast<size_t>(length) < sizeof lines) {
            std::snprintf(lines + length, sizeof lines - static_cast<size_t>(length), "Write %s to slot %d\n",
                          logText(cursor), type);
        }
        // A control message may wait for its mutex as long as the win screen
        // stays up, ten seconds: its lines go out before it waits.
        logReceived(lines, type == 3, &flushedAt);
        SDL_mutexP(b_lock[type - 1]);
        writeSlot(cb[type - 1], cursor);
        SDL_mutexV(b_lock[type - 1]);
    }
    return 0;
}
