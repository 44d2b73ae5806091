// The keyboard: SDL events pushed into the queue of SDL's dummy video driver, one
// listenInput call per frame, movement messages on the fake transport, music calls
// on the fake jukebox and the hold-off on the fake clock.

#include "input/input.h"
#include "client_test_support.h"

namespace {

using client_test::HeadlessSdlTest;
using Texts = std::vector<std::string>;

// Leaves send_data out, so that the music tests compare only the timer, music and sleep calls, in
// their order.
const Texts MUSIC_PREFIXES = {"timer_", "playMusic", "pauseMusic", "SDL_Delay"};

// Gives each test its own key-held table, which listenInput updates from one event per call and
// then acts on. Keys stay held between calls, so a test can press them first and look at later
// frames with the queue empty.
class InputTest : public HeadlessSdlTest {
protected:
    void SetUp() override {
        HeadlessSdlTest::SetUp();
        connection->client_id = 2;
        // One entry for each symbol from 0 to SDLK_LAST - 1, plus one guard at each end. Symbol 0
        // is therefore table[1].
        table.assign(SDLK_LAST + 2, 0);
        table.front() = table.back() = -1;  // guards on either side of the key-held table
    }

    // Skips the front guard, so that key symbols index the result directly. The pointer stays
    // valid because the table isn't resized after SetUp.
    int* keysHeld() { return table.data() + 1; }
    int held(int sym) { return keysHeld()[sym]; }

    static void push(Uint8 type, int sym) {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = static_cast<SDLKey>(sym);
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    static void pushType(Uint8 type) {
        SDL_Event e{};
        e.type = type;
        ASSERT_EQ(SDL_PushEvent(&e), 0);
    }
    // Peeking copies events without removing them, so the count doesn't disturb the queue. It
    // can't report more than the 16 that fit the array.
    static int pending() {
        SDL_Event peeked[16];
        return SDL_PeepEvents(peeked, 16, SDL_PEEKEVENT, SDL_ALLEVENTS);
    }
    // Presses keys one frame each, then forgets the calls those frames made.
    void press(std::initializer_list<int> syms) {
        for (int sym : syms) {
            // Each press gets its own listenInput call, because a call takes only one event;
            // several presses pushed at once would need as many frames to reach the table.
            push(SDL_KEYDOWN, sym);
            listenInput(keysHeld());
        }
        fakes::clearCalls();
    }

    std::vector<int> table;
};

// The keys go down as up, right, left, yet the messages go out as left, right, up: the order is
// fixed and doesn't follow the presses. The later frames have no new events, so the messages come
// from the table alone.
TEST_F(InputTest, HeldArrowsSendLeftRightUpEveryFrame) {
    press({SDLK_UP, SDLK_RIGHT, SDLK_LEFT});
    for (int frame = 0; frame < 2; ++frame) {
        fakes::clearCalls();
        listenInput(keysHeld());
        EXPECT_EQ(fakes::callTexts(), (Texts{"send_data(2,left)", "send_data(2,right)", "send_data(2,up)"}));
    }
    push(SDL_KEYUP, SDLK_RIGHT);
    fakes::clearCalls();
    listenInput(keysHeld());
    EXPECT_EQ(fakes::callTexts(), (Texts{"send_data(2,left)", "send_data(2,up)"}));
    EXPECT_EQ(state.load(), gRunning);
}

TEST_F(InputTest, EachCallPollsExactlyOneEvent) {
    push(SDL_KEYDOWN, SDLK_LEFT);
    push(SDL_KEYDOWN, SDLK_RIGHT);
    pushType(SDL_MOUSEMOTION);
    listenInput(keysHeld());
    EXPECT_EQ(held(SDLK_LEFT), 1);
    // The right arrow's press is still queued, so this frame knows only the left one and sends a
    // single message.
    EXPECT_EQ(held(SDLK_RIGHT), 0);
    EXPECT_EQ(pending(), 2);
    EXPECT_EQ(fakes::callTexts(), Texts{"send_data(2,left)"});
    listenInput(keysHeld());
    EXPECT_EQ(held(SDLK_RIGHT), 1);
    EXPECT_EQ(pending(), 1);
    listenInput(keysHeld());  // the mouse motion is taken and dropped; the arrows act again
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(held(SDLK_LEFT) + held(SDLK_RIGHT), 2);
}

// The first call records the press and sends, the second records the release before looking at the
// arrows and so sends nothing, and the third finds both queue and table empty.
TEST_F(InputTest, TapSendsOneMessageWhenItsReleaseIsNext) {
    push(SDL_KEYDOWN, SDLK_LEFT);
    push(SDL_KEYUP, SDLK_LEFT);
    listenInput(keysHeld());
    listenInput(keysHeld());
    listenInput(keysHeld());
    EXPECT_EQ(fakes::callTexts(), Texts{"send_data(2,left)"});
}

TEST_F(InputTest, EscapeWithAnArrowHeldQuitsAndStillSends) {
    press({SDLK_LEFT});
    push(SDL_KEYDOWN, SDLK_ESCAPE);
    listenInput(keysHeld());
    EXPECT_EQ(state.load(), gExit);
    EXPECT_EQ(fakes::callTexts(), Texts{"send_data(2,left)"});
    state = gRunning;  // as a "noplayers" applied later in the frame would leave it
    listenInput(keysHeld());
    EXPECT_EQ(state.load(), gExit) << "a held Escape quits again in every frame";
}

// Unlike Escape, closing the window leaves no entry in the key table. The second call, with the
// queue empty, has nothing left to quit on and the state stays as it was set.
TEST_F(InputTest, WindowCloseWithAnArrowHeldQuitsOnceAndStillSends) {
    press({SDLK_RIGHT});
    pushType(SDL_QUIT);
    listenInput(keysHeld());
    EXPECT_EQ(state.load(), gExit);
    EXPECT_EQ(fakes::callTexts(), Texts{"send_data(2,right)"});
    state = gRunning;
    listenInput(keysHeld());
    EXPECT_EQ(state.load(), gRunning);
}

TEST_F(InputTest, KeysWithoutActionAreOnlyRecorded) {
    press({SDLK_DOWN, SDLK_KP1, SDLK_a});
    listenInput(keysHeld());
    EXPECT_EQ(held(SDLK_DOWN), 1);
    EXPECT_EQ(held(SDLK_KP1), 1);
    EXPECT_TRUE(fakes::calls().empty());
    EXPECT_EQ(state.load(), gRunning);
}

// Entries are flags and not counters: two presses in a row leave 1, and a single release brings
// that back to 0. A release without a press leaves 0.
TEST_F(InputTest, TableFollowsTheLastEventOfEachKey) {
    push(SDL_KEYUP, SDLK_RIGHT);  // released without a press
    push(SDL_KEYDOWN, SDLK_DOWN);
    push(SDL_KEYDOWN, SDLK_DOWN);  // pressed again while held
    for (int i = 0; i < 3; ++i) {
        listenInput(keysHeld());
    }
    EXPECT_EQ(held(SDLK_RIGHT), 0);
    EXPECT_EQ(held(SDLK_DOWN), 1);
    push(SDL_KEYUP, SDLK_DOWN);
    listenInput(keysHeld());
    EXPECT_EQ(held(SDLK_DOWN), 0);
}

// Symbols 0 and 322 are the first and last entries, directly beside the guards. A write that
// missed by one place outwards would overwrite a -1.
TEST_F(InputTest, FirstAndLastKeySymbolsAddressTheEndsOfTheTable) {
    push(SDL_KEYDOWN, SDLK_UNKNOWN);
    push(SDL_KEYDOWN, SDLK_UNDO);
    listenInput(keysHeld());
    listenInput(keysHeld());
    EXPECT_EQ(held(0), 1);
    EXPECT_EQ(held(322), 1);
    EXPECT_EQ(table.front(), -1);
    EXPECT_EQ(table.back(), -1);
    push(SDL_KEYUP, SDLK_UNKNOWN);
    push(SDL_KEYUP, SDLK_UNDO);
    listenInput(keysHeld());
    listenInput(keysHeld());
    EXPECT_EQ(held(0), 0);
    EXPECT_EQ(held(322), 0);
    EXPECT_EQ(table.front(), -1);
    EXPECT_EQ(table.back(), -1);
}

// The keys are pressed in the order listed; call is the one music call expected once all of them
// are held.
struct MusicCase {
    const char* name;
    std::vector<int> keys;
    std::string call;
};

void PrintTo(const MusicCase& c, std::ostream* out) { *out << c.name; }

class MusicKeyTest : public InputTest, public ::testing::WithParamInterface<MusicCase> {};

// The timer starts before the one music call, which the hold-off follows.
TEST_P(MusicKeyTest, OneMusicCallThenTheHoldOff) {
    for (int sym : GetParam().keys) {
        push(SDL_KEYDOWN, sym);
    }
    // As many frames as presses, since each takes one event. The frame checked below then runs
    // with all the keys held and the queue empty.
    for (size_t i = 0; i < GetParam().keys.size(); ++i) {
        listenInput(keysHeld());
    }
    fakes::clearCalls();
    listenInput(keysHeld());
    // The fake music call takes no time here, so the hold-off is the full 1000 ms.
    EXPECT_EQ(fakes::callTexts(MUSIC_PREFIXES),
              (Texts{"timer_start", GetParam().call, "timer_get_ticks", "SDL_Delay(1000)"}));
    std::vector<fakes::Call> calls = fakes::calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].object, calls[2].object) << "the hold-off reads the timer it started";
}

// Where two keys are held, only one acts: 1 goes before 3, 2 before 3, and M before 2.
INSTANTIATE_TEST_SUITE_P(Keys, MusicKeyTest,
                         ::testing::Values(MusicCase{"One", {SDLK_1}, "playMusic(0)"},
                                           MusicCase{"Two", {SDLK_2}, "playMusic(1)"},
                                           MusicCase{"Three", {SDLK_3}, "playMusic(2)"},
                                           MusicCase{"TwoAndThree", {SDLK_3, SDLK_2}, "playMusic(1)"},
                                           MusicCase{"OneAndThree", {SDLK_3, SDLK_1}, "playMusic(0)"},
                                           MusicCase{"M", {SDLK_m}, "pauseMusic"},
                                           MusicCase{"MAndTwo", {SDLK_2, SDLK_m}, "pauseMusic"}),
                         [](const ::testing::TestParamInfo<MusicCase>& info) { return info.param.name; });

// The sleeps expected when the music call itself takes musicCallMs on the fake clock; an empty
// list means no sleep call at all, not one of zero length.
struct HoldOffCase {
    int musicCallMs;
    Texts delays;
};

class HoldOffTest : public InputTest, public ::testing::WithParamInterface<HoldOffCase> {};

TEST_P(HoldOffTest, CountsTheMusicCallTowardsTheSecond) {
    // This press already runs one music frame, whose calls are forgotten. The duration is set
    // afterwards, so it applies to the frame being checked.
    press({SDLK_1});
    fakes::knobs().musicCallMs = GetParam().musicCallMs;
    listenInput(keysHeld());
    EXPECT_EQ(fakes::callTexts({"SDL_Delay"}), GetParam().delays);
}

// The sleep is what is left of 1000 ms: a call of 300 leaves 700, and 999 leaves 1. From 1000
// upwards nothing is left and the sleep must be skipped, since a negative remainder such as -1500
// would become a huge unsigned delay.
INSTANTIATE_TEST_SUITE_P(MusicCallDurations, HoldOffTest,
                         ::testing::Values(HoldOffCase{0, {"SDL_Delay(1000)"}}, HoldOffCase{300, {"SDL_Delay(700)"}},
                                           HoldOffCase{999, {"SDL_Delay(1)"}}, HoldOffCase{1000, {}},
                                           HoldOffCase{2500, {}}));

// No event arrives after the press, so the repeats come from the table: as long as the key is
// held, each frame starts the music again and sleeps for another second.
TEST_F(InputTest, HeldMusicKeyRepeatsEveryFrame) {
    press({SDLK_1});
    listenInput(keysHeld());
    listenInput(keysHeld());
    EXPECT_EQ(fakes::callTexts({"playMusic", "SDL_Delay"}),
              (Texts{"playMusic(0)", "SDL_Delay(1000)", "playMusic(0)", "SDL_Delay(1000)"}));
}

TEST_F(InputTest, NoMusicKeyNoTimerAndNoSleep) {
    // An arrow is held so that the frame has work to do, and still no timer is started.
    press({SDLK_LEFT});
    listenInput(keysHeld());
    EXPECT_EQ(fakes::callTexts(MUSIC_PREFIXES), Texts{});
}

}  // namespace
