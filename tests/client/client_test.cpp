// The state machine one pass at a time, the frame pacing on the fake clock, and the
// paths that end the process (start-up with a failed connection, the exit path),
// as death tests whose transcript interleaves the client's log with the fakes' calls.

#include <unistd.h>

#include <regex>

#include "client_test_support.h"
#include "stdout_capture.h"

namespace {

using client_test::HeadlessSdlTest;
using Texts = std::vector<std::string>;

class StateMachineTest : public HeadlessSdlTest {
protected:
    void SetUp() override {
        HeadlessSdlTest::SetUp();
        for (int& key : keysHeld) {
            key = 0;
        }
    }

    std::vector<std::string> pass() {
        return capturedLines([this] { mainLoopPass(keysHeld, &fps); });
    }

    int keysHeld[SDLK_LAST]{};
    timer_t2 fps;
};

TEST_F(StateMachineTest, StartServesOnlyTheControlBufferWithoutPause) {
    state = gStart;
    client_test::fileEvent(0, "1,10,20");
    client_test::fileEvent(1, "0,10,20");
    keysHeld[SDLK_ESCAPE] = 1;  // no window event is read in gStart
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(state.load(), gStart);
    EXPECT_TRUE(fakes::calls().empty()) << "no timer, no drawing, no sleep";

    client_test::fileEvent(2, "3,noplayers");
    EXPECT_EQ(pass(), Texts{"Get data 3,noplayers from slot 3"});
    EXPECT_EQ(state.load(), gInit);
    EXPECT_EQ(no_players, 3);
    EXPECT_TRUE(fakes::calls().empty());
    EXPECT_EQ(slotsEmpty(cb[0]), 0) << "coordinates wait for the first running frame";
    EXPECT_EQ(slotsEmpty(cb[1]), 0);
}

// "win" in gStart ends a round that never began; gEnd empties the buffers in one
// pass and the next pass sets up a round with the player count that stands.
TEST_F(StateMachineTest, WinWhileWaitingLeadsThroughEndIntoARound) {
    state = gStart;
    no_players = 2;
    client_test::fileEvent(0, "1,10,20");
    client_test::fileEvent(1, "0,10,20");
    client_test::fileEvent(2, "1,win");
    client_test::fileEvent(2, "5,quit");
    pass();
    EXPECT_EQ(state.load(), gEnd);
    EXPECT_EQ(fakes::callTexts({"SDL_Delay"}), Texts{"SDL_Delay(10000)"});

    fakes::clearCalls();
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(state.load(), gInit);
    EXPECT_TRUE(fakes::calls().empty()) << "gEnd neither draws nor sleeps";
    for (cBuffer* buffer : cb) {
        EXPECT_NE(slotsEmpty(buffer), 0);
    }

    std::vector<std::string> lines = pass();
    EXPECT_EQ(fakes::callTexts(),
              (Texts{"timer_start", "startDraw", "drawLoadScr(800,600)", "endDraw", "mapLoad(levels/map1.dat)",
                     "startDraw", "drawBackground(800,600)", "drawObjects(100,0,0,255)", "drawPlayers(2,0,255,255)",
                     "endDraw", "timer_get_ticks", "SDL_Delay(16)"}));
    EXPECT_EQ(lines.size(), 2u + 2u + 100u);
    EXPECT_EQ(state.load(), gRunning);
}

TEST_F(StateMachineTest, RunningPassDrawsReadsInputAppliesOneEventPerBufferAndPaces) {
    client_test::fileEvent(0, "2,120,400");
    client_test::fileEvent(0, "2,130,400");
    client_test::fileEvent(1, "7,64,480");
    client_test::fileEvent(2, "5,quit");
    const int xBefore = gameWorld.players[1].box.x;
    std::vector<std::string> lines = pass();
    EXPECT_EQ(lines, (Texts{"Get data 2,120,400 from slot 1", "Change player coordinate to [120, 400]",
                            "Get data 7,64,480 from slot 2", "Change object coordinate to [64, 480]",
                            "Get data 5,quit from slot 3", "Player 5 has quit, what shall we do?"}));
    EXPECT_EQ(fakes::callTexts(),
              (Texts{"timer_start", "startDraw", "drawBackground(800,600)", "drawObjects(100,0,0,255)",
                     "drawPlayers(6,0,255,255)", "endDraw", "timer_get_ticks", "SDL_Delay(16)"}));
    std::vector<world> drawn = fakes::drawnWorlds();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].players[1].box.x, xBefore) << "an event shows in the next frame's picture";
    EXPECT_EQ(gameWorld.players[1].box.x, 120);

    pass();
    EXPECT_EQ(gameWorld.players[1].box.x, 130);
    EXPECT_EQ(fakes::drawnWorlds().back().players[1].box.x, 120);
}

TEST_F(StateMachineTest, EscapeThenNoPlayersInTheSamePassSetsUpARound) {
    SDL_Event escape{};
    escape.type = SDL_KEYDOWN;
    escape.key.type = SDL_KEYDOWN;
    escape.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&escape), 0);
    client_test::fileEvent(2, "4,noplayers");
    pass();
    EXPECT_EQ(state.load(), gInit) << "the last write of the pass wins";
    EXPECT_EQ(no_players, 4);
    pass();
    EXPECT_EQ(state.load(), gRunning);
    pass();
    EXPECT_EQ(state.load(), gExit) << "Escape still held in the next running frame";
    EXPECT_EQ(fakes::callTexts({"send_data"}), Texts{}) << "the quit message goes out in the gExit pass";
}

struct PacingCase {
    int elapsedMs;
    Texts delays;
};

class FramePacingTest : public StateMachineTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(FramePacingTest, SleepsTheRestOfSixteenMilliseconds) {
    fakes::setNow(5000);
    timer_start(&fps);
    fakes::setNow(5000 + GetParam().elapsedMs);
    paceFrame(&fps);
    EXPECT_EQ(fakes::callTexts({"SDL_Delay"}), GetParam().delays);
}

INSTANTIATE_TEST_SUITE_P(Elapsed, FramePacingTest,
                         ::testing::Values(PacingCase{0, {"SDL_Delay(16)"}}, PacingCase{1, {"SDL_Delay(15)"}},
                                           PacingCase{15, {"SDL_Delay(1)"}}, PacingCase{16, {}}, PacingCase{17, {}},
                                           PacingCase{1000, {}}));

TEST_F(StateMachineTest, FrameWithAMusicHoldOffIsNotPacedFurther) {
    keysHeld[SDLK_2] = 1;
    pass();
    EXPECT_EQ(fakes::callTexts({"SDL_Delay", "playMusic"}), (Texts{"playMusic(1)", "SDL_Delay(1000)"}));
}

// A POSIX extended regular expression that matches text literally.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// A transcript of whole lines, in order and back to back; "<port>" and "<address>"
// stand for a client port from 1026 to 4999 and a pointer.
std::string transcript(const Texts& lines) {
    const std::string port = "(10(2[6-9]|[3-9][0-9])|1[1-9][0-9][0-9]|[2-4][0-9][0-9][0-9])";
    std::string pattern = "(^|\n)";
    for (const std::string& line : lines) {
        std::string piece = literal(line);
        for (auto [name, regex] : {std::pair<std::string, std::string>{"<port>", port}, {"<address>", "0x[0-9a-f]+"}}) {
            std::string quoted = literal(name);
            for (size_t at; (at = piece.find(quoted)) != std::string::npos;) {
                piece.replace(at, quoted.size(), regex);
            }
        }
        pattern += piece + "\n";
    }
    return pattern;
}

// Death tests re-run the test binary for the one test, so that the child starts
// from a fresh process (its records created once) rather than a fork of this one.
void useFreshProcesses() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// In a death-test child: the client's standard output joins standard error, where
// the fakes echo their calls, so both show in one ordered transcript.
void joinOutputs() {
    std::fflush(stdout);
    dup2(2, 1);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    fakes::setEcho(true);
}

struct StartUpCase {
    const char* name;
    bool menuSetsAddress;
    const char* address;
};

void PrintTo(const StartUpCase& c, std::ostream* out) { *out << c.name; }

void runClientEntry() {
    char name[] = "client";
    char* argv[] = {name, nullptr};
    SDL_main(1, argv);
}

class StartUpDeathTest : public ::testing::TestWithParam<StartUpCase> {};

// With the session refused: start-up in its order, the three connection lines, the
// failure message, the music paused, no receive thread and no quit message, exit 0.
TEST_P(StartUpDeathTest, FailedConnectionEndsWithExitCodeZero) {
    useFreshProcesses();
    const StartUpCase& c = GetParam();
    const std::string address = c.menuSetsAddress ? c.address : "127.0.0.1";
    const std::string expected = transcript({
                                     "[fake] initGraphics",
                                     "[fake] initSound",
                                     "Render menu",
                                     "[fake] graphicsMenu(127.0.0.1)",
                                     "Client port: <port>",
                                     "--------- Start trying to connect client: <address> -----------",
                                     "Server_ip: " + address + " (" + std::to_string(address.size()) + ")",
                                     "[fake] connect_session(" + address + ",1025,<port>)",
                                     "Misslyckade med att kontakta servern p\xC3\xA5 ip-adress: '" + address + "'",
                                     "[fake] pauseMusic",
                                     "[fake] clean_up",
                                 }) +
                                 "$";
    EXPECT_EXIT(
        {
            fakes::reset();
            fakes::knobs().connectResult = -1;
            fakes::knobs().menuSetsAddress = c.menuSetsAddress;
            fakes::knobs().menuAddress = c.address;
            joinOutputs();
            runClientEntry();
        },
        ::testing::ExitedWithCode(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, StartUpDeathTest,
                         ::testing::Values(StartUpCase{"Preset", false, ""},
                                           StartUpCase{"FifteenCharacters", true, "192.168.100.200"},
                                           StartUpCase{"Empty", true, ""}),
                         [](const ::testing::TestParamInfo<StartUpCase>& info) { return info.param.name; });

using ExitPathDeathTest = StateMachineTest;

// Stands in for the receive thread: ends a little after it sees gExit.
int slowReceiveThread(void*) {
    while (state.load() != gExit) {
        SDL_Delay(1);
    }
    SDL_Delay(50);
    std::fputs("[thread] ended\n", stderr);
    return 0;
}

TEST_F(ExitPathDeathTest, QuitMessageThenShutDownInOrder) {
    useFreshProcesses();
    EXPECT_EXIT(
        {
            connection->client_id = 3;
            joinOutputs();
            eventBuffer = SDL_CreateThread(slowReceiveThread, nullptr);
            state = gExit;
            mainLoopPass(keysHeld, &fps);
        },
        ::testing::ExitedWithCode(0),
        transcript({"[fake] send_data(3,quit)", "Freeing music now", "[fake] pauseMusic", "[fake] freeMusic",
                    "[fake] end_session", "Player is exit game now", "[thread] ended", "[fake] clean_up"}) +
            "$");
}

TEST_F(ExitPathDeathTest, UnsentQuitMessageSkipsTheShutDownLines) {
    useFreshProcesses();
    EXPECT_EXIT(
        {
            connection->client_id = 3;
            fakes::knobs().sendResult = -1;
            joinOutputs();
            eventBuffer = SDL_CreateThread(slowReceiveThread, nullptr);
            state = gExit;
            mainLoopPass(keysHeld, &fps);
        },
        ::testing::ExitedWithCode(0),
        transcript({"[fake] send_data(3,quit)", "[thread] ended", "[fake] clean_up"}) + "$");
}

}  // namespace
