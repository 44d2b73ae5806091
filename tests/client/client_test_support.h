// Shared set-up of the client's unit tests: slot buffers and mutexes as start-up
// creates them, the fakes reset, sleeps recorded instead of slept, and a world
// with a round of six players set up on the fake map; for the tests that feed
// SDL's event queue, SDL on its dummy video driver.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "cbuffer.h"
#include "client/client.h"
#include "core/delay.h"
#include "core/state.h"
#include "fakes.h"
#include "network/protocol.h"
#include "network/receive.h"
#include "world/world.h"

namespace client_test {

// Creates the process-wide records once per process as start-up does, and sizes
// the slot buffers as start-up sizes them after the start menu.
inline void createClientRecords() {
    static bool created = false;
    if (created) {
        return;
    }
    static int keysHeld[SDLK_LAST];
    createRecords(keysHeld);
    const int capacities[3] = {5, 100, 10};
    for (int i = 0; i < 3; ++i) {
        initSlots(cb[i], capacities[i]);
    }
    created = true;
}

inline void emptySlotBuffers() {
    for (cBuffer* buffer : cb) {
        cleanSlots(buffer);
    }
}

inline void fileEvent(int slot, const char* text) {
    std::string copy = text != nullptr ? text : "";
    writeSlot(cb[slot], text != nullptr ? copy.data() : nullptr);
}

// A round of six players on the fake map, as initWorld leaves it.
inline void setUpRound() {
    gameWorld = world{};
    for (int i = 0; i < kMaxObjects; ++i) {
        gameWorld.objects[i] = fakes::mapObject(i);
    }
    no_players = 6;
    for (int i = 0; i < kMaxPlayers; ++i) {
        initPlayer(i);
    }
}

// The first difference between two worlds, or "" when they are equal.
inline std::string worldDifference(const world& expected, const world& actual) {
    auto boxText = [](const struct box& b) {
        std::ostringstream out;
        out << "[" << b.x << " " << b.y << " " << b.width << " " << b.height << " " << b.dx << " " << b.dy << "]";
        return out.str();
    };
    for (int i = 0; i < kMaxPlayers; ++i) {
        if (std::memcmp(&expected.players[i], &actual.players[i], sizeof(player)) != 0) {
            return "player record " + std::to_string(i) + ": expected box " + boxText(expected.players[i].box) +
                   " id " + std::to_string(expected.players[i].id) + ", got box " + boxText(actual.players[i].box) +
                   " id " + std::to_string(actual.players[i].id);
        }
    }
    for (int i = 0; i < kMaxObjects; ++i) {
        if (std::memcmp(&expected.objects[i], &actual.objects[i], sizeof(object)) != 0) {
            return "object record " + std::to_string(i) + ": expected box " + boxText(expected.objects[i].box) +
                   ", got box " + boxText(actual.objects[i].box);
        }
    }
    if (std::memcmp(&expected, &actual, sizeof(world)) != 0) {
        return "the ai record or noOfObjects";
    }
    return "";
}

// Resets everything the client's modules share before each test.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::reset();
        clientDelayFunction = fakes::recordDelay;
        createClientRecords();
        emptySlotBuffers();
        *connection = connection_data{};
        connection->client_id = 1;
        setUpRound();
        state = gRunning;
    }
    void TearDown() override {
        emptySlotBuffers();
        clientDelayFunction = SDL_Delay;
    }
};

// ClientTest with SDL's video on its dummy driver for the whole suite (no window,
// no sound device), and SDL's event queue empty at the start of each test.
class HeadlessSdlTest : public ClientTest {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        ClientTest::SetUp();
        SDL_Event drained;
        while (SDL_PollEvent(&drained) != 0) {
        }
    }
};

}  // namespace client_test
