// Process entry. SDL 1.2 renames main only on Windows and macOS, so on Linux the
// program starts here and hands over to SDL_main as SDL's own entry would.
#include <SDL.h>

#include "client/client.h"

int main(int argc, char** argv) {
    // No subsystem yet: the graphics library starts video, the jukebox audio.
    SDL_Init(SDL_INIT_NOPARACHUTE);
    return SDL_main(argc, argv);
}
