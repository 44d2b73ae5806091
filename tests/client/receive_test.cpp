// The receive thread over real UDP on loopback: the transport's server side sends,
// listenEventBuffer files into the slot buffers of the real slot-buffer library.

#include <unistd.h>

#include <chrono>
#include <thread>

#include "client_test_support.h"
#include "scripted_server.h"
#include "stdout_capture.h"

namespace {

using namespace std::chrono_literals;
using client_test::ClientTest;
using Texts = std::vector<std::string>;

// Adapts listenEventBuffer to the signature SDL expects of a thread function. Its return value
// becomes the status that SDL_WaitThread hands back.
int receiveThread(void*) { return listenEventBuffer(); }

// Slots count from 0 here, while message types count from 1, so type 3 is found in slot 2. The
// lock is needed because the receive thread may be filing at the same moment.
int entries(int slot) {
    SDL_mutexP(b_lock[slot]);
    int count = cb[slot]->index;
    SDL_mutexV(b_lock[slot]);
    return count;
}

// Empties the buffer, oldest entry first. A stored null pointer is turned into "(null)", as
// building a std::string from null is undefined.
Texts takeAll(int slot) {
    Texts texts;
    SDL_mutexP(b_lock[slot]);
    while (slotsEmpty(cb[slot]) == 0) {
        char* text = readSlot(cb[slot]);
        texts.push_back(text != nullptr ? text : "(null)");
    }
    SDL_mutexV(b_lock[slot]);
    return texts;
}

// Waits for the receive thread to end; false when it still runs after timeout.
bool joinWithin(SDL_Thread* thread, std::chrono::milliseconds timeout, int* status) {
    // The flag and the result are shared and captured by value because a detached waiter can
    // outlive this call. References to locals would then dangle.
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<int>(-1);
    // SDL_WaitThread has no timeout, so it blocks in a helper thread while this one watches the
    // clock.
    std::thread waiter([=] {
        SDL_WaitThread(thread, result.get());
        *done = true;
    });
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!*done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    if (!*done) {
        // Destroying a std::thread that is still joinable terminates the process, so the waiter is
        // detached before giving up.
        waiter.detach();
        return false;
    }
    waiter.join();
    *status = *result;
    return true;
}

class ReceiveThreadTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        ASSERT_TRUE(server.ok()) << "the loopback server did not open";
        char address[] = "127.0.0.1";
        // Gives a port from 2000 to 3999 that depends on the process: pid 12345 gives 2345. Test
        // processes running side by side thus seldom ask for the same one.
        uint16_t clientPort = static_cast<uint16_t>(2000 + getpid() % 2000);
        ASSERT_EQ(connect_session(connection, address, server.port(), clientPort), 0)
            << "no session with the loopback server";
        client = server.waitForJoin(2s);
        ASSERT_NE(client, 0u);
        state = gStart;
    }

    test_support::ScriptedServer server{0};
    uint32_t client = 0;
};

TEST_F(ReceiveThreadTest, FilesEachTypeIntoItsSlotBufferAndDropsTheRest) {
    StdoutCapture capture;
    SDL_Thread* thread = SDL_CreateThread(receiveThread, nullptr);
    ASSERT_NE(thread, nullptr);
    SDL_Delay(150);  // long enough for a receive that brings nothing (waits of 60 ms)
    // Types 1 to 3 are filed and the others only logged. The bare "3" has nothing after its type
    // and is filed as a null entry.
    const Texts messages = {"1,3,120,400", "4,1,2,3", "x,1,2,3", "hello", "2,17,300,200", "3", "3,1,win", "3,99,end"};
    for (const std::string& message : messages) {
        ASSERT_EQ(server.send(client, message, true), 0) << message;
    }
    auto until = std::chrono::steady_clock::now() + 5s;
    // The last text sent is also the third control message, so once slot 2 holds three entries the
    // texts before it have been handled too.
    while (entries(2) < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    const int control = entries(2);

    // The state is set before the session ends, so the thread finds gExit when its pending receive
    // returns.
    state = gExit;
    end_session(connection);  // as the exit path does, with a receive pending
    int status = -1;
    const bool ended = joinWithin(thread, 3s, &status);
    // Ends the capture before the first ASSERT, so that failure messages go to the real standard
    // output.
    Texts lines = capture.lines();
    ASSERT_EQ(control, 3) << "the control messages did not all arrive within 5 s";
    ASSERT_TRUE(ended) << "the receive thread did not end within 3 s of gExit";
    EXPECT_EQ(status, 0);

    Texts filed;
    int nothing = 0;
    for (const std::string& line : lines) {
        // How many receives bring nothing depends on timing, so these lines are counted apart and
        // kept out of the exact comparison.
        if (line == "Data (null)") {
            ++nothing;
        } else {
            filed.push_back(line);
        }
    }
    EXPECT_GE(nothing, 1);
    EXPECT_EQ(filed,
              (Texts{"Data 1,3,120,400", "Write 3,120,400 to slot 1", "Data 4,1,2,3", "Data x,1,2,3", "Data hello",
                     "Data 2,17,300,200", "Write 17,300,200 to slot 2", "Data 3", "Write (null) to slot 3",
                     "Data 3,1,win", "Write 1,win to slot 3", "Data 3,99,end", "Write 99,end to slot 3"}));
    EXPECT_EQ(takeAll(0), Texts{"3,120,400"});
    EXPECT_EQ(takeAll(1), Texts{"17,300,200"});
    EXPECT_EQ(takeAll(2), (Texts{"(null)", "1,win", "99,end"}));
}

TEST_F(ReceiveThreadTest, EndsOnceTheStateIsExitWithoutTraffic) {
    StdoutCapture capture;
    SDL_Thread* thread = SDL_CreateThread(receiveThread, nullptr);
    ASSERT_NE(thread, nullptr);
    SDL_Delay(100);
    state = gExit;
    int status = -1;
    const bool ended = joinWithin(thread, 3s, &status);
    Texts lines = capture.lines();
    ASSERT_TRUE(ended) << "the receive thread did not end within 3 s of gExit";
    EXPECT_EQ(status, 0);
    for (const std::string& line : lines) {
        EXPECT_EQ(line, "Data (null)");
    }
    // The session is closed only after the thread has ended, so here the change of state alone
    // must have stopped it.
    end_session(connection);
}

}  // namespace
