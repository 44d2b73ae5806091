// The start menu's parts, private to the graphics library, its tests and the
// screenshots tool: the address field and its key handling, picking a listed
// server into it, and one frame of the menu.
// graphicsMenu (graphics.cpp) runs the event loop around them. Main thread only.
#pragma once

#include <SDL.h>

#include "finder.h"

namespace menu {

constexpr int kMaxAddress = 15;  // characters, without the terminating NUL

// The server address being typed: digits and dots only, at most 15 characters.
// While selected is true the whole text is shown selected and the next digit or dot
// typed replaces it; Backspace, Delete, Right or End end the selection and edit it.
struct AddressField {
    char text[kMaxAddress + 1];
    int length;
    bool selected;
};

// The field preset with the first 15 characters of preset (selected when not empty).
AddressField presetField(const char* preset);

enum class KeyResult {
    Ignored,      // a key that does nothing here (Shift, arrows ...)
    Edited,       // the field changed
    RefusedChar,  // a printable character other than a digit or a dot
    RefusedFull,  // a 16th character
    Start,        // Enter or keypad Enter
    Quit,         // Escape
};

// Applies one key press to the field. unicode is the key's character as SDL reports it
// with SDL_EnableUNICODE on (0 when it has none); keypad digits and the keypad period
// count as digits and dots whatever the Num Lock state.
KeyResult handleKey(AddressField& field, SDLKey sym, SDLMod mod, Uint16 unicode);

// Up (direction -1) or Down (+1): puts the address of the listed server that
// Finder::pick names into the field, selected, so that typing replaces it. False
// (and the field unchanged) when the list is empty.
bool pickServer(AddressField& field, const Finder& finder, int direction);

enum class Notice { None, RefusedChar, RefusedFull };

struct View {
    const AddressField* field;
    bool caretOn;   // the blinking caret's phase
    Notice notice;  // why the last key was refused, shown under the field for a moment
    // The state of the typed address and the list of servers; null shows neither.
    const Finder* finder = nullptr;
    bool searching = false;  // the first LAN search is still out: an empty list says so
};

// Paints one whole menu frame on dst (no flip).
void drawFrame(SDL_Surface* dst, const View& view);

}  // namespace menu
