// The client's path from a received text to the world: the receive thread's
// filing (listenEventBuffer: the type field, the event text into the slot buffer
// of that type, the real slot-buffer library) and the main thread's application
// (runData, runEvent, updateCoordinates, messageAction) on gameWorld.
//
// Both run on this thread: listenEventBuffer takes the input's messages from a
// stand-in recv_data, which sets the state to gExit once they are all handed
// out, so that the loop ends; the state is then put back. A reading of the
// message rules written here (fields split at commas, numbers read as atoi reads
// them and saturated, slot buffers of 5, 100 and 10 entries in which the newest
// entry replaces the oldest when full) predicts every effect; after every runData
// the world must equal the prediction byte for byte (so nothing outside the
// addressed box moved), no_players must be 0..6, and the state, the slot-buffer
// fill, the win screens drawn and the pauses asked for must match. The ten
// seconds behind the win screen go through the client's delay seam and are only
// recorded.
//
// Input: a byte with the local client id, a byte with the player count (% 7, bit 7:
// start in gRunning rather than gStart), then lines ending in '\n':
//   a line starting with 0xff   one pass of the main loop for the state at hand:
//                               gStart: runData(2); gRunning: runData(0), (1), (2);
//                               gEnd: the slot buffers emptied, then gInit;
//                               gInit: gRunning (the round set-up is not run here)
//   a line starting with 0xfe   runEvent(type, text) called directly: type is the
//                               next byte as a signed number, text the rest of the
//                               line, or null when there is no rest
//   an empty line               a receive that brings nothing
//   any other line              a received message (at most 1200 bytes; a NUL ends it)
// Messages are filed before the next pass. At the end the remaining messages are
// filed and passes run until every slot buffer is empty (gStart with no control
// message left turns into gRunning there).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cbuffer.h"
#include "client/client.h"
#include "core/delay.h"
#include "core/state.h"
#include "graphics/draw.h"
#include "graphics/graphics.h"
#include "jukebox.h"
#include "network/events.h"
#include "network/protocol.h"
#include "network/receive.h"
#include "network/udp_protocol.h"
#include "world/world.h"

namespace {

constexpr int kCapacity[3] = {5, 100, 10};
constexpr unsigned char kPass = 0xff;
constexpr unsigned char kDirect = 0xfe;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "client_events: %s\n", what.c_str());
    abort();
}

// What the stand-ins saw.
std::deque<std::optional<std::string>> g_incoming;  // for recv_data; nullopt: nothing came
std::string g_received;                             // the text recv_data handed out last
gState g_stateBeforeFiling = gStart;
std::vector<int> g_winScreens;  // team of every drawWinScr
std::vector<Uint32> g_delays;   // every clientDelay, in milliseconds

void recordDelay(Uint32 milliseconds) { g_delays.push_back(milliseconds); }

// ---- the prediction --------------------------------------------------------

struct Model {
    world w;
    int players = 0;
    gState state = gStart;
    std::deque<std::optional<std::string>> slots[3];
    std::vector<int> winScreens;
    std::vector<Uint32> delays;
};

Model g_model;

// A field as atoi reads it, saturated at the limits of int.
int atoiSaturated(const std::string& field) {
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Splits at every comma, as strsep does: n commas give n + 1 fields.
std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

void modelFile(const std::string& message) {
    const size_t comma = message.find(',');
    const int type = atoiSaturated(message.substr(0, comma));
    if (type < 1 || type > 3) return;
    auto& slot = g_model.slots[type - 1];
    if (static_cast<int>(slot.size()) == kCapacity[type - 1]) slot.pop_front();
    if (comma == std::string::npos) {
        slot.push_back(std::nullopt);
    } else {
        slot.push_back(message.substr(comma + 1));
    }
}

void modelEvent(int type, const std::string& text) {
    const std::vector<std::string> f = fieldsOf(text);
    const int id = atoiSaturated(f[0]);
    if (type == 1 || type == 2) {
        if (f.size() < 3) return;
        const int x = atoiSaturated(f[1]);
        const int y = atoiSaturated(f[2]);
        if (type == 1 && id >= 1 && id <= kMaxPlayers) {
            g_model.w.players[id - 1].box.x = x;
            g_model.w.players[id - 1].box.y = y;
        } else if (type == 2 && id >= 0 && id < kMaxObjects) {
            g_model.w.objects[id].box.x = x;
            g_model.w.objects[id].box.y = y;
        }
        return;
    }
    if (f.size() < 2) return;
    const std::string& word = f[1];
    if (word == "noplayers") {
        if (id >= 0 && id <= kMaxPlayers) {
            g_model.players = id;
            g_model.state = gInit;
        }
    } else if (word == "win") {
        g_model.winScreens.push_back(id);
        g_model.state = gEnd;
        g_model.delays.push_back(10000);
    }
}

// Returns whether an entry was taken.
bool modelRunData(int i) {
    auto& slot = g_model.slots[i];
    if (slot.empty()) return false;
    const std::optional<std::string> entry = slot.front();
    slot.pop_front();
    if (entry) modelEvent(i + 1, *entry);
    return true;
}

// ---- the comparison --------------------------------------------------------

void check(const char* after) {
    const std::string where = std::string(" after ") + after;
    if (no_players < 0 || no_players > kMaxPlayers) fail("no_players is " + std::to_string(no_players) + where);
    if (memcmp(&gameWorld, &g_model.w, sizeof gameWorld) != 0) {
        for (int p = 0; p < kMaxPlayers; ++p)
            if (memcmp(&gameWorld.players[p], &g_model.w.players[p], sizeof(player)) != 0)
                fail("player record " + std::to_string(p) + " differs from the prediction" + where);
        for (int o = 0; o < kMaxObjects; ++o)
            if (memcmp(&gameWorld.objects[o], &g_model.w.objects[o], sizeof(object)) != 0)
                fail("object record " + std::to_string(o) + " differs from the prediction" + where);
        fail("a record outside the player and object tables changed" + where);
    }
    if (no_players != g_model.players) fail("no_players differs from the prediction" + where);
    if (state.load() != g_model.state) fail("the state differs from the prediction" + where);
    if (g_winScreens != g_model.winScreens) fail("the win screens drawn differ from the prediction" + where);
    if (g_delays != g_model.delays) fail("the pauses asked for differ from the prediction" + where);
    for (int i = 0; i < 3; ++i) {
        const bool empty = slotsEmpty(cb[i]) != 0;
        if (empty != g_model.slots[i].empty() || cb[i]->index != static_cast<int>(g_model.slots[i].size()))
            fail("slot buffer " + std::to_string(i + 1) + " holds another number of entries" + where);
    }
}

// Files every queued message through the receive loop.
void fileIncoming() {
    if (g_incoming.empty()) return;
    for (const auto& message : g_incoming)
        if (message) modelFile(*message);
    g_stateBeforeFiling = state.load();
    listenEventBuffer();
    state = g_stateBeforeFiling;
    if (!g_incoming.empty()) fail("the receive loop ended before the messages were handed out");
    check("filing");
}

// One pass of the main loop's slot-buffer work for the state at hand.
void pass() {
    fileIncoming();
    switch (state.load()) {
        case gStart:
            if (runData(2) != static_cast<int>(modelRunData(2))) fail("runData(2) took another number of entries");
            check("runData(2)");
            break;
        case gRunning:
            for (int i = 0; i < 3; ++i) {
                if (runData(i) != static_cast<int>(modelRunData(i)))
                    fail("runData(" + std::to_string(i) + ") took another number of entries");
                check("runData");
            }
            break;
        case gEnd:
            for (int i = 0; i < 3; ++i) {
                cleanSlots(cb[i]);
                g_model.slots[i].clear();
            }
            state = gInit;
            g_model.state = gInit;
            check("emptying");
            break;
        default:
            state = gRunning;
            g_model.state = gRunning;
            break;
    }
}

// runEvent called directly, with any type and a null text as well.
void direct(const char* line, size_t length) {
    const int type = length > 0 ? static_cast<signed char>(line[0]) : 0;
    if (length <= 1) {
        runEvent(type, nullptr);
        check("runEvent with a null text");
        return;
    }
    std::string text(line + 1, strnlen(line + 1, length - 1));
    if (type >= 1 && type <= 3) modelEvent(type, text);
    runEvent(type, text.data());
    check("runEvent");
}

bool slotsHoldAnything() {
    for (int i = 0; i < 3; ++i)
        if (slotsEmpty(cb[i]) == 0) return true;
    return false;
}

}  // namespace

// ---- stand-ins for the libraries the client calls ---------------------------

// The transport: recv_data hands out the input's messages one by one.
int connect_session(connection_data*, char*, uint16_t, uint16_t) { return -1; }
int send_data(connection_data*, char*) { return 0; }
void end_session(connection_data*) {}
char* recv_data(connection_data*, int) {
    if (g_incoming.empty()) {
        state = gExit;  // ends the receive loop at its next test
        return nullptr;
    }
    std::optional<std::string> next = std::move(g_incoming.front());
    g_incoming.pop_front();
    if (!next) return nullptr;
    g_received = *next;
    return g_received.data();
}

void startDraw(void) {}
void drawBackground(int, int) {}
void drawObjects(world*, int, SDL_Color*) {}
void drawPlayers(world*, int, SDL_Color*) {}
void drawLoadScr(int, int) {}
void drawWinScr(int width, int height, int team) {
    if (width != kScreenWidth || height != kScreenHeight) fail("the win screen is not drawn over the whole window");
    g_winScreens.push_back(team);
}
void endDraw(void) {}
void initGraphics(void) {}
void graphicsMenu(world*, char*) {}
void clean_up(void) {}
void initSound(void) {}
void playMusic(int) {}
void pauseMusic(void) {}
void freeMusic(void) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client logs every step on stdout; the fuzzer reports on stderr.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    static int keysHeld[SDLK_LAST];
    createRecords(keysHeld);
    for (int i = 0; i < 3; ++i) initSlots(cb[i], kCapacity[i]);
    clientDelayFunction = recordDelay;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    connection->client_id = data[0];
    no_players = data[1] % (kMaxPlayers + 1);
    state = (data[1] & 0x80) ? gRunning : gStart;
    memset(&gameWorld, static_cast<int>(data[0] ^ data[1]), sizeof gameWorld);
    for (int i = 0; i < 3; ++i) cleanSlots(cb[i]);
    g_incoming.clear();
    g_winScreens.clear();
    g_delays.clear();

    g_model.w = gameWorld;
    g_model.players = no_players;
    g_model.state = state.load();
    for (auto& slot : g_model.slots) slot.clear();
    g_model.winScreens.clear();
    g_model.delays.clear();

    size_t at = 2;
    while (at < size) {
        const uint8_t* end = static_cast<const uint8_t*>(memchr(data + at, '\n', size - at));
        const size_t length = end ? static_cast<size_t>(end - (data + at)) : size - at;
        const char* line = reinterpret_cast<const char*>(data + at);
        at += length + 1;
        if (length > 0 && static_cast<unsigned char>(line[0]) == kPass) {
            pass();
        } else if (length > 0 && static_cast<unsigned char>(line[0]) == kDirect) {
            direct(line + 1, length - 1);
        } else if (length == 0) {
            g_incoming.emplace_back(std::nullopt);
        } else {
            // The transport hands out at most kUdpMaxText bytes and never a NUL.
            const size_t text = strnlen(line, length < static_cast<size_t>(kUdpMaxText) ? length : kUdpMaxText);
            g_incoming.emplace_back(std::string(line, text));
        }
    }
    fileIncoming();
    for (int passes = 0; slotsHoldAnything() && passes < 300; ++passes) {
        // gStart reads only the control messages; with none left, a round is running.
        if (state.load() == gStart && slotsEmpty(cb[2]) != 0) {
            state = gRunning;
            g_model.state = gRunning;
        }
        pass();
    }
    if (slotsHoldAnything()) fail("the slot buffers did not drain in 300 passes");
    return 0;
}
