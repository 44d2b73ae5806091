// The game window and the start menu's event loop. Log lines go to stdout, the
// client's log.
#include "graphics/graphics.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "canvas/canvas.h"
#include "graphics/draw.h"
#include "menu.h"

namespace {

constexpr Uint32 kPollMs = 15;        // the menu's sleep between two looks at the event queue
constexpr Uint32 kBlinkMs = 530;      // caret on, then off, for this long each
constexpr Uint32 kNoticeMs = 1800;    // how long a refused key's reason stays up
constexpr Uint32 kSearchMs = 1500;    // an empty list says "looking" this long, then "no server answered"
constexpr uint16_t kGamePort = 1025;  // every server the client can join listens here

void logLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

[[noreturn]] void leaveFromMenu() {
    logLine("Start menu closed, exiting");
    clean_up();
    SDL_Quit();
    std::exit(0);
}

}  // namespace

void initGraphics(void) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
        std::printf("Video did not start (%s): no window\n", SDL_GetError());
        std::fflush(stdout);
        return;
    }
    // The caption first, so the window carries the game's name from the moment it appears.
    SDL_WM_SetCaption(GAME_TITLE, GAME_TITLE);
    if (!SDL_SetVideoMode(kScreenWidth, kScreenHeight, 32, SDL_SWSURFACE)) {
        std::printf("The %dx%d window could not be opened (%s)\n", kScreenWidth, kScreenHeight, SDL_GetError());
        std::fflush(stdout);
        return;
    }
    canvas::windowTouched();  // a new window surface
    // One key-down per press: the game counts them.
    SDL_EnableKeyRepeat(0, 0);
    canvas::openFonts();
}

void graphicsMenu(world* gameWorld, char* server_ip) {
    (void)gameWorld;  // the menu shows a scene of its own: the level is not loaded yet at start-up
    if (!server_ip) return;
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen) {
        std::printf("No window for the start menu: keeping the address %.15s\n", server_ip);
        std::fflush(stdout);
        return;
    }
    menu::AddressField field = menu::presetField(server_ip);
    const int unicodeBefore = SDL_EnableUNICODE(1);
    menu::Notice notice = menu::Notice::None;
    const Uint32 shownAt = SDL_GetTicks();
    Uint32 noticeUntil = 0, blinkFrom = shownAt;
    bool dirty = true, caretOn = true, searching = true;
    // The state of the typed address and the servers around, asked without
    // waiting: poll below reads what has arrived, once a pass.
    menu::Finder finder(kGamePort, menu::Finder::defaultRecentPath());
    finder.fieldChanged(field.text, shownAt);
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) leaveFromMenu();
            if (event.type == SDL_VIDEOEXPOSE || event.type == SDL_ACTIVEEVENT) dirty = true;
            if (event.type != SDL_KEYDOWN) continue;
            const SDL_keysym& key = event.key.keysym;
            if (key.sym == SDLK_UP || key.sym == SDLK_DOWN) {
                if (menu::pickServer(field, finder, key.sym == SDLK_DOWN ? 1 : -1)) {
                    finder.fieldChanged(field.text, SDL_GetTicks());
                    notice = menu::Notice::None;
                    blinkFrom = SDL_GetTicks();
                    dirty = true;
                }
                continue;
            }
            const menu::KeyResult result = menu::handleKey(field, key.sym, key.mod, key.unicode);
            switch (result) {
                case menu::KeyResult::Quit: leaveFromMenu();
                case menu::KeyResult::Start:
                    // An address that answered goes on top of the recent list; the preset
                    // needs no place there, the menu shows it anyway.
                    if (finder.fieldReach() == menu::Reach::Answered && std::strcmp(field.text, server_ip) != 0)
                        finder.remember(field.text);
                    std::memcpy(server_ip, field.text, static_cast<size_t>(field.length) + 1);
                    SDL_EnableUNICODE(unicodeBefore);
                    // Before the first round: the game's backdrops and texts, so that no
                    // picture of a round pays for its first use.
                    prepareDrawing();
                    return;
                case menu::KeyResult::Edited:
                    finder.fieldChanged(field.text, SDL_GetTicks());
                    notice = menu::Notice::None;
                    blinkFrom = SDL_GetTicks();
                    dirty = true;
                    break;
                case menu::KeyResult::RefusedChar:
                case menu::KeyResult::RefusedFull:
                    notice = result == menu::KeyResult::RefusedChar ? menu::Notice::RefusedChar
                                                                    : menu::Notice::RefusedFull;
                    noticeUntil = SDL_GetTicks() + kNoticeMs;
                    dirty = true;
                    break;
                case menu::KeyResult::Ignored: break;
            }
        }
        const Uint32 now = SDL_GetTicks();
        if (finder.poll(now)) dirty = true;
        if (searching && now - shownAt >= kSearchMs) {
            searching = false;
            dirty = true;
        }
        const bool on = ((now - blinkFrom) / kBlinkMs) % 2 == 0;
        if (on != caretOn) {
            caretOn = on;
            dirty = true;
        }
        if (notice != menu::Notice::None && static_cast<Sint32>(now - noticeUntil) >= 0) {
            notice = menu::Notice::None;
            dirty = true;
        }
        if (dirty) {
            menu::drawFrame(screen, menu::View{&field, caretOn, notice, &finder, searching});
            SDL_Flip(screen);
            dirty = false;
        }
        SDL_Delay(kPollMs);
    }
}

void clean_up(void) {
    canvas::releaseAll();
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
