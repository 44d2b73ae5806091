// Recording stand-ins for the companion libraries, for the client's unit tests.
// Each fake library (fake_draw, fake_jukebox, fake_timer, fake_graphics,
// fake_structure, fake_transport) implements one library header and notes every
// call here, in order, with its arguments; a test links a fake in place of the real
// library. The knobs below set what the fakes return. Thread-safe.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/structure.h"

namespace fakes {

struct Call {
    std::string text;              // such as "drawObjects(100,0,0,255)" or "send_data(2,left)"
    const void* object = nullptr;  // the record handed over (a world, a timer), if any
};

void record(std::string text, const void* object = nullptr);
std::vector<Call> calls();
std::vector<std::string> callTexts();
// The texts of the calls whose text starts with one of the prefixes.
std::vector<std::string> callTexts(const std::vector<std::string>& prefixes);
void clearCalls();
// When on, every recorded call is also written at once to stderr as "[fake] text"
// (for death tests, which see only the child's stderr).
void setEcho(bool on);

// A fake clock in milliseconds; the fake timer measures on it.
int now();
void setNow(int milliseconds);
void advance(int milliseconds);

// A stand-in for SDL_Delay: records "SDL_Delay(ms)" and advances the fake clock.
void recordDelay(Uint32 milliseconds);

// What the fakes do; reset() restores these defaults and clears the call log.
struct Knobs {
    int musicCallMs = 0;           // playMusic and pauseMusic advance the clock by this
    int connectResult = 0;         // connect_session's result
    uint32_t clientId = 1;         // set into the record when connect_session succeeds
    int sendResult = 0;            // send_data's result
    bool menuSetsAddress = false;  // graphicsMenu copies menuAddress into the buffer
    std::string menuAddress;
    // recv_data returns these in order (copied into writable storage), then null
    // after a short wait. onLastMessage runs when the last one is handed out.
    std::vector<std::string> messages;
    size_t messagesHandedOut = 0;
    std::function<void()> onLastMessage;
};
Knobs& knobs();
void reset();

// Copies of the world taken at every drawPlayers call, oldest first.
std::vector<world> drawnWorlds();
void clearDrawnWorlds();

// What the fake map loader puts into object record i.
object mapObject(int i);

}  // namespace fakes
