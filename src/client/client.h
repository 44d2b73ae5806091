// The client's spine: start-up, the main loop (one pass at a time, so that tests
// can drive single passes) and shut-down. Everything here runs on the main thread.
#pragma once

#include <SDL.h>

#include "graphics/timer.h"
#include "network/udp_protocol.h"

// SDL 1.2 on Linux does not rename main, so the process entry calls this itself.
// Never returns: every run ends in exitClient with exit code 0. argc and argv are
// not read.
extern "C" int SDL_main(int argc, char** argv);

// Picks a client port from 1026..4999 (seeded with the calendar time), logs the
// three connection lines and opens the session with server_ip:1025. server_ip is a
// NUL-terminated dotted IPv4 address. Returns connect_session's result: 0 = open.
int clientConnect(connection_data* connection, char* server_ip);

// Waits for thread when one is given (null: no receive thread was started), then
// closes graphics and SDL and ends the process with exit code 0.
[[noreturn]] void exitClient(SDL_Thread* thread);

// Start-up steps that create the process-wide records, once per process: clears
// keysHeld (SDLK_LAST ints), allocates the quit message buffer (1500 chars), the
// server address buffer (16 chars, preset to "127.0.0.1"), the two colours, the
// session record and the three slot-buffer records with their mutexes. Nothing of
// it is ever freed.
void createRecords(int* keysHeld);

// One pass of the main loop: acts on the state that stands at its top. keysHeld is
// SDL_main's key-held table, fps its frame timer (may be uninitialised). A gExit
// pass does not return.
void mainLoopPass(int* keysHeld, timer_t2* fps);

// End of a timed pass: writes out the log's buffer, then sleeps 16 ms minus the
// elapsed milliseconds of fps when they are 15 or fewer, and not at all from 16 on.
void paceFrame(timer_t2* fps);

// The handle of the receive thread; null until start-up has started it.
extern SDL_Thread* eventBuffer;
