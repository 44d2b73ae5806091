// build/bin/client as a player runs it: under a private Xvfb, from the source root
// (where levels/ is), with Enter pressed through XTest to leave the start menu.
// One run finds no server; one plays against a scripted server on 127.0.0.1:1025.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "child_process.h"
#include "graphics/graphics.h"
#include "loopback_server.h"
#include "start_menu.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::LogLine;
using test_support::XClient;
using test_support::XServer;

// The start marker gives a test the index where a dump begins and the end marker where to stop.
// Lines are matched whole, so both must equal the client's output character for character.
const std::string DUMP_START = "------------ Print world data ----------------";
const std::string DUMP_END = "----------------- End of world data ------------------------";

// rfind with position 0 can match only at the very start, so the rest of the line is not searched.
// An empty prefix matches any line.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The receive thread logs every receive; these lines interleave with the main thread's.
bool fromReceiveThread(const std::string& line) { return startsWith(line, "Data ") || startsWith(line, "Write "); }

class ClientProcessTest : public ::testing::Test {
protected:
    // The X server must be up before the client gets its display name, and the client must have
    // started before keys are sent to that display.
    void SetUp() override {
        ASSERT_TRUE(xserver.ok()) << xserver.error();
        // The x11 driver puts a real window on the private display, where XTest key presses can
        // reach it. The dummy audio driver removes the need for a sound device.
        client = std::make_unique<ChildProcess>(
            std::vector<std::string>{test_support::binPath("client")}, test_support::sourceRoot(),
            std::vector<std::pair<std::string, std::string>>{
                {"DISPLAY", xserver.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
        ASSERT_TRUE(client->started()) << "build/bin/client did not start";
        input = std::make_unique<XClient>(xserver.display());
        ASSERT_TRUE(input->ok()) << "no X connection to " << xserver.display();
    }

    // Waits for the start menu, then presses Enter until the client starts connecting.
    // Returns the index of the "Client port: " line.
    int leaveStartMenu() {
        // A failure is reported with EXPECT because ASSERT macros cannot be used in a function
        // that returns a value. The test goes on after it, so callers check for a negative index
        // themselves.
        test_support::StartMenuExit left = test_support::leaveStartMenu(*client, *input, GAME_TITLE);
        window = left.window;
        EXPECT_GE(left.portLine, 0) << left.failure << ":\n" << client->stdoutText();
        return left.portLine;
    }

    std::string line(int index) const { return client->lines().at(static_cast<size_t>(index)).text; }

    // The main thread's lines from index first up to and including the first line equal to last.
    std::vector<std::string> mainLines(int first, const std::string& last) const {
        std::vector<std::string> result;
        std::vector<LogLine> all = client->lines();
        for (size_t i = static_cast<size_t>(first); i < all.size(); ++i) {
            // Receive-thread lines can fall between any two lines of the main thread. Without this
            // filter the exact counts and positions checked by the tests would depend on timing.
            if (fromReceiveThread(all[i].text)) continue;
            result.push_back(all[i].text);
            // The break comes after the push, so the closing line is part of the result. If that
            // line never appeared, the result is everything logged so far.
            if (all[i].text == last) break;
        }
        return result;
    }

    // Checks a world dump that starts at index start: players lines, then 100 objects.
    void expectDump(int start, int players) {
        // Waiting for the end marker first makes sure the copy taken next holds the complete dump.
        // A failed ASSERT here leaves only this function, not the test that called it.
        ASSERT_GE(client->waitForLine(DUMP_END, 5s, static_cast<size_t>(start)), 0) << "the world dump did not end";
        std::vector<std::string> dump = mainLines(start, DUMP_END);
        // One hundred objects and the two marker lines make 102, so a dump with 2 players has 104
        // lines.
        ASSERT_EQ(dump.size(), static_cast<size_t>(players + 102)) << client->stdoutText();
        for (int i = 0; i < players; ++i) {
            EXPECT_TRUE(startsWith(dump[1 + i], "Player " + std::to_string(i + 1) + ", contains [")) << dump[1 + i];
        }
        for (int i = 0; i < 100; ++i) {
            // Index 0 is the start marker and the players follow it. With 2 players the objects
            // take indexes 3 to 102 and the end marker is at 103.
            EXPECT_TRUE(startsWith(dump[1 + players + i], "Object ")) << dump[1 + players + i];
        }
    }

    // Members are destroyed in reverse order: the input connection goes first, then the client,
    // and the X server they both use goes last.
    XServer xserver;
    std::unique_ptr<ChildProcess> client;
    std::unique_ptr<XClient> input;
    test_support::WindowId window = 0;
};

TEST_F(ClientProcessTest, WithoutAServerItReportsTheAddressAndExitsWithZero) {
    int port = leaveStartMenu();
    ASSERT_GE(port, 0);
    // The address must come at least two lines after the port line, since the port line and the
    // connecting line precede it.
    ASSERT_GE(client->waitForLine("Server_ip: 127.0.0.1 (9)", 5s, static_cast<size_t>(port)), port + 2);
    std::vector<std::string> lines = mainLines(port, "Server_ip: 127.0.0.1 (9)");
    ASSERT_EQ(lines.size(), 3u);
    int clientPort = std::stoi(lines[0].substr(std::string("Client port: ").size()));
    EXPECT_GE(clientPort, 1026);
    EXPECT_LE(clientPort, 4999);
    EXPECT_TRUE(startsWith(lines[1], "--------- Start trying to connect client: 0x")) << lines[1];
    // The text between prefix and suffix is an address that differs from run to run, so only the
    // two ends are compared. The suffix is 12 characters long, and the size check keeps size() -
    // 12 from wrapping around on a shorter line.
    EXPECT_TRUE(lines[1].size() > 12 && lines[1].substr(lines[1].size() - 12) == " -----------") << lines[1];

    const std::string failure = "Misslyckade med att kontakta servern p\xC3\xA5 ip-adress: '127.0.0.1'";
    int failed = client->waitForLine(failure, 10s, static_cast<size_t>(port));
    ASSERT_GE(failed, 0) << "no failure message within 10 s:\n" << client->stdoutText();
    EXPECT_EQ(mainLines(port, failure).size(), 4u) << "the failure message follows the three connection lines";
    // Waiting for the exit before the loop below means the loop looks at the output of a finished
    // client.
    EXPECT_EQ(client->waitExit(10s), 0) << client->stderrText();
    for (const LogLine& logged : client->lines()) {
        EXPECT_FALSE(startsWith(logged.text, "Data ")) << "no receive thread without a session";
        EXPECT_NE(logged.text, "Freeing music now");
    }
}

TEST_F(ClientProcessTest, PlaysARoundAgainstTheServerAndQuitsWithEscape) {
    // The server has to listen before the start menu is left, because the client begins connecting
    // right after that.
    LoopbackServer server(1025);
    ASSERT_TRUE(server.ok()) << "could not bind 127.0.0.1:1025";
    ASSERT_GE(leaveStartMenu(), 0);
    const uint32_t id = server.waitForJoin(5s);
    ASSERT_NE(id, 0u) << "the client did not join within 5 s:\n" << client->stdoutText();
    const std::string me = std::to_string(id);

    server.send("3,2,noplayers");
    int dump = client->waitForLine(DUMP_START, 5s);
    ASSERT_GE(dump, 0) << "no world dump after noplayers:\n" << client->stdoutText();
    expectDump(dump, 2);

    server.send("1," + me + ",120,400");
    server.send("2,5,300,200");
    EXPECT_GE(client->waitForLine("Change player coordinate to [120, 400]", 5s, static_cast<size_t>(dump)), 0);
    EXPECT_GE(client->waitForLine("Change object coordinate to [300, 200]", 5s, static_cast<size_t>(dump)), 0);

    input->keyDown(XK_Left);
    // Counts exact matches in a fresh copy of the received texts. For id 1 the text is "1,left",
    // so other messages do not add to the count.
    auto lefts = [&] {
        int n = 0;
        for (const std::string& text : server.received()) n += text == me + ",left";
        return n;
    };
    auto until = test_support::Clock::now() + 5s;
    while (lefts() < 3 && test_support::Clock::now() < until) std::this_thread::sleep_for(10ms);
    // The key is released whether the loop ended by count or by its 5 s limit, so it is not still
    // held when the win screen comes.
    input->keyUp(XK_Left);
    EXPECT_GE(lefts(), 3) << "a held Left arrow sends one message per frame";

    server.send("3,1,win");
    // The message names team 1 as the winner, and odd ids play for team 1: id 1 expects the
    // winning line, id 2 the losing one.
    const std::string result =
        id % 2 == 1 ? "My team won! We are the winners ..." : "I loose, to bad! (My team sucks ...)";
    int won = client->waitForLine(result, 5s, static_cast<size_t>(dump));
    ASSERT_GE(won, 0) << "no result line after win:\n" << client->stdoutText();
    // The search starts at the result line, otherwise the first round's dump would match at once.
    int next = client->waitForLine(DUMP_START, 20s, static_cast<size_t>(won));
    ASSERT_GE(next, 0) << "no next round after the win screen:\n" << client->stdoutText();
    auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(client->lines()[next].at -
                                                                       client->lines()[won].at);
    EXPECT_GE(pause.count(), 9500) << "the win screen stays up ten seconds";
    EXPECT_LE(pause.count(), 15000);
    expectDump(next, 2);  // the same player count, without a new noplayers

    input->tap(XK_Escape);
    EXPECT_TRUE(server.waitForMessage(me + ",quit", 5s)) << "the quit message did not reach the server";
    EXPECT_EQ(client->waitExit(10s), 0) << client->stderrText();
    // Since the copy is taken after the client exited, the last two main-thread lines show the
    // order of the shutdown: music freed first, then the exit message.
    std::vector<std::string> tail = mainLines(next, "Player is exit game now");
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], "Freeing music now");
    EXPECT_EQ(tail.back(), "Player is exit game now");
}

}  // namespace
