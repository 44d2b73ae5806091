// The game window and the start menu, on SDL 1.2. Main thread only.
#pragma once

#include "graphics/structure.h"

#define GAME_TITLE "Crate Scramble"
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600;

// Starts SDL's video subsystem and opens the 800 x 600 window with GAME_TITLE as
// its caption. Failures are logged; later drawing then does nothing.
void initGraphics(void);

// Runs the start menu until the player presses Enter. server_ip is a buffer of at
// least 16 bytes holding the preset address; on return it holds what the address
// field held (digits and dots, at most 15 characters, possibly empty), NUL-terminated.
// Closing the window or pressing Escape ends the process with exit code 0.
// gameWorld is only read (the menu may draw the level behind it).
void graphicsMenu(world* gameWorld, char* server_ip);

// Releases the fonts, pictures and the window that the library holds.
void clean_up(void);
