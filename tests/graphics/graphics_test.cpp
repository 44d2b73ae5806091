// The start menu: the address field's key handling and one menu frame on SDL's dummy
// driver, and the whole menu in menu_probe under a private Xvfb with XTest keys.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "canvas/text.h"
#include "child_process.h"
#include "dummy_window.h"
#include "graphics/graphics.h"
#include "graphics/structure.h"
#include "menu.h"
#include "x_session.h"

namespace {

using menu::KeyResult;
using std::chrono::milliseconds;

// Tests the start menu at three levels: the field's key handling on plain values, single frames
// compared pixel by pixel, and the whole program run as menu_probe on a private X server. The
// first and last are tables of cases, built from small helpers that make keys or steps, which one
// test body replays. The frame tests share one video surface and one font directory, so a test
// that changes either must put it back. The environment registered here is owned and deleted by
// GoogleTest.
[[maybe_unused]] const auto* const kWindow = ::testing::AddGlobalTestEnvironment(new test_draw::DummyWindow);

// ---- the address field -------------------------------------------------------

struct Key {
    SDLKey sym;
    // Zero means that the event carried no character, in which case the field has to go by the key
    // symbol alone.
    Uint16 unicode;
    SDLMod mod;
};
// A key of the main block that types c, as SDL reports it with Unicode translation on.
Key typed(char c) {
    // SDL 1.2 has key symbols for lower-case letters only, so 'B' becomes the symbol 'b' while the
    // character stays 'B'. Digits and the dot have symbols equal to their ASCII codes and pass
    // through unchanged.
    return {static_cast<SDLKey>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c), static_cast<Uint16>(c), KMOD_NONE};
}
Key key(SDLKey sym, Uint16 unicode = 0, SDLMod mod = KMOD_NONE) { return {sym, unicode, mod}; }
std::vector<Key> typing(const std::string& text) {
    std::vector<Key> keys;
    for (char c : text) keys.push_back(typed(c));
    return keys;
}
// The left side is taken by value, so the keys are appended to a copy. At least one operand must
// be a real vector, which is why the table spells out the type before its braces.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FieldCase {
    const char* name;
    std::vector<Key> keys;
    const char* text;  // the field afterwards
    // Whether the whole text still counts as selected, so that the next accepted character would
    // replace it.
    bool selected;
    KeyResult last;  // what the last key did
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

// The fixture has the same name as the menu's own type, so the tests must write menu::AddressField
// when they mean the field.
class AddressField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AddressField, KeysEditTheAddress) {
    menu::AddressField field = menu::presetField("127.0.0.1");
    ASSERT_TRUE(field.selected);
    // Every key overwrites this, so a case checks only the result of its last key; earlier ones
    // show through the text alone.
    KeyResult last = KeyResult::Ignored;
    for (const Key& k : GetParam().keys) last = menu::handleKey(field, k.sym, k.mod, k.unicode);
    EXPECT_STREQ(field.text, GetParam().text);
    // The length is stored apart from the text, and the two must agree after any edit.
    EXPECT_EQ(field.length, static_cast<int>(std::strlen(GetParam().text)));
    EXPECT_EQ(field.selected, GetParam().selected);
    EXPECT_EQ(last, GetParam().last);
}

// These carry the control characters 13 and 8. A handler that judged the character before the key
// would refuse them as neither digit nor dot.
const Key kEnter = key(SDLK_RETURN, '\r'), kBackspace = key(SDLK_BACKSPACE, '\b');

INSTANTIATE_TEST_SUITE_P(
    Keys, AddressField,
    ::testing::Values(
        FieldCase{"EnterKeepsThePreset", {kEnter}, "127.0.0.1", true, KeyResult::Start},
        FieldCase{"KeypadEnterStarts", {key(SDLK_KP_ENTER, '\r')}, "127.0.0.1", true, KeyResult::Start},
        FieldCase{"EscapeQuits", {key(SDLK_ESCAPE, 27)}, "127.0.0.1", true, KeyResult::Quit},
        FieldCase{"FirstCharacterReplacesThePreset", typing("1"), "1", false, KeyResult::Edited},
        FieldCase{"TypedAddress", typing("192.168.1.20"), "192.168.1.20", false, KeyResult::Edited},
        FieldCase{"BackspaceEditsThePreset", std::vector<Key>{kBackspace} + typing("5"), "127.0.0.5", false,
                  KeyResult::Edited},
        FieldCase{"RightKeepsThePresetAndAppends", std::vector<Key>{key(SDLK_RIGHT)} + typing("5"), "127.0.0.15", false,
                  KeyResult::Edited},
        FieldCase{"DeleteClearsTheSelection", {key(SDLK_DELETE, 127)}, "", false, KeyResult::Edited},
        FieldCase{"BackspaceOnAnEmptyFieldDoesNothing", std::vector<Key>(10, kBackspace), "", false,
                  KeyResult::Ignored},
        FieldCase{"SixteenthCharacterIsRefused", typing("1234567890123456"), "123456789012345", false,
                  KeyResult::RefusedFull},
        FieldCase{"FullPresetIsStillReplaced", typing("111.111.111.111") + std::vector<Key>{kEnter}, "111.111.111.111",
                  false, KeyResult::Start},
        FieldCase{"LetterIsRefusedAndKeepsTheSelection", typing("a"), "127.0.0.1", true, KeyResult::RefusedChar},
        FieldCase{"LettersBetweenDigitsAreDropped", typing("1a9B2.c3"), "192.3", false, KeyResult::Edited},
        FieldCase{"ShiftedDigitIsRefused", {key(SDLK_1, '!', KMOD_LSHIFT)}, "127.0.0.1", true, KeyResult::RefusedChar},
        FieldCase{"SpaceIsRefused", {key(SDLK_SPACE, ' ')}, "127.0.0.1", true, KeyResult::RefusedChar},
        FieldCase{"KeypadWithNumLockOff",
                  {key(SDLK_KP1), key(SDLK_KP0), key(SDLK_KP_PERIOD), key(SDLK_KP9)},
                  "10.9",
                  false,
                  KeyResult::Edited},
        FieldCase{"KeypadWithNumLockOn",
                  {key(SDLK_KP4, '4'), key(SDLK_KP_PERIOD, '.'), key(SDLK_KP2, '2')},
                  "4.2",
                  false,
                  KeyResult::Edited},
        FieldCase{"KeypadOperatorIsRefused", {key(SDLK_KP_PLUS, '+')}, "127.0.0.1", true, KeyResult::RefusedChar},
        FieldCase{
            "DigitsWithoutUnicode", {key(SDLK_3), key(SDLK_PERIOD), key(SDLK_4)}, "3.4", false, KeyResult::Edited},
        FieldCase{"LetterWithoutUnicodeIsRefused", {key(SDLK_q)}, "127.0.0.1", true, KeyResult::RefusedChar},
        FieldCase{"ModifiersAndArrowsAreIgnored",
                  {key(SDLK_LSHIFT), key(SDLK_LEFT), key(SDLK_UP), key(SDLK_F1)},
                  "127.0.0.1",
                  true,
                  KeyResult::Ignored}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressField, PresetIsCutToFifteenCharacters) {
    menu::AddressField longOne = menu::presetField("1234567890.1234567890");
    // Ten digits, the dot and four more digits make the fifteen that are kept. With the terminator
    // they fill the 16-byte buffer that callers such as the Menu test below pass.
    EXPECT_STREQ(longOne.text, "1234567890.1234");
    EXPECT_EQ(longOne.length, 15);
    menu::AddressField none = menu::presetField(nullptr);
    EXPECT_STREQ(none.text, "");
    EXPECT_FALSE(none.selected);
}

// ---- one menu frame on the dummy driver ------------------------------------------

std::vector<Uint32> picture() {
    // The result is a copy, since the next frame overwrites the surface. It takes in any padding
    // at the end of the rows, which is harmless because the frames compared come from the same
    // surface.
    SDL_Surface* s = SDL_GetVideoSurface();
    const Uint32* p = static_cast<const Uint32*>(s->pixels);
    return std::vector<Uint32>(p, p + s->pitch / 4 * s->h);
}

std::vector<Uint32> menuFrame(const char* text, bool selected, bool caretOn, menu::Notice notice) {
    menu::AddressField field = menu::presetField(text);
    // presetField selects any text that is not empty, so the flag has to be set afterwards to get
    // a frame without a selection.
    field.selected = selected;
    menu::drawFrame(SDL_GetVideoSurface(), menu::View{&field, caretOn, notice});
    return picture();
}

TEST(MenuFrame, ShowsTheAddressTheCaretTheSelectionAndWhyAKeyWasRefused) {
    const auto base = menuFrame("127.0.0.1", false, true, menu::Notice::None);
    // This comes first because the checks below rely on it: if equal states could give different
    // frames, a difference would prove nothing.
    EXPECT_EQ(menuFrame("127.0.0.1", false, true, menu::Notice::None), base) << "the same state, the same frame";
    EXPECT_NE(menuFrame("127.0.0.1", false, false, menu::Notice::None), base) << "caret";
    EXPECT_NE(menuFrame("127.0.0.1", true, true, menu::Notice::None), base) << "selection";
    EXPECT_NE(menuFrame("10.0.0.1", false, true, menu::Notice::None), base) << "address";
    const auto refusedChar = menuFrame("127.0.0.1", false, true, menu::Notice::RefusedChar);
    const auto refusedFull = menuFrame("127.0.0.1", false, true, menu::Notice::RefusedFull);
    EXPECT_NE(refusedChar, base);
    EXPECT_NE(refusedFull, base);
    // The two refusals may differ in their wording alone, which cannot be seen when no font could
    // be opened.
    if (canvas::openFonts()) {
        EXPECT_NE(refusedChar, refusedFull) << "each refusal says why";
    }
}

TEST(MenuFrame, DrawsWithoutFonts) {
    // With no fonts to load, the caret must still be drawn, so switching it off has to change the
    // frame.
    canvas::setFontDirectory("/nonexistent-font-folder");
    const auto caretOn = menuFrame("127.0.0.1", false, true, menu::Notice::None);
    EXPECT_NE(menuFrame("127.0.0.1", false, false, menu::Notice::None), caretOn);
    // The directory is shared by the whole process, so it is put back for the tests that follow.
    canvas::setFontDirectory(nullptr);
}

TEST(Menu, WithoutAWindowItKeepsTheAddressAndReturns) {
    // This takes down the window that the other tests in the process draw on, hence the
    // initGraphics call at the end.
    clean_up();
    ASSERT_EQ(SDL_GetVideoSurface(), nullptr);
    static world gameWorld{};
    char address[16] = "10.1.2.3";
    graphicsMenu(&gameWorld, address);
    EXPECT_STREQ(address, "10.1.2.3");
    // A null address has no result to compare; the test passes if the call returns.
    graphicsMenu(&gameWorld, nullptr);
    initGraphics();
    EXPECT_NE(SDL_GetVideoSurface(), nullptr);
}

// ---- the real menu under Xvfb ------------------------------------------------------

struct Step {
    // Selects which of the members below is read; Close uses neither.
    enum Kind { Type, Tap, Close } kind;
    std::string text;       // for Type
    unsigned long sym = 0;  // for Tap
};
Step type(const std::string& text) { return {Step::Type, text, 0}; }
Step tap(unsigned long sym) { return {Step::Tap, "", sym}; }
Step closeWindow() { return {Step::Close, "", 0}; }

struct MenuCase {
    const char* name;
    std::vector<Step> steps;
    const char* line;  // the probe's last line
};

// Closing the window and pressing Escape share this line, and both are expected to exit with code
// 0 and print no address.
constexpr const char* kClosed = "Start menu closed, exiting";

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuUnderX : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuUnderX, ReturnsWhatTheFieldHoldsOrEndsTheProgram) {
    // Each case has its own X server and probe, so keys, focus and windows cannot leak from one
    // case into the next.
    test_support::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    test_support::ChildProcess probe({test_support::binPath("menu_probe")}, ".",
                                     {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}});
    ASSERT_TRUE(probe.started());
    test_support::XClient client(x.display());
    ASSERT_TRUE(client.ok());
    const test_support::WindowId window = client.waitForWindow(GAME_TITLE, milliseconds(10000));
    ASSERT_NE(window, 0u) << "no window named " << GAME_TITLE << "; stdout: " << probe.stdoutText()
                          << " stderr: " << probe.stderrText();
    // Typed keys go to the window that has the focus, so this must come before the steps.
    client.focus(window);

    const test_support::Image shot = client.screenshot(window);
    EXPECT_EQ(shot.width, kScreenWidth);
    EXPECT_EQ(shot.height, kScreenHeight);

    for (const Step& step : GetParam().steps) {
        if (step.kind == Step::Type) client.type(step.text);
        if (step.kind == Step::Tap) {
            client.tap(step.sym);
            // SDL takes a release and a press of the same key in the same millisecond
            // for the keyboard's auto-repeat and drops both: leave a person's gap.
            std::this_thread::sleep_for(milliseconds(40));
        }
        if (step.kind == Step::Close) client.closeWindow(window);
    }
    EXPECT_GE(probe.waitForLine(GetParam().line, milliseconds(10000)), 0)
        << "stdout: " << probe.stdoutText() << " stderr: " << probe.stderrText();
    EXPECT_EQ(probe.waitExit(milliseconds(10000)), 0);
    // Counted after the exit, when no more output can come: the expected line must also be the
    // only one.
    EXPECT_EQ(probe.lineCount(), 1u) << probe.stdoutText();
}

// The number in brackets is the length of the text. Typing 1a9b2.c3 drops the three letters and
// leaves 192.3, hence 5. Ten Backspaces clear the nine characters of the preset and one more does
// no harm, so the line has nothing between its two spaces and ends in 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuUnderX,
    ::testing::Values(
        MenuCase{"EnterAloneKeepsThePreset", {tap(XK_Return)}, "address: 127.0.0.1 (9)"},
        MenuCase{"TypedAddressComesBack", {type("10.0.0.7"), tap(XK_Return)}, "address: 10.0.0.7 (8)"},
        MenuCase{"SixteenthCharacterIsRefused",
                 {type("1234567890123456"), tap(XK_Return)},
                 "address: 123456789012345 (15)"},
        MenuCase{"LettersAreRefused", {type("1a9b2.c3"), tap(XK_Return)}, "address: 192.3 (5)"},
        MenuCase{"BackspaceEditsThePreset", {tap(XK_BackSpace), type("5"), tap(XK_Return)}, "address: 127.0.0.5 (9)"},
        MenuCase{"BackspaceEmptiesTheField",
                 {tap(XK_BackSpace), tap(XK_BackSpace), tap(XK_BackSpace), tap(XK_BackSpace), tap(XK_BackSpace),
                  tap(XK_BackSpace), tap(XK_BackSpace), tap(XK_BackSpace), tap(XK_BackSpace), tap(XK_BackSpace),
                  tap(XK_Return)},
                 "address:  (0)"},
        MenuCase{"KeypadDigitsAndKeypadEnter",
                 {tap(XK_KP_1), tap(XK_KP_0), tap(XK_KP_Decimal), tap(XK_KP_5), tap(XK_KP_Enter)},
                 "address: 10.5 (4)"},
        MenuCase{"ClosingTheWindowEndsTheProgram", {closeWindow()}, kClosed},
        MenuCase{"EscapeEndsTheProgram", {type("10.0"), tap(XK_Escape)}, kClosed}),
    [](const auto& info) { return std::string(info.param.name); });

// CPU seconds that process pid has used so far, from /proc; -1 when unknown.
double cpuSeconds(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    // The buffer starts zeroed and the read leaves its last byte alone, so the text is always
    // terminated.
    char text[1024] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // The program name stands in parentheses and may itself hold spaces or a closing one, so
    // counting fields is reliable only after the last parenthesis.
    const char* end = std::strrchr(text, ')');
    if (n == 0 || !end) return -1;
    // Skipping two characters from the parenthesis lands on the state letter. Eleven values are
    // then read without being stored; sscanf does not count those, so success is exactly 2.
    unsigned long user = 0, system = 0;
    // After the name: state, then fields 4 to 13, then utime and stime.
    if (std::sscanf(end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return -1;
    // The kernel counts in clock ticks: at 100 ticks a second, 30 user and 20 system ticks give
    // 0.5 seconds.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(IdleMenuUnderX, SleepsBetweenPollsInsteadOfSpinning) {
    test_support::XServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    test_support::ChildProcess probe({test_support::binPath("menu_probe")}, ".",
                                     {{"DISPLAY", x.display()}, {"SDL_VIDEODRIVER", "x11"}});
    test_support::XClient client(x.display());
    ASSERT_TRUE(client.ok());
    const test_support::WindowId window = client.waitForWindow(GAME_TITLE, milliseconds(10000));
    ASSERT_NE(window, 0u);
    // Past start-up: the first menu frame (which paints the cached pictures) is on screen.
    bool drawn = false;
    // Up to 200 tries with 50 ms between them give the menu about ten seconds, plus the time the
    // screenshots take.
    for (int i = 0; i < 200 && !drawn; ++i) {
        const test_support::Image shot = client.screenshot(window);
        // The window counts as drawn once less than half of it is black: a shot of 100 by 100
        // needs fewer than 5000 black pixels. An empty shot is ruled out first and simply leads to
        // another try.
        drawn = !shot.pixels.empty() &&
                shot.count(0x000000, 0, 0, shot.width, shot.height) < shot.width * shot.height / 2;
        if (!drawn) std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(drawn) << "the menu never appeared";
    std::this_thread::sleep_for(milliseconds(200));
    // The counter runs from the start of the process, so the cost of start-up is removed by taking
    // the difference of two readings.
    const double before = cpuSeconds(probe.pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(milliseconds(2000));
    const double used = cpuSeconds(probe.pid()) - before;
    // A spinning loop would use the whole two seconds; polling every 15 ms and a caret
    // redrawn twice a second use a few per cent of one.
    EXPECT_LT(used, 0.6) << "CPU seconds used in two idle seconds";
    client.closeWindow(window);
    EXPECT_EQ(probe.waitExit(milliseconds(10000)), 0);
}

}  // namespace
