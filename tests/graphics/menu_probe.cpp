// Runs the start menu as the client does (SDL started with no subsystem, then
// initGraphics and graphicsMenu with the preset address) and prints what it returned
// as "address: <text> (<length>)". Driven by graphics_test under its own Xvfb.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "graphics/graphics.h"
#include "graphics/structure.h"

int main() {
    if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0) {
        std::fprintf(stderr, "menu_probe: SDL did not start: %s\n", SDL_GetError());
        return 1;
    }
    initGraphics();
    static world gameWorld{};
    char server_ip[16] = "127.0.0.1";
    graphicsMenu(&gameWorld, server_ip);
    std::printf("address: %s (%zu)\n", server_ip, std::strlen(server_ip));
    std::fflush(stdout);
    clean_up();
    SDL_Quit();
    return 0;
}
