// Real keys in a running round, seen where they end up: the movement messages that
// reach the server, one per held arrow per frame, in the order left, right, up; and
// the music keys, whose one-second hold-off slows the frames.
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "game_client.h"

namespace e2e {
namespace {

// The letters of moves() cut into frames and runs of equal frames folded into one:
// within a frame the messages come in the order L, R, U, so a letter that does not
// come later in that order than the one before it starts a new frame.
// "LLLRLRU" is {"L", "LR", "LRU"}.
std::vector<std::string> foldedFrames(const std::string& letters) {
    const std::string order = "LRU";
    std::vector<std::string> frames;
    for (char c : letters) {
        if (frames.empty() || order.find(c) <= order.find(frames.back().back()))
            frames.push_back(std::string(1, c));
        else
            frames.back() += c;
    }
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(client.ready());
        ASSERT_TRUE(startRound(client, server, 2, &round));
        first = server.eventCount();
    }

    // The local player's messages since the round started, one letter each:
    // L, R, U for the movement words, ? for anything else.
    std::string moves() const {
        std::string letters;
        for (const ServerEvent& m : messagesFrom(server, round.id, first)) {
            const std::string word = m.text.substr(std::min(m.text.size(), round.me.size() + 1));
            const bool mine = startsWith(m.text, round.me + ",");
            letters += !mine ? '?' : word == "left" ? 'L' : word == "right" ? 'R' : word == "up" ? 'U' : '?';
        }
        return letters;
    }

    // When the server received the movement word, within (after, before).
    std::vector<Clock::time_point> times(const std::string& word, Clock::time_point after,
                                         Clock::time_point before) const {
        std::vector<Clock::time_point> out;
        for (const ServerEvent& m : messagesFrom(server, round.id, first))
            if (m.text == round.me + "," + word && m.at > after && m.at < before) out.push_back(m.at);
        return out;
    }

    // Waits until the client has sent at least n messages of letter (see moves()).
    bool waitForMoves(char letter, size_t n, milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            std::string all = moves();
            if (static_cast<size_t>(std::count(all.begin(), all.end(), letter)) >= n) return true;
            if (Clock::now() >= deadline) {
                ADD_FAILURE() << "waited in vain for " << n << " messages " << letter << " within " << timeout.count()
                              << " ms; sent: " << all;
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits until no message has come for quiet, within timeout; the letters sent by then.
    std::string settle(milliseconds quiet = 300ms, milliseconds timeout = 5s) {
        auto deadline = Clock::now() + timeout;
        std::string before = moves();
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(quiet);
            std::string now = moves();
            if (now == before) return now;
            before = now;
        }
        ADD_FAILURE() << "the client still sends after " << timeout.count() << " ms: " << before;
        return before;
    }

    ScriptedServer server;
    GameClient client;
    Round round;
    size_t first = 0;
};

TEST_F(Keys, AHeldLeftArrowSendsOneLeftPerFrameUntilItIsReleased) {
    const Clock::time_point down = Clock::now();
    client.x().keyDown(XK_Left);
    ASSERT_TRUE(waitForMoves('L', 30, 5s));
    client.x().keyUp(XK_Left);
    const Clock::time_point up = Clock::now();
    const std::string sent = settle();

    EXPECT_EQ(sent, std::string(sent.size(), 'L')) << "only left messages while Left is held";
    const long long gap = medianGapMs(times("left", down, up));
    EXPECT_GE(gap, 13) << "one message per frame of at least 16 ms";
    EXPECT_LE(gap, 60) << "one message per frame of about 16 ms";
    EXPECT_TRUE(times("left", up + 200ms, Clock::now()).empty()) << "lefts went on after the release";
}

TEST_F(Keys, ArrowsHeldTogetherSendLeftRightUpInThatOrderEveryFrame) {
    // The down arrow has no action.
    client.x().keyDown(XK_Down);
    std::this_thread::sleep_for(300ms);
    client.x().keyUp(XK_Down);
    EXPECT_EQ(settle(), "") << "a held down arrow sends nothing";

    // Pressed one after another, held together, released one after another: every
    // frame sends one message per held arrow, in the order left, right, up.
    client.x().keyDown(XK_Left);
    std::this_thread::sleep_for(40ms);
    client.x().keyDown(XK_Right);
    std::this_thread::sleep_for(40ms);
    client.x().keyDown(XK_Up);
    ASSERT_TRUE(waitForMoves('U', 10, 5s));
    client.x().keyUp(XK_Left);
    std::this_thread::sleep_for(40ms);
    client.x().keyUp(XK_Right);
    std::this_thread::sleep_for(40ms);
    client.x().keyUp(XK_Up);
    const std::string sent = settle();
    EXPECT_EQ(foldedFrames(sent), (std::vector<std::string>{"L", "LR", "LRU", "RU", "U"})) << sent;
}

TEST_F(Keys, AShortTapSendsExactlyOneMessage) {
    // Key-up right behind the key-down, in one request, so that both wait in the
    // window's queue: the frame that polls the press sends one message, the next
    // polls the release. 100 ms apart, so no tap looks like a repeat.
    for (unsigned long key : {XK_Left, XK_Left, XK_Left, XK_Right, XK_Right, XK_Up, XK_Up, XK_Up}) {
        client.x().pressAndRelease(key);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(settle(), "LLLRRUUU");
}

TEST_F(Keys, AHeldMusicKeySlowsTheFramesToAboutOneASecond) {
    client.x().keyDown(XK_Left);
    ASSERT_TRUE(waitForMoves('L', 5, 3s));
    // 1 plays a track, M pauses the music; either holds the frame for a second.
    for (unsigned long key : {XK_1, XK_m}) {
        SCOPED_TRACE(key == XK_1 ? "the 1 key" : "the M key");
        const Clock::time_point down = Clock::now();
        client.x().keyDown(key);
        std::this_thread::sleep_for(3500ms);
        client.x().keyUp(key);
        const Clock::time_point up = Clock::now();
        // The release is polled in the frame after the current hold-off.
        std::this_thread::sleep_for(2500ms);

        const std::vector<Clock::time_point> slow = times("left", down + 500ms, up);
        ASSERT_GE(slow.size(), 2u) << "a held Left sends in every frame, also in slow ones: " << moves();
        for (size_t i = 1; i < slow.size(); ++i) {
            const long long gap = msBetween(slow[i - 1], slow[i]);
            EXPECT_GE(gap, 800) << "a frame with a music key held lasts about a second";
            EXPECT_LE(gap, 2000) << "a frame with a music key held lasts about a second";
        }
        const long long fast = medianGapMs(times("left", up + 1500ms, Clock::now()));
        EXPECT_GE(fast, 13) << "frames of about 16 ms again once the music key is released";
        EXPECT_LE(fast, 60) << "frames of about 16 ms again once the music key is released";
    }
    client.x().keyUp(XK_Left);
    EXPECT_TRUE(client.process().running());
}

}  // namespace
}  // namespace e2e
