// What clients send the server, and how a message becomes held input.
//
// A client sends "id,left", "id,right" or "id,up" once per frame (about 62.5 a
// second) while the key is held, and "id,quit" when it leaves. Every text each
// way, with what a bad one gets: docs/messages.md.
#pragma once

#include <array>
#include <string>

#include "rules.h"

namespace game_server {

enum class Command { left, right, up, quit };

struct ClientMessage {
    int id = 0;
    Command command = Command::left;
};

// Parses one message text of `length` bytes (it need not be NUL-terminated).
// The whole text must be a player id 1..6 in plain decimal digits, one comma and
// one of the four words, exactly. Returns true and fills *out, or false with a
// short reason for the log in *reason.
bool parseClientMessage(const char* text, int length, ClientMessage* out, std::string* reason);

const char* commandName(Command command);

// Turns movement messages into the held input of each tick: a message counts as
// held for the tick that runs next and the one after, so per-frame messages move a
// player smoothly and a released key stops it within two ticks.
class InputLatch {
public:
    void press(int id, Command command);  // quit and invalid ids are ignored
    // The input of the tick that runs now; ages every latch by one tick.
    TickInput take();
    void clear(int id);
    void clearAll();

private:
    static constexpr int kHoldTicks = 2;
    struct Remaining {
        int left = 0;
        int right = 0;
        int up = 0;
    };
    std::array<Remaining, kMaxPlayers + 1> remaining_{};
};

}  // namespace game_server
