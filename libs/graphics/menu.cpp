/*
 * Edits the server address on the start menu and paints the menu's frames. A key press goes
 * through handleKey, which changes the caller's AddressField or reports why it was refused;
 * pickServer overwrites the same field with an address from the Finder's list. drawFrame then
 * reads that field, the notice and the Finder through a View and changes none of them. It lays
 * down the still picture first and draws the field, its state, the server list and the hint over
 * it. No editing state is kept here between calls: the caller owns the field and carries a refusal
 * into the next frame as a Notice.
 */
#include "menu.h"

#include <cstring>
#include <string>

#include "canvas/backdrops.h"
#include "canvas/canvas.h"
#include "canvas/colour.h"
#include "canvas/looks.h"
#include "canvas/shapes.h"
#include "canvas/text.h"
#include "graphics/graphics.h"
#include "graphics/structure.h"

namespace menu {
namespace {

using canvas::Align;
using canvas::Face;
using canvas::rgb;

bool isAddressChar(Uint16 c) { return (c >= '0' && c <= '9') || c == '.'; }

// The character a key types into the field: 0 when it types none, -1 when it types a
// character that the field refuses.
int typedChar(SDLKey sym, SDLMod mod, Uint16 unicode) {
    // Keypad keys are judged before the character, so they type digits even when Num Lock is off
    // and SDL reports no character for them.
    if (sym >= SDLK_KP0 && sym <= SDLK_KP9) return '0' + (sym - SDLK_KP0);
    if (sym == SDLK_KP_PERIOD) return '.';
    // A reported character outranks the key, so layouts that need Shift for digits still work.
    // Control characters type nothing, while a letter such as 'A' (0x41) gives -1 and so a
    // refusal.
    if (unicode != 0) {
        if (unicode < 0x20 || unicode == 0x7F) return 0;
        return isAddressChar(unicode) ? unicode : -1;
    }
    // Without a character from SDL, judge the key itself.
    const bool shifted = (mod & KMOD_SHIFT) != 0;
    // Shifted digit keys are left out because they usually mean a symbol; Shift+5 falls through to
    // the range test below and is refused.
    if (!shifted && sym >= SDLK_0 && sym <= SDLK_9) return '0' + (sym - SDLK_0);
    if (!shifted && sym == SDLK_PERIOD) return '.';
    // SDL 1.2 key codes follow ASCII from space to z, so this range covers the printing keys.
    // Arrows and modifiers lie outside it and count as typing nothing.
    if (sym >= SDLK_SPACE && sym <= SDLK_z) return -1;
    return 0;
}

// The little scene along the bottom of the menu, in the game's own colours.
void drawScene(SDL_Surface* dst) {
    const SDL_Color objectColour = rgb(0, 0, 255), playerColour = rgb(0, 255, 255);
    auto item = [](int property, int x, int y, int w, int h) {
        object o{};
        o.property = property;
        o.movable = property == OBJECT_CRATE;
        o.box = {x, y, w, h, 0, 0};
        return o;
    };
    // The heights are chosen so that things rest on each other: crates end at 512 + 44 = 556, the
    // top of the floor, and the goal at 516 + 40 = 556. Player one stands on the ledge (446 + 40 =
    // 486), and player two on the two crates that meet at x = 604 (472 + 40 = 512).
    const object scene[] = {
        item(OBJECT_SOLID, -4, 556, 808, 48), item(OBJECT_SOLID, 28, 486, 150, 20),
        item(OBJECT_CRATE, 236, 512, 44, 44), item(OBJECT_CRATE, 560, 512, 44, 44),
        item(OBJECT_CRATE, 604, 512, 44, 44), item(OBJECT_GOAL, 716, 516, 40, 40),
    };
    for (const object& o : scene) canvas::paintObject(dst, o, objectColour);
    player one{};
    one.id = 1;
    one.team = 1;
    one.box = {82, 446, 40, 40, 0, 0};
    player two{};
    two.id = 2;
    two.team = 0;
    two.box = {584, 472, 40, 40, 0, 0};
    canvas::paintPlayer(dst, one, playerColour);
    canvas::paintPlayer(dst, two, playerColour);
}

// A row of key caps, each followed by what it does, centred on cx.
struct KeyGroup {
    // Unused slots are null and are skipped both when measuring and when drawing.
    const char* keys[3];
    const char* meaning;
};
constexpr KeyGroup kGameKeys[] = {
    {{"\xE2\x86\x90", "\xE2\x86\x92", nullptr}, "run"},  // the left and right arrows
    {{"\xE2\x86\x91", nullptr, nullptr}, "jump"},        // the up arrow
    {{"1", "2", "3"}, "music"},
    {{"M", nullptr, nullptr}, "pause music"},
    {{"Esc", nullptr, nullptr}, "quit"},
};
constexpr int kStillLayer = 0;  // the canvas layer slot of the menu's still part
// Two columns in the panel: the address field with its state, and the list of servers.
constexpr int kFieldX = 100, kFieldY = 212, kFieldW = 330, kFieldH = 52;
// Rows start at 214 and take 22 pixels each, so five end at 324, just above the line of help that
// paintStill puts at y = 326.
constexpr int kListX = 462, kListW = 248, kRowY = 214, kRowH = 22;

constexpr int kCapH = 26, kCapGap = 4, kLabelGap = 7, kGroupGap = 16;

int capWidth(const char* label) {
    int w = 0, h = 0;
    canvas::textSizeIn(Face::Tag, label, rgb(34, 38, 56), &w, &h);
    // Seven pixels of padding on each side, but at least 28 wide so that narrow labels still look
    // like keys: a 9 pixel label gives 28, a 20 pixel one 34.
    return w + 14 > 28 ? w + 14 : 28;
}

// Must add up the same widths and gaps that drawKeys steps through, or the row drifts off centre.
// Two 28 pixel caps with a 20 pixel meaning give 2 * 32 - 4 + 7 + 20 = 87.
int groupWidth(const KeyGroup& g) {
    int w = 0;
    for (const char* k : g.keys)
        if (k) w += capWidth(k) + kCapGap;
    int tw = 0, th = 0;
    canvas::textSize(Face::Small, g.meaning, &tw, &th);
    return w - kCapGap + kLabelGap + tw;
}

void drawKeys(SDL_Surface* dst, int cx, int y) {
    int total = 0;
    for (const KeyGroup& g : kGameKeys) total += groupWidth(g) + kGroupGap;
    // The loop added a gap after the last group too; it is taken off so that the visible row is
    // what gets centred.
    total -= kGroupGap;
    int x = cx - total / 2;
    const Uint32 cap = canvas::pixel(dst, rgb(236, 238, 246)), capShade = canvas::pixel(dst, rgb(140, 146, 176));
    const int smallH = canvas::lineHeight(Face::Small), tagH = canvas::lineHeight(Face::Tag);
    for (const KeyGroup& g : kGameKeys) {
        for (const char* k : g.keys) {
            if (!k) continue;
            const int w = capWidth(k);
            // The shade sits 2 pixels lower and ends 3 pixels below the cap drawn over it, which
            // leaves a strip that looks like the key's edge.
            canvas::fillRoundBox(dst, x, y + 2, w, kCapH, 5, capShade);
            canvas::fillRoundBox(dst, x, y, w, kCapH - 1, 5, cap);
            canvas::drawText(dst, Face::Tag, k, rgb(34, 38, 56), x + w / 2, y + (kCapH - 1 - tagH) / 2, Align::Center);
            x += w + kCapGap;
        }
        // The last cap already moved x on by kCapGap, so this swaps that gap for the wider one
        // before the meaning.
        x += kLabelGap - kCapGap;
        x += canvas::drawText(dst, Face::Small, g.meaning, rgb(226, 230, 246), x, y + (kCapH - smallH) / 2);
        x += kGroupGap;
    }
}

void drawField(SDL_Surface* dst, const View& view, int x, int y, int w, int h) {
    // Needs a non-null field; drawFrame returns early without one.
    const AddressField& f = *view.field;
    const bool refused = view.notice != Notice::None;
    // The border is a box 3 pixels larger on each side, covered by the paper-coloured box next; it
    // turns red while a refusal is shown.
    canvas::fillRoundBox(dst, x - 3, y - 3, w + 6, h + 6, 9,
                         canvas::pixel(dst, refused ? rgb(236, 84, 70) : rgb(96, 146, 236)));
    canvas::fillRoundBox(dst, x, y, w, h, 7, canvas::pixel(dst, rgb(250, 250, 252)));
    const int textX = x + 14;
    const int lineH = canvas::lineHeight(Face::Field);
    const int textY = y + (h - lineH) / 2;
    const SDL_Color ink = f.selected ? rgb(255, 255, 255) : rgb(28, 32, 48);
    int tw = 0, th = 0;
    canvas::textSizeIn(Face::Field, f.text, ink, &tw, &th);
    // The selection bar goes down before the text, which is white while selected and would not
    // show on the pale paper without it. An empty field gets no bar.
    if (f.selected && f.length > 0)
        canvas::fillRoundBox(dst, textX - 3, y + 8, tw + 6, h - 16, 3, canvas::pixel(dst, rgb(64, 112, 220)));
    canvas::drawText(dst, Face::Field, f.text, ink, textX, textY);
    // The caret stands after the measured text, since editing happens only at the end of the
    // address.
    if (view.caretOn) canvas::fillBox(dst, textX + tw + 2, y + 10, 2, h - 20, canvas::pixel(dst, rgb(28, 32, 48)));
}

}  // namespace

// A null preset gives the same empty, unselected field as an empty string.
AddressField presetField(const char* preset) {
    AddressField f{};
    if (preset) {
        // Stops at 15 characters, which leaves text[15] for the terminating NUL.
        while (f.length < kMaxAddress && preset[f.length] != '\0') {
            f.text[f.length] = preset[f.length];
            ++f.length;
        }
    }
    f.text[f.length] = '\0';
    // An empty field is never selected, so Backspace and Delete on it are ignored rather than
    // reported as edits.
    f.selected = f.length > 0;
    return f;
}

// Editing and command keys are settled in the switch, before typedChar sees them. A refused key
// leaves the field as it was, selection included.
KeyResult handleKey(AddressField& field, SDLKey sym, SDLMod mod, Uint16 unicode) {
    switch (sym) {
        case SDLK_ESCAPE: return KeyResult::Quit;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return KeyResult::Start;
        case SDLK_BACKSPACE:
            if (field.length == 0 && !field.selected) return KeyResult::Ignored;
            field.selected = false;
            if (field.length > 0) field.text[--field.length] = '\0';
            return KeyResult::Edited;
        case SDLK_DELETE:
            if (!field.selected) return KeyResult::Ignored;
            field = presetField("");
            return KeyResult::Edited;
        case SDLK_RIGHT:
        case SDLK_END:
            if (!field.selected) return KeyResult::Ignored;
            field.selected = false;
            return KeyResult::Edited;
        default: break;
    }
    const int c = typedChar(sym, mod, unicode);
    if (c == 0) return KeyResult::Ignored;
    if (c < 0) return KeyResult::RefusedChar;
    // The selection is cleared before the length test, otherwise a selected address of 15
    // characters would refuse the digit meant to replace it.
    if (field.selected) field = presetField("");
    if (field.length >= kMaxAddress) return KeyResult::RefusedFull;
    // The length is at most 14 here, so the NUL written next lands at index 15 at the latest.
    field.text[field.length++] = static_cast<char>(c);
    field.text[field.length] = '\0';
    return KeyResult::Edited;
}

namespace {

// Everything of the menu that does not change while it runs, painted once.
void paintStill(SDL_Surface* dst) {
    // Depends on nothing but the surface, because drawFrame hands this function to canvas::layer
    // and reuses the result. Anything that varies with the View has to be drawn in drawFrame.
    const int w = dst->w, cx = w / 2;
    SDL_Surface* sky = canvas::backdrop(canvas::Backdrop::Sky, dst->w, dst->h);
    if (sky)
        SDL_BlitSurface(sky, nullptr, dst, nullptr);
    else
        SDL_FillRect(dst, nullptr, canvas::pixel(dst, rgb(110, 160, 220)));
    drawScene(dst);
    const SDL_Color white = rgb(255, 255, 255), shadow = rgb(20, 30, 70), pale = rgb(192, 202, 234);
    canvas::drawTextShadow(dst, Face::Title, GAME_TITLE, white, shadow, 3, 4, cx, 30, Align::Center);
    canvas::drawTextShadow(dst, Face::Body, "Two teams race for the flag: run, jump and push the crates", white, shadow,
                           1, 2, cx, 116, Align::Center);
    canvas::blendRoundBox(dst, 70, 160, w - 140, 266, 18, rgb(14, 20, 46), 178);
    canvas::drawText(dst, Face::Body, "Server address", pale, kFieldX, 180);
    canvas::drawText(dst, Face::Body, "Servers", pale, kListX, 180);
    canvas::drawText(dst, Face::Small, "\xE2\x86\x91 \xE2\x86\x93 pick one, Enter plays", pale, kListX, 326);
    canvas::fillBox(dst, 110, 348, w - 220, 1, canvas::pixel(dst, rgb(70, 80, 120)));
    canvas::drawText(dst, Face::Small, "In the game", pale, cx, 358, Align::Center);
    drawKeys(dst, cx, 388);
}

}  // namespace

namespace {

// Pale is for neutral text, good for a server with room, warn for a full or silent one, and bad
// for input that was refused or is not an address.
const SDL_Color kPale = rgb(192, 202, 234), kWhite = rgb(255, 255, 255), kGood = rgb(150, 232, 150),
                kWarn = rgb(255, 200, 120), kBad = rgb(255, 150, 132);

// "2 of 6 players, round running", and with a name that fits in width pixels
// before it ("attic: ..."; a long name is cut).
std::string stateText(const udp_status& s, int width) {
    std::string state = std::to_string(s.players) + " of " + std::to_string(s.capacity) + " players";
    // Full is tested first, so a full server says so even while its round runs.
    state += s.players >= s.capacity ? " (full)" : s.running ? ", round running" : ", waiting for players";
    std::string name = s.name;
    int w = 0, h = 0;
    // Measures the whole line again after each cut, and ends early if measuring fails. Only the
    // name gives way: the state stays complete even if it alone is wider than width.
    while (!name.empty() && canvas::textSize(Face::Small, (name + ": " + state).c_str(), &w, &h) && w > width)
        name.pop_back();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? state : name + ": " + state;
}

// The line under the field: what answers at the typed address.
void drawFieldState(SDL_Surface* dst, const Finder& f, int x, int y) {
    // This is the text the Finder holds, so the wording matches the reach reported with it.
    const std::string& typed = f.fieldText();
    std::string text;
    SDL_Color colour = kPale;
    switch (f.fieldReach()) {
        case Reach::NotAddress:
            text = typed.empty() ? "Type an address such as 192.168.1.20" : "not an IPv4 address";
            colour = typed.empty() ? kPale : kBad;
            break;
        case Reach::Asking: text = "asking " + typed + " \xE2\x80\xA6"; break;
        case Reach::NoAnswer:
            text = "no answer: no server there, or a wrong address";
            colour = kWarn;
            break;
        case Reach::Answered:
            text = stateText(f.fieldStatus(), kFieldW);
            // The same comparison as in stateText, which keeps the colour in step with the word
            // "full".
            colour = f.fieldStatus().players >= f.fieldStatus().capacity ? kWarn : kGood;
            break;
    }
    canvas::drawText(dst, Face::Small, text.c_str(), colour, x, y);
}

// One row of the list: the address, and on the right its state in short.
void drawRow(SDL_Surface* dst, const ServerEntry& e, bool picked, int y) {
    if (picked) canvas::blendRoundBox(dst, kListX - 6, y - 2, kListW + 12, kRowH, 6, rgb(96, 146, 236), 150);
    const int addressW = canvas::drawText(dst, Face::Small, e.address.c_str(), e.onLan ? kWhite : kPale, kListX, y);
    std::string right;
    SDL_Color colour = kPale;
    if (e.reach == Reach::Answered) {
        const udp_status& s = e.status;
        right = std::to_string(s.players) + "/" + std::to_string(s.capacity) +
                (s.players >= s.capacity ? " full"
                 : s.running             ? " playing"
                                         : " waiting");
        colour = s.players >= s.capacity ? kWarn : kGood;
        std::string name = s.name;
        int w = 0, h = 0;
        // What the address leaves of the column, less a 14 pixel gap: an address 100 pixels wide
        // leaves 248 - 100 - 14 = 134 for name and state.
        const int room = kListW - addressW - 14;
        for (;;) {
            const std::string full = name.empty() ? right : name + " \xC2\xB7 " + right;
            // Ends when the text fits, when it cannot be measured, or when no name is left to
            // shorten; in that last case the counts are drawn whatever their width.
            if (!canvas::textSize(Face::Small, full.c_str(), &w, &h) || w <= room || name.empty()) {
                right = full;
                break;
            }
            name.pop_back();
            while (!name.empty() && name.back() == ' ') name.pop_back();
        }
    } else {
        right = e.reach == Reach::NoAnswer ? "no answer" : "asking";
        colour = e.reach == Reach::NoAnswer ? kWarn : kPale;
    }
    canvas::drawText(dst, Face::Small, right.c_str(), colour, kListX + kListW, y, Align::Right);
}

void drawList(SDL_Surface* dst, const View& view) {
    const Finder& f = *view.finder;
    const auto& entries = f.entries();
    if (entries.empty()) {
        canvas::drawText(dst, Face::Small,
                         view.searching ? "looking on this network \xE2\x80\xA6" : "no server answered on this network",
                         kPale, kListX, kRowY);
        return;
    }
    int y = kRowY;
    for (const ServerEntry& e : entries) {
        // The highlight follows the field's text, so an address typed by hand lights up its row
        // just as a picked one does.
        drawRow(dst, e, e.address == view.field->text, y);
        y += kRowH;
    }
}

}  // namespace

bool pickServer(AddressField& field, const Finder& finder, int direction) {
    const int i = finder.pick(field.text, direction);
    // A negative index means there is nothing to pick, and the field must stay untouched.
    if (i < 0) return false;
    // presetField cuts at 15 characters, which is enough for the longest dotted address,
    // 255.255.255.255.
    field = presetField(finder.entries()[static_cast<size_t>(i)].address.c_str());
    return true;
}

void drawFrame(SDL_Surface* dst, const View& view) {
    if (!dst || !view.field) return;
    if (dst == SDL_GetVideoSurface()) canvas::windowTouched();  // the drawing library repaints it whole next
    // The still layer covers the previous frame, so it has to come before everything else. When no
    // layer is available the same picture is painted directly, at the cost of doing it every
    // frame.
    if (SDL_Surface* still = canvas::layer(kStillLayer, dst->w, dst->h, paintStill))
        SDL_BlitSurface(still, nullptr, dst, nullptr);
    else
        paintStill(dst);
    drawField(dst, view, kFieldX, kFieldY, kFieldW, kFieldH);
    if (view.finder) {
        drawFieldState(dst, *view.finder, kFieldX, kFieldY + kFieldH + 10);
        drawList(dst, view);
    }
    // The hint under the field; after a refused key it says why instead.
    const char* why = view.notice == Notice::RefusedChar   ? "Only digits and dots can be typed"
                      : view.notice == Notice::RefusedFull ? "An address has at most 15 characters"
                                                           : nullptr;
    const char* hint = view.field->selected ? "Typing replaces it; Backspace edits it"
                                            : "Digits and dots; Backspace deletes";
    // Drawn at 212 + 52 + 36 = 300, below the state line at 274, so the two do not share a line.
    canvas::drawText(dst, Face::Small, why ? why : hint, why ? kBad : kPale, kFieldX, kFieldY + kFieldH + 36);
}

}  // namespace menu
