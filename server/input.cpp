/*
 * Turns a client's text into a player id and a command, and keeps movement commands alive as
 * per-player countdowns. press sets a countdown; take copies the countdowns into one tick's input
 * and then lowers them. Repeats of a command between two ticks therefore count as one.
 */
#include "input.h"

#include <string_view>

namespace game_server {

namespace {

constexpr int kLongestMessage = 16;  // "6,right" is 7; anything much longer is not ours

}  // namespace

bool parseClientMessage(const char* text, int length, ClientMessage* out, std::string* reason) {
    auto fail = [reason](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (text == nullptr || length <= 0) return fail("empty message");
    if (length > kLongestMessage) return fail("message too long");
    std::string_view s(text, static_cast<size_t>(length));
    size_t comma = s.find(',');
    if (comma == std::string_view::npos) return fail("no comma");
    std::string_view idText = s.substr(0, comma);
    // Only the first comma splits, so "1,left," gives the word "left," and fails below as an
    // unknown command.
    std::string_view word = s.substr(comma + 1);
    // The id is compared as one character, which works only while kMaxPlayers is a single digit;
    // "0,left", "12,left" and ",left" end here.
    if (idText.size() != 1 || idText[0] < '1' || idText[0] > '0' + kMaxPlayers) return fail("bad player id");

    ClientMessage m;
    m.id = idText[0] - '0';
    if (word == "left") {
        m.command = Command::left;
    } else if (word == "right") {
        m.command = Command::right;
    } else if (word == "up") {
        m.command = Command::up;
    } else if (word == "quit") {
        m.command = Command::quit;
    } else {
        return fail("unknown command");
    }
    if (out) *out = m;
    return true;
}

const char* commandName(Command command) {
    switch (command) {
        case Command::left: return "left";
        case Command::right: return "right";
        case Command::up: return "up";
        case Command::quit: return "quit";
    }
    return "?";
}

void InputLatch::press(int id, Command command) {
    if (!validPlayerId(id)) return;
    Remaining& r = remaining_[id];
    // Countdowns are set, not added to, so a burst of messages cannot hold a key longer than one
    // message does.
    switch (command) {
        case Command::left: r.left = kHoldTicks; break;
        case Command::right: r.right = kHoldTicks; break;
        case Command::up: r.up = kHoldTicks; break;
        case Command::quit: break;
    }
}

TickInput InputLatch::take() {
    TickInput input{};
    for (int id = 1; id <= kMaxPlayers; ++id) {
        Remaining& r = remaining_[id];
        // Read before the decrement: after one press the countdown runs 2, 1, 0, so two takes
        // report the key as held and the third does not.
        input[id] = Held{r.left > 0, r.right > 0, r.up > 0};
        if (r.left > 0) --r.left;
        if (r.right > 0) --r.right;
        if (r.up > 0) --r.up;
    }
    return input;
}

void InputLatch::clear(int id) {
    if (validPlayerId(id)) remaining_[id] = Remaining{};
}

void InputLatch::clearAll() { remaining_.fill(Remaining{}); }

}  // namespace game_server
