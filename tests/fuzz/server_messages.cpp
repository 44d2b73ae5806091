// The game server's handling of client messages: parseClientMessage and
// Game::message, among joins, leaves and ticks, on the first level.
//
// Two games run side by side from the same joins, leaves and ticks. The first is
// handed every message of the input; the second only those that must take effect:
// a text of exactly "<id 1..6>,<left|right|up|quit>" whose id is the sender's,
// from a sender in session. Whatever else the first game is sent must change
// nothing, so after every step both games must agree on every player and crate
// position, the phase, the round and every text they sent. Also checked: the
// parser agrees with that grammar, every text the server sends is a well-formed
// game message to a client in session, and no log line carries a control
// character (a received text cannot forge a line).
//
// Input: four bytes of settings (the level: the first in bit 7 clear, a small one
// with the goal beside the spawn point in bit 7 set, and players that start a
// round in the rest; the intermission and refresh periods in ticks; which sends
// fail), then steps until the input ends:
//   0 id          join            id: byte % 8, or the signed byte from 0xf0 on
//   1 id reason   leave           reason: byte % 3
//   2 id n text   message         n: byte % 64 bytes of text from sender id
//   3 n           ticks           n: byte % 16 + 1, at most 200 in all
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "game.h"
#include "graphics/map.h"
#include "network/udp_protocol.h"

using namespace game_server;

namespace {

// The first level, and a small one where a player who holds right touches the goal
// within a few ticks, so that rounds end and intermissions run.
world g_levels[2];

void buildSmallLevel(world* w) {
    *w = world{};
    const object objects[] = {
        {0, 0, OBJECT_SPAWN, {40, 520, 40, 40, 0, 0}}, {1, 0, OBJECT_SOLID, {0, 560, 800, 40, 0, 0}},
        {2, 0, OBJECT_SOLID, {-10, 0, 10, 600, 0, 0}}, {3, 1, OBJECT_CRATE, {200, 400, 40, 40, 0, 0}},
        {4, 0, OBJECT_GOAL, {120, 520, 40, 40, 0, 0}},
    };
    for (const object& o : objects) w->objects[w->noOfObjects++] = o;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "server_messages: %s\n", what.c_str());
    abort();
}

struct Sent {
    int id;
    std::string text;
    bool reliable;
    bool operator==(const Sent&) const = default;
};

// Records what a game sends; fails every failEvery-th send when failEvery > 0.
class RecordingLink : public Link {
public:
    explicit RecordingLink(int failEvery) : failEvery_(failEvery) {}
    bool send(int id, const std::string& text, bool reliable) override {
        sent.push_back(Sent{id, text, reliable});
        ++count_;
        return failEvery_ == 0 || count_ % failEvery_ != 0;
    }
    std::vector<Sent> sent;

private:
    int failEvery_;
    long count_ = 0;
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

int readId(Reader& in) {
    const uint8_t b = in.byte();
    return b >= 0xf0 ? static_cast<int8_t>(b) : b % 8;
}

// The client message grammar: "<1..6>,<word>", the whole text, exactly.
bool grammarMessage(std::string_view text, ClientMessage* out) {
    if (text.size() < 3 || text[0] < '1' || text[0] > '6' || text[1] != ',') return false;
    const std::string_view word = text.substr(2);
    Command command;
    if (word == "left") {
        command = Command::left;
    } else if (word == "right") {
        command = Command::right;
    } else if (word == "up") {
        command = Command::up;
    } else if (word == "quit") {
        command = Command::quit;
    } else {
        return false;
    }
    out->id = text[0] - '0';
    out->command = command;
    return true;
}

// Reads "<int>" (as %d writes it) from text at at, up to the next comma or the end.
bool readDecimal(std::string_view text, size_t* at, long* value) {
    size_t i = *at;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    const size_t digits = i;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 11) v = v * 10 + (text[i++] - '0');
    if (i == digits || (text[digits] == '0' && i - digits > 1) || (negative && v == 0)) return false;
    *value = negative ? -v : v;
    *at = i;
    return true;
}

// A message the server may send: "1,<player id>,<x>,<y>" or "2,<object index>,<x>,<y>"
// unreliably, "3,<0..6>,noplayers", "3,<0|1>,win" or "3,<player id>,quit" reliably.
void checkSent(const Sent& s, const Game& game) {
    if (!game.inSession(s.id)) fail("a text went to player " + std::to_string(s.id) + ", who is not in session");
    const std::string_view t = s.text;
    if (t.size() > static_cast<size_t>(kUdpMaxText)) fail("a text longer than the transport carries");
    long fields[4];
    size_t at = 0;
    int count = 0;
    std::string_view word;
    for (;;) {
        if (count == 2 && t.size() > 0 && t[0] == '3') {
            word = t.substr(at);
            break;
        }
        if (count == 4 || !readDecimal(t, &at, &fields[count])) fail("malformed text sent: " + s.text);
        ++count;
        if (at == t.size()) break;
        if (t[at] != ',') fail("malformed text sent: " + s.text);
        ++at;
    }
    const long type = fields[0];
    if (type == 1 || type == 2) {
        if (count != 4 || s.reliable) fail("bad coordinate message: " + s.text);
        if (type == 1 && (fields[1] < 1 || fields[1] > kMaxPlayers)) fail("player id out of range: " + s.text);
        if (type == 2 && (fields[1] < 0 || fields[1] >= game.rules().objectCount()))
            fail("object index out of range: " + s.text);
        return;
    }
    if (type != 3 || count != 2 || !s.reliable) fail("bad control message: " + s.text);
    const long n = fields[1];
    if (word == "noplayers") {
        if (n < 0 || n > kMaxPlayers) fail("player count out of range: " + s.text);
    } else if (word == "win") {
        if (n != 0 && n != 1) fail("winning team out of range: " + s.text);
    } else if (word == "quit") {
        if (n < 1 || n > kMaxPlayers || game.inSession(static_cast<int>(n)))
            fail("quit of a player still in session: " + s.text);
    } else {
        fail("unknown control word sent: " + s.text);
    }
}

// Texts before *compared are known to agree.
void compare(const Game& a, const RecordingLink& linkA, const Game& b, const RecordingLink& linkB, size_t* compared) {
    if (a.phase() != b.phase() || a.round() != b.round() || a.ticks() != b.ticks() ||
        a.playerCount() != b.playerCount())
        fail("a message that must be ignored changed the phase, the round or the players");
    for (int id = 1; id <= kMaxPlayers; ++id) {
        if (a.inSession(id) != b.inSession(id) || a.rules().inPlay(id) != b.rules().inPlay(id) ||
            !(a.rules().playerPosition(id) == b.rules().playerPosition(id)))
            fail("a message that must be ignored changed player " + std::to_string(id));
    }
    for (int index : a.rules().crateIndexes())
        if (!(a.rules().objectPosition(index) == b.rules().objectPosition(index)))
            fail("a message that must be ignored moved crate " + std::to_string(index));
    if (linkA.sent.size() != linkB.sent.size()) fail("a message that must be ignored changed what the server sent");
    for (; *compared < linkA.sent.size(); ++*compared)
        if (!(linkA.sent[*compared] == linkB.sent[*compared]))
            fail("a message that must be ignored changed what the server sent");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string path = std::string(GAME_SOURCE_ROOT) + "/levels/map1.dat";
    buildSmallLevel(&g_levels[1]);
    if (mapLoad(&g_levels[0], path.c_str()) != 0) {
        std::fprintf(stderr, "server_messages: cannot load %s\n", path.c_str());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    GameConfig config;
    const uint8_t first = in.byte();
    const world& level = g_levels[first >> 7];
    config.minPlayers = (first & 0x7f) % kMaxPlayers + 1;
    config.intermissionTicks = in.byte() % 32 + 1;
    config.refreshTicks = in.byte() % 60 + 1;
    const int failEvery = in.byte() % 8;

    bool badLogLine = false;
    LogSink log = [&badLogLine](const std::string& line) {
        for (unsigned char c : line)
            if (c < 0x20 || c > 0x7e) badLogLine = true;
    };
    RecordingLink linkA(failEvery);
    RecordingLink linkB(failEvery);
    Game a(level, config, linkA, log);
    Game b(level, config, linkB, nullptr);

    int ticksLeft = 200;  // enough for rounds and intermissions (at most 32 ticks); ticks cost the most
    size_t checked = 0;
    size_t compared = 0;
    while (!in.done()) {
        switch (in.byte() % 4) {
            case 0: {
                const int id = readId(in);
                a.join(id);
                b.join(id);
                break;
            }
            case 1: {
                const int id = readId(in);
                const auto reason = static_cast<LeaveReason>(in.byte() % 3);
                a.leave(id, reason);
                b.leave(id, reason);
                break;
            }
            case 2: {
                const int sender = readId(in);
                size_t n = in.byte() % 64;
                if (n > in.size - in.at) n = in.size - in.at;
                const std::string text(reinterpret_cast<const char*>(in.data + in.at), n);
                in.at += n;

                ClientMessage parsed;
                std::string reason;
                const bool ok = parseClientMessage(text.data(), static_cast<int>(n), &parsed, &reason);
                ClientMessage want;
                if (ok != grammarMessage(text, &want)) fail("the parser and the message grammar disagree");
                if (ok && (parsed.id != want.id || parsed.command != want.command))
                    fail("the parser read another id or command");
                if (!ok && reason.empty()) fail("a refused message without a reason");

                const bool takesEffect = ok && parsed.id == sender && b.inSession(sender);
                a.message(sender, text.data(), static_cast<int>(n));
                if (takesEffect) b.message(sender, text.data(), static_cast<int>(n));
                break;
            }
            default: {
                const int n = in.byte() % 16 + 1;
                for (int i = 0; i < n && ticksLeft > 0; ++i, --ticksLeft) {
                    a.tick();
                    b.tick();
                }
                break;
            }
        }
        // Each text is checked against the game as it is after the step that sent it.
        for (; checked < linkA.sent.size(); ++checked) checkSent(linkA.sent[checked], a);
        compare(a, linkA, b, linkB, &compared);
        if (badLogLine) fail("a log line holds a control character");
    }
    return 0;
}
