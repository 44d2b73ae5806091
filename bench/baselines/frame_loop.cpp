// The least a client frame can cost: the client's frame loop with nothing of the
// game in it. It opens the same 800 x 600 window, joins the server on
// 127.0.0.1:1025 through the transport, and then for S seconds runs frames the
// way the client paces them (the millisecond frame timer, then SDL_Delay for the
// rest of 16 ms): fill the window with one colour and flip it, poll one window
// event, send the movement message "ID,right". The benchmarks time its messages
// and read its CPU use beside the client's.
//
//   frame_loop [--seconds S]      (default 12; needs DISPLAY or SDL_VIDEODRIVER)
//
// stdout: "joined as ID", then "frames N" at the end. Exit code 1 when the window
// or the session cannot be opened.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/timer.h"
#include "network/udp_protocol.h"

namespace {
constexpr int kFrameMs = 16;
}  // namespace

int main(int argc, char** argv) {
    double seconds = 12;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "frame_loop: unknown argument '%s'\nusage: frame_loop [--seconds S]\n", argv[i]);
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 600) {
        std::fprintf(stderr, "frame_loop: --seconds takes a number of seconds from 0 to 600\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0) {
        std::fprintf(stderr, "frame_loop: SDL video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_WM_SetCaption("frame_loop", "frame_loop");
    SDL_Surface* screen = SDL_SetVideoMode(800, 600, 32, SDL_SWSURFACE);
    if (!screen) {
        std::fprintf(stderr, "frame_loop: no 800x600 window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    const Uint32 colour = SDL_MapRGB(screen->format, 20, 24, 48);

    connection_data connection;
    char server[] = "127.0.0.1";
    if (connect_session(&connection, server, 1025, 0) != 0) {
        std::fprintf(stderr, "frame_loop: no session with 127.0.0.1:1025\n");
        SDL_Quit();
        return 1;
    }
    std::printf("joined as %u\n", static_cast<unsigned>(connection.client_id));
    char message[32];
    std::snprintf(message, sizeof message, "%u,right", static_cast<unsigned>(connection.client_id));

    timer_t2 all;
    timer_t2 fps;
    timer_start(&all);
    long frames = 0;
    while (timer_get_ticks(&all) < static_cast<int>(seconds * 1000)) {
        timer_start(&fps);
        SDL_FillRect(screen, nullptr, colour);
        SDL_Flip(screen);
        SDL_Event event;
        SDL_PollEvent(&event);
        send_data(&connection, message);
        ++frames;
        const int elapsed = timer_get_ticks(&fps);
        if (elapsed <= kFrameMs - 1) SDL_Delay(static_cast<Uint32>(kFrameMs - elapsed));
    }
    end_session(&connection);
    std::printf("frames %ld\n", frames);
    SDL_Quit();
    return 0;
}
