// The end-to-end harness: the game client as a player runs it, under a private
// Xvfb, from the source root (where levels/ is), with the dummy audio driver; its
// log read line by line with time stamps; keys, window closes and screenshots
// through XTest. Built on tests/support (ClientUnderX, ChildProcess, XClient,
// ScriptedServer, the fixed log texts of client_log.h); see README.md in this folder.
//
// Every wait here is bounded. A wait that runs out adds a GoogleTest failure that
// says what it waited for, with the log so far, and returns -1 (or false), so that
// a test can stop with ASSERT_GE / ASSERT_TRUE.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "client_log.h"
#include "client_under_x.h"
#include "graphics/structure.h"
#include "scripted_server.h"
#include "x_session.h"

namespace e2e {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::Image;
using test_support::LogLine;
using test_support::ScriptedServer;
using test_support::ServerEvent;

using test_support::contains;
using test_support::runProgram;
using test_support::startsWith;
namespace client_log = test_support::client_log;
using test_support::client_log::fromReceiveThread;
using test_support::client_log::kDumpEnd;
using test_support::client_log::kDumpStart;
using test_support::client_log::kExitLines;
using test_support::client_log::kLostLine;
using test_support::client_log::kWonLine;
constexpr uint32_t kPlayerColour = 0x00FFFF;
constexpr uint32_t kObjectColour = 0x0000FF;

long long msBetween(Clock::time_point from, Clock::time_point to);
// The median of the gaps between consecutive time points, in milliseconds (0 with fewer than two).
long long medianGapMs(const std::vector<Clock::time_point>& times);

using ::teamOf;  // the game's team rule, from graphics/structure.h

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

// A world dump as the client logs it: the main thread's lines from kDumpStart to kDumpEnd.
struct WorldDump {
    int start = -1;                  // log index of kDumpStart
    int end = -1;                    // log index of kDumpEnd
    std::vector<std::string> lines;  // the main thread's lines, both framing lines included
    std::vector<int> playerIds;
    std::vector<Box> players;
    std::vector<Box> objects;         // every object line, in order
    std::vector<std::string> errors;  // lines between the framing lines that fit neither format
};

// The messages that one client sent to a scripted server, oldest first, from event index from on.
std::vector<ServerEvent> messagesFrom(const ScriptedServer& server, uint32_t client, size_t from = 0);

// Pixels of rgb in box, and whether they cover more than half of it ("most of the box").
int pixelsIn(const Image& image, uint32_t rgb, const Box& box);
bool mostlyIn(const Image& image, uint32_t rgb, const Box& box);

class GameClient {
public:
    // Starts the X server and the client under it; check ready() before anything else.
    GameClient();
    ~GameClient();  // the client, if it still runs, is killed by its pid; then the X server stops
    GameClient(const GameClient&) = delete;
    GameClient& operator=(const GameClient&) = delete;

    ::testing::AssertionResult ready() const;

    ChildProcess& process() { return client_.process(); }
    test_support::XClient& x() { return client_.input(); }
    test_support::WindowId window() const { return client_.window(); }

    // Waits for "Render menu" and the game window, and gives the window the keyboard.
    // The index of the "Render menu" line, or -1 with a failure.
    int reachMenu();
    // Replaces the preset address with text (Delete clears the selected preset, then
    // each character is typed), presses Enter and waits for the "Client port: " line:
    // its index, or -1 with a failure. Without text the preset stays.
    int leaveMenu(const std::optional<std::string>& text = std::nullopt);

    // Index of the first log line at or after from that matches, or -1 with a failure
    // that names what: "<what> within <timeout>".
    int waitLine(const std::function<bool(const std::string&)>& match, milliseconds timeout, size_t from,
                 const std::string& what);
    int waitLine(const std::string& exact, milliseconds timeout, size_t from = 0);

    std::string line(int index) const;
    Clock::time_point at(int index) const;
    std::string log() const { return client_.process().stdoutText(); }
    // The main thread's lines from index first on, up to and including the first line equal to last:
    // what has arrived so far, for use once the lines asked for are known to be there.
    std::vector<std::string> mainLines(int first, const std::string& last = {}) const;
    // Waits until the main thread has logged at least count lines from index first on
    // and returns mainLines(first); on time-out, a failure naming what (and fewer lines).
    std::vector<std::string> waitMainLines(int first, size_t count, milliseconds timeout, const std::string& what);
    // Waits for the three lines of the connection attempt to address after the
    // "Client port: " line at index port, and checks them (the port in 1026..4999,
    // the connect banner, "Server_ip: <address> (<length>)"): the three lines, or
    // fewer with a failure.
    std::vector<std::string> connectionLines(int port, const std::string& address);
    // Reads the next world dump that starts at or after log index from.
    WorldDump waitForDump(size_t from, milliseconds timeout = 10s);

    // The exit code within timeout, or -1 with a failure.
    int waitExit(milliseconds timeout);

    Image screenshot();
    // Takes screenshots until one satisfies holds (true), or timeout passes (false,
    // with a failure naming what and the last screenshot saved under the test's name).
    bool waitForPicture(const std::function<bool(const Image&)>& holds, milliseconds timeout, const std::string& what,
                        Image* last = nullptr);

private:
    ::testing::AssertionResult failed(const std::string& what) const;

    test_support::ClientUnderX client_;
};

// The client in a running round against a scripted server: the menu left with the
// preset address, the join seen, "3,<players>,noplayers" sent and the world dump read.
// The texts of early are sent (unreliably, in order) before the noplayers, once the
// client has joined; the noplayers follows once the client has logged the last of them.
struct Round {
    uint32_t id = 0;  // the local player's id
    std::string me;   // the same as text, the first field of its messages
    WorldDump dump;
    Box spawn;  // where every player starts (object 0 of the level)
};
::testing::AssertionResult startRound(GameClient& client, ScriptedServer& server, int players, Round* round,
                                      const std::vector<std::string>& early = {});

// The box of a player at x, y (players are 40 x 40).
inline Box playerBox(int x, int y) { return {x, y, 40, 40}; }

}  // namespace e2e
