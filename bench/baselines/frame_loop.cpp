// The least a client frame can cost: the client's frame loop with nothing of the
// game in it. It opens the same 800 x 600 window, joins the server on
// 127.0.0.1:1025 through the transport, and then for S seconds runs frames the
// way the client paces them (the millisecond frame timer, then SDL_Delay for the
// rest of 16 ms): fill the window with one colour and flip it, poll one window
// event, send the movement message "ID,right". The benchmarks time its messages
// and read its CPU use beside the client's.
//
//   frame_loop [--seconds S] [--copy] [--no-session]
//
//   --seconds S    how long to run (default 12; needs DISPLAY or SDL_VIDEODRIVER)
//   --copy         present a picture made beforehand instead of a fill: copy it onto
//                  the window by rows (memcpy) and flip: the cheapest full frame
//   --no-session   join no server and send nothing: the frame alone
//
// stdout: "joined as ID" (not with --no-session), then "frames N" at the end. Exit
// code 1 when the window or the session cannot be opened.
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
    bool copy = false, session = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--copy") == 0) {
            copy = true;
        } else if (std::strcmp(argv[i], "--no-session") == 0) {
            session = false;
        } else {
            std::fprintf(stderr,
                         "frame_loop: unknown argument '%s'\nusage: frame_loop [--seconds S] [--copy] [--no-session]\n",
                         argv[i]);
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
    // The picture --copy presents: made once, in the window's format, bands of colour.
    SDL_Surface* picture = nullptr;
    if (copy) {
        picture = SDL_ConvertSurface(screen, screen->format, SDL_SWSURFACE);
        if (!picture) {
            std::fprintf(stderr, "frame_loop: no picture surface: %s\n", SDL_GetError());
            SDL_Quit();
            return 1;
        }
        for (int y = 0; y < picture->h; y += 8) {
            SDL_Rect band{0, static_cast<Sint16>(y), static_cast<Uint16>(picture->w), 8};
            SDL_FillRect(picture, &band, SDL_MapRGB(picture->format, static_cast<Uint8>(y / 3), 96, 200));
        }
    }
    const size_t rowBytes = static_cast<size_t>(screen->w) * screen->format->BytesPerPixel;

    connection_data connection;
    char message[32] = "";
    if (session) {
        char server[] = "127.0.0.1";
        if (connect_session(&connection, server, 1025, 0) != 0) {
            std::fprintf(stderr, "frame_loop: no session with 127.0.0.1:1025\n");
            SDL_Quit();
            return 1;
        }
        std::printf("joined as %u\n", static_cast<unsigned>(connection.client_id));
        std::snprintf(message, sizeof message, "%u,right", static_cast<unsigned>(connection.client_id));
    }

    timer_t2 all;
    timer_t2 fps;
    timer_start(&all);
    long frames = 0;
    while (timer_get_ticks(&all) < static_cast<int>(seconds * 1000)) {
        timer_start(&fps);
        if (picture) {
            if (SDL_MUSTLOCK(screen)) SDL_LockSurface(screen);
            for (int y = 0; y < screen->h; ++y)
                std::memcpy(static_cast<Uint8*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch,
                            static_cast<const Uint8*>(picture->pixels) + static_cast<size_t>(y) * picture->pitch,
                            rowBytes);
            if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
        } else {
            SDL_FillRect(screen, nullptr, colour);
        }
        SDL_Flip(screen);
        SDL_Event event;
        SDL_PollEvent(&event);
        if (session) send_data(&connection, message);
        ++frames;
        const int elapsed = timer_get_ticks(&fps);
        if (elapsed <= kFrameMs - 1) SDL_Delay(static_cast<Uint32>(kFrameMs - elapsed));
    }
    if (session) end_session(&connection);
    if (picture) SDL_FreeSurface(picture);
    std::printf("frames %ld\n", frames);
    SDL_Quit();
    return 0;
}
