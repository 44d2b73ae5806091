#include "client/client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cbuffer.h"
#include "core/delay.h"
#include "core/state.h"
#include "draw/frame.h"
#include "graphics/graphics.h"
#include "input/input.h"
#include "jukebox.h"
#include "network/events.h"
#include "network/protocol.h"
#include "network/receive.h"
#include "world/world.h"

SDL_Thread* eventBuffer = nullptr;

namespace {

constexpr int kQuitMessageSize = 1500;
constexpr int kServerIpSize = 16;  // at most 15 characters and the terminator
constexpr uint16_t kServerPort = 1025;
constexpr int kFirstClientPort = 1026;
constexpr int kClientPortCount = 3974;  // 1026..4999
constexpr int kFrameMs = 16;

// Created by createRecords, never freed.
char* quitMessage = nullptr;
char* server_ip = nullptr;

// The receive thread's entry: listenEventBuffer takes nothing from the data pointer.
int receiveThreadBody(void* unused) {
    (void)unused;
    return listenEventBuffer();
}

[[noreturn]] void connectionFailed() {
    // Swedish for "Failed to contact the server at the IP address '...'", in UTF-8.
    // Fixed log text: people and tools (tests, players' scripts) match it, so it
    // stays byte for byte, spelling included.
    std::printf("Misslyckade med att kontakta servern på ip-adress: '%s'\n", server_ip);
    std::fflush(stdout);  // the reason is out before the shut-down
    state = gExit;
    pauseMusic();
    exitClient(nullptr);
}

// Start-up from the records to the running receive thread.
void startClient(int* keysHeld) {
    createRecords(keysHeld);
    initGraphics();
    initSound();
    // Fixed log text: people and tools (tests, players' scripts) match it, so it
    // stays byte for byte, spelling included.
    std::puts("Render menu");
    std::fflush(stdout);  // the menu waits for the player
    graphicsMenu(&gameWorld, server_ip);
    initSlots(cb[0], 5);
    initSlots(cb[1], 100);
    initSlots(cb[2], 10);
    state = gStart;
    if (clientConnect(connection, server_ip) != 0) {
        connectionFailed();
    }
    eventBuffer = SDL_CreateThread(receiveThreadBody, nullptr);
}

// The gExit pass: the quit message, and only when it went out the shut-down of the
// music and the session. Does not return.
[[noreturn]] void exitPath() {
    std::snprintf(quitMessage, kQuitMessageSize, kQuitMessageFormat, static_cast<int>(connection->client_id));
    if (send_data(connection, quitMessage) == 0) {
        // Fixed log texts: people and tools (tests, players' scripts) match them, so
        // they stay byte for byte, spelling included.
        std::puts("Freeing music now");
        pauseMusic();
        freeMusic();
        end_session(connection);
        std::puts("Player is exit game now");
    }
    exitClient(eventBuffer);
}

void emptySlotBuffers() {
    for (int i = 0; i < 3; ++i) {
        SDL_mutexP(b_lock[i]);
        cleanSlots(cb[i]);
        SDL_mutexV(b_lock[i]);
    }
}

}  // namespace

extern "C" int SDL_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // Both threads log into one large buffer, written out whenever a thread is
    // about to wait (the frame's sleep, the menu, the receive wait come back
    // empty ...): one write a frame instead of one a line, and every line still
    // reaches a pipe within a frame, or within the receive wait when idle.
    // exit() writes out what is left on every way the client ends.
    static char logBuffer[1 << 16];
    std::setvbuf(stdout, logBuffer, _IOFBF, sizeof logBuffer);
    static int keysHeld[SDLK_LAST];
    timer_t2 fps;  // the frame timer; timer_start sets every field
    startClient(keysHeld);
    for (;;) {
        mainLoopPass(keysHeld, &fps);
    }
}

void createRecords(int* keysHeld) {
    for (int i = 0; i < SDLK_LAST; ++i) {
        keysHeld[i] = 0;
    }
    quitMessage = new char[kQuitMessageSize];
    server_ip = new char[kServerIpSize];
    pColor = new SDL_Color;  // the fourth byte stays unset
    oColor = new SDL_Color;
    connection = new connection_data;  // filled by connect_session
    for (int i = 0; i < 3; ++i) {
        cb[i] = new cBuffer;  // sized by initSlots after the start menu
        b_lock[i] = SDL_CreateMutex();
    }
    std::memcpy(server_ip, "127.0.0.1", sizeof "127.0.0.1");
    pColor->r = 0;
    pColor->g = 255;
    pColor->b = 255;
    oColor->r = 0;
    oColor->g = 0;
    oColor->b = 255;
}

int clientConnect(connection_data* connection, char* server_ip) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    uint16_t client_port = static_cast<uint16_t>(std::rand() % kClientPortCount + kFirstClientPort);
    uint16_t server_port = kServerPort;
    // Fixed log texts: people and tools (tests, players' scripts) match them, so
    // they stay byte for byte, spelling included.
    std::printf("Client port: %d\n", client_port);
    std::printf("--------- Start trying to connect client: %p -----------\n", static_cast<void*>(connection));
    std::printf("Server_ip: %s (%d)\n", server_ip, static_cast<int>(std::strlen(server_ip)));
    std::fflush(stdout);  // the handshake may wait up to two seconds
    return connect_session(connection, server_ip, server_port, client_port);
}

void exitClient(SDL_Thread* thread) {
    if (thread != nullptr) {
        SDL_WaitThread(thread, nullptr);
    }
    clean_up();
    SDL_Quit();
    std::exit(0);
}

void paceFrame(timer_t2* fps) {
    std::fflush(stdout);  // the frame's log lines leave in one write, whether it sleeps or not
    int elapsed = timer_get_ticks(fps);
    if (elapsed <= kFrameMs - 1) {
        clientDelay(static_cast<Uint32>(kFrameMs - elapsed));
    }
}

void mainLoopPass(int* keysHeld, timer_t2* fps) {
    switch (state.load()) {
        case gStart:
            // No pause: the next pass follows at once. What an applied message
            // logged is written out now, as this loop never sleeps.
            if (runData(2) != 0) {
                std::fflush(stdout);
            }
            break;
        case gInit:
            timer_start(fps);
            drawLoadScreen();
            initWorld();
            paceFrame(fps);
            break;
        case gRunning:
            timer_start(fps);
            drawGraphics();
            listenInput(keysHeld);
            runData(0);
            runData(1);
            runData(2);
            paceFrame(fps);
            break;
        case gEnd:
            emptySlotBuffers();
            state = gInit;
            break;
        case gExit: exitPath();
        case gPause: break;
    }
}
