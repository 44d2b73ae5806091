// scripts/play from the player's side: what it says when the game cannot
// connect (no server, a bad address, a full server), --join, and the logs it
// keeps. Each case moves into a network namespace of its own and runs its own
// Xvfb and the script there, with a configuration and a log directory of its own.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "netns.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::NetNamespace;
using test_support::XClient;
using test_support::XServer;
namespace fs = std::filesystem;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The pieces are built from the outside in: first the namespace, then the X server, which must
// start after the test has entered it, then the client, which needs the server's display. The
// three child processes stay null until a case starts them.
class Play : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed ASSERT leaves SetUp early, so TearDown can find null pointers and an
        // empty home and has to cope with both.
        if (std::string why = test_support::whyNoNamespaces(); !why.empty()) GTEST_SKIP() << why;
        net = std::make_unique<NetNamespace>("play");
        ASSERT_TRUE(net->ok()) << net->error();
        // The X server, the script and everything it starts live inside.
        ASSERT_EQ(net->enter(), "");
        x = std::make_unique<XServer>();
        ASSERT_TRUE(x->ok()) << x->error();
        input = std::make_unique<XClient>(x->display());
        ASSERT_TRUE(input->ok());
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/play_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        home = dir;
    }
    void TearDown() override {
        for (auto* p : {&script, &bots, &server})
            if (*p && (*p)->running()) {
                (*p)->sendSignal(SIGTERM);
                (*p)->waitExit(5s);
            }
        // The client goes before the X server it is connected to. The namespace goes last, because
        // leaving it kills whatever still runs inside.
        input.reset();
        x.reset();
        net.reset();  // leaves, and kills what is left inside
        if (!home.empty()) fs::remove_all(home);
    }
    // scripts/play with args, inside the namespace, on the test's display.
    void play(std::vector<std::string> args) {
        std::vector<std::string> argv{"/bin/bash", test_support::sourceRoot() + "/scripts/play"};
        argv.insert(argv.end(), args.begin(), args.end());
        // HOME, the configuration and the logs all point below the temporary directory, so the
        // cases can look for files there and TearDown removes them together. A second call
        // replaces the first script, so said() then shows the new run's output alone.
        script = std::make_unique<ChildProcess>(
            argv, test_support::sourceRoot(),
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", x->display()},
                                                             {"HOME", home},
                                                             {"XDG_CONFIG_HOME", home + "/config"},
                                                             {"PLAY_BUILD_DIR", GAME_BUILD_DIR},
                                                             {"PLAY_LOGS", home + "/logs"},
                                                             {"SDL_AUDIODRIVER", "dummy"}});
        ASSERT_TRUE(script->started());
    }
    // The game window, with the keyboard.
    test_support::WindowId window() {
        // The limit is long because the script checks packages and builds before it opens the
        // game. On a time-out this returns 0 and leaves the failure to the caller: ASSERT cannot
        // be used in a function that returns a value.
        const test_support::WindowId w = input->waitForWindow("Crate Scramble", 60s);
        if (w != 0) {
            input->focus(w);
            std::this_thread::sleep_for(300ms);  // the menu's first frame
        }
        return w;
    }
    void startServer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--name", "the test's"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = test_support::runProgram("server", args);
        // Waiting for this line keeps the script from looking for the server before its port is
        // open. A failed ASSERT here returns from startServer alone, not from the test that called
        // it.
        ASSERT_GE(server->waitForLine([](const std::string& l) { return contains(l, "listening on UDP port 1025"); },
                                      10s),
                  0)
            << server->stdoutText();
    }
    // Joins both streams, so a check need not know which one carries a message. play() must have
    // run first, since script is dereferenced.
    std::string said() const { return script->stdoutText() + "\n" + script->stderrText(); }

    std::unique_ptr<NetNamespace> net;
    std::unique_ptr<XServer> x;
    std::unique_ptr<XClient> input;
    std::string home;
    std::unique_ptr<ChildProcess> script, server, bots;
};

struct Failure {
    const char* name;
    // An empty string leaves the preset from --join in the field, and the expected message then
    // names 127.0.0.1.
    const char* typed;  // into the address field, replacing the preset
    bool fullServer;    // a server with six bots at 127.0.0.1
    std::vector<const char*> explanation;
};
// googletest finds this overload by the argument's type and prints the case's name instead of the
// struct's bytes.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class FailedConnection : public Play, public ::testing::WithParamInterface<Failure> {};

TEST_P(FailedConnection, IsExplainedInPlainWords) {
    const Failure& f = GetParam();
    if (f.fullServer) {
        startServer({"--max-per-address", "6"});  // the six bots share 127.0.0.1
        bots = test_support::runProgram("bot", {"--count", "6"});
        // Once the sixth bot is in, the server has no place left, and the script's game is the
        // seventh to ask.
        ASSERT_GE(bots->waitForLine([](const std::string& l) { return contains(l, "player 6: joined"); }, 10s), 0)
            << bots->stdoutText();
    }
    play({"--join", "127.0.0.1"});
    ASSERT_NE(window(), 0u) << said();
    if (*f.typed) input->type(f.typed);
    input->tap(XK_Return);
    // The exit status tells the endings apart: 1 for a failed connection here, 0 after the window
    // is closed and 2 for a bad --join address in the cases below.
    ASSERT_EQ(script->waitExit(30s), 1) << said();
    EXPECT_TRUE(
        contains(said(), std::string("the game could not connect to '") + (*f.typed ? f.typed : "127.0.0.1") + "'"))
        << said();
    // Each piece is looked for by itself, so a long explanation may be broken across lines between
    // the pieces.
    for (const char* words : f.explanation) EXPECT_TRUE(contains(said(), words)) << words << "\n" << said();
    EXPECT_TRUE(contains(said(), "Logs: " + home + "/logs/")) << said();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedConnection,
    ::testing::Values(Failure{"NoServer",
                              "127.0.0.9",
                              false,
                              {"Nothing answers there: no game server runs at 127.0.0.9, the address is wrong,",
                               "or a firewall blocks UDP port 1025"}},
                      Failure{"NotAnAddress", "192.168.777", false, {"'192.168.777' is not an IPv4 address"}},
                      Failure{"Full", "", true, {"The server there is full (6 of 6 players)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Play, JoinStartsNoServerListsTheAddressInTheMenuAndKeepsTheLogs) {
    startServer({"--bind", "127.0.0.5"});
    // Six older games' logs: the script keeps the newest five, its own among them.
    for (int i = 1; i <= 6; ++i) fs::create_directories(home + "/logs/2020010" + std::to_string(i) + "-120000");
    play({"--join", "127.0.0.5"});
    const test_support::WindowId w = window();
    ASSERT_NE(w, 0u) << said();
    EXPECT_TRUE(contains(said(), "joining the server at 127.0.0.5 (no local server)")) << said();
    EXPECT_TRUE(contains(said(), "it answers: \"the test's\" 0 of 6 players, waiting for players")) << said();
    // The menu lists the joined address first: Down picks it, Enter joins.
    input->tap(XK_Down);
    // Gives the menu time to move its selection before Enter acts on it.
    std::this_thread::sleep_for(100ms);
    input->tap(XK_Return);
    ASSERT_GE(server->waitForLine([](const std::string& l) { return contains(l, "player 1 joined"); }, 15s), 0)
        << server->stdoutText() << said();
    input->closeWindow(w);
    ASSERT_EQ(script->waitExit(30s), 0) << said();
    EXPECT_TRUE(contains(said(), "the game ended; its logs are in " + home + "/logs/")) << said();

    std::vector<std::string> kept;
    // is_directory() follows links, so without the second test a link to a log directory would be
    // counted as one more.
    for (const auto& e : fs::directory_iterator(home + "/logs"))
        if (e.is_directory() && !e.is_symlink()) kept.push_back(e.path().filename().string());
    // A directory is listed in no particular order. The names begin with the date, so sorting puts
    // the oldest first: of 20200101 to 20200106 and this run's own, the first two go and 20200103
    // leads.
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.front(), "20200103-120000") << "the two oldest are gone";
    const fs::path latest = fs::path(home) / "logs" / "latest";
    EXPECT_TRUE(fs::exists(latest / "client.log"));
    EXPECT_TRUE(fs::exists(latest / "build.log"));
    EXPECT_FALSE(fs::exists(latest / "server.log")) << "no local server with --join";
    std::ifstream recent(home + "/config/crate-scramble/recent");
    std::string first;
    std::getline(recent, first);
    EXPECT_EQ(first, "127.0.0.5") << "the joined address heads the menu's recent list";
}

TEST_F(Play, ShowsOneStatusLinePerStepAndRefusesABadJoinAddress) {
    // 300 does not fit in one part of an IPv4 address. The script has to end by itself, so the
    // case waits for no window.
    play({"--join", "10.0.0.300"});
    EXPECT_EQ(script->waitExit(10s), 2);
    EXPECT_TRUE(contains(said(), "--join takes an IPv4 address such as 192.168.1.20, not '10.0.0.300'")) << said();

    startServer();
    play({"--bots", "0", "--join", "127.0.0.1"});
    const test_support::WindowId w = window();
    ASSERT_NE(w, 0u) << said();
    for (const char* step :
         {"[1/4] checking the packages", "[2/4] building", "[3/4] joining", "[4/4] starting the game"})
        EXPECT_TRUE(contains(said(), step)) << step << "\n" << said();
    input->closeWindow(w);
    EXPECT_EQ(script->waitExit(30s), 0) << said();
}

}  // namespace
