/*
 * Turns one queued window event per call into entries of the caller's keysHeld table, then acts on
 * the table, not the event. A held key therefore acts again on each call until its release is
 * polled. Music keys come last, since they can block in clientDelay.
 */
#include "input/input.h"

#include "core/delay.h"
#include "core/state.h"
#include "graphics/timer.h"
#include "jukebox.h"
#include "network/protocol.h"

SDL_Event event;

namespace {

constexpr int kMusicHoldOffMs = 1000;

// movePlayer takes a writable text.
char leftWord[] = "left";
char rightWord[] = "right";
char upWord[] = "up";

void handleEvent(int* keysHeld) {
    switch (event.type) {
        case SDL_KEYDOWN: keysHeld[event.key.keysym.sym] = 1; break;
        case SDL_KEYUP: keysHeld[event.key.keysym.sym] = 0; break;
        case SDL_QUIT: state = gExit; break;
        default: break;  // taken from the queue and dropped
    }
}

}  // namespace

void listenInput(int* keysHeld) {
    if (SDL_PollEvent(&event) != 0) {
        handleEvent(keysHeld);
    }
    if (keysHeld[SDLK_ESCAPE] != 0) {
        state = gExit;
    }
    if (keysHeld[SDLK_LEFT] != 0) {
        movePlayer(leftWord);
    }
    if (keysHeld[SDLK_RIGHT] != 0) {
        movePlayer(rightWord);
    }
    if (keysHeld[SDLK_UP] != 0) {
        movePlayer(upWord);
    }
    const bool one = keysHeld[SDLK_1] != 0;
    const bool two = keysHeld[SDLK_2] != 0;
    const bool three = keysHeld[SDLK_3] != 0;
    const bool pause = keysHeld[SDLK_m] != 0;
    // Without this return the final else would play track 2 with no music key held.
    if (!one && !two && !three && !pause) {
        return;
    }
    timer_t2 fps;  // the hold-off timer, started before the music call so that it counts
    timer_start(&fps);
    if (pause) {
        pauseMusic();
    } else if (one) {
        playMusic(0);
    } else if (two) {
        playMusic(1);
    } else {
        playMusic(2);
    }
    int elapsed = timer_get_ticks(&fps);
    // A 300 ms music call leaves 700 ms to wait; returning from 1000 ms on keeps a negative
    // difference out of the unsigned cast.
    if (elapsed > kMusicHoldOffMs - 1) {
        return;
    }
    clientDelay(static_cast<Uint32>(kMusicHoldOffMs - elapsed));
}
