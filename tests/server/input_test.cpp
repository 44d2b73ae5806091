// Client messages: what parses, what is refused and why, and how long a
// movement message counts as held.
#include "input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace game_server {
namespace {

// Runs message texts through the parser and key presses through the latch. Two tables drive the
// parser: texts that must yield an id and a command, and texts that must fail with an exact
// reason. For the latch, press records a key for a player and take returns one tick's input while
// bringing held keys closer to release, so the order of calls matters.
struct Good {
    const char* text;
    int id;
    Command command;
};
void PrintTo(const Good& g, std::ostream* os) { *os << '"' << g.text << '"'; }
class ParsesGood : public ::testing::TestWithParam<Good> {};

TEST_P(ParsesGood, ReadsIdAndCommand) {
    ClientMessage m;
    std::string reason;
    const Good& g = GetParam();
    ASSERT_TRUE(parseClientMessage(g.text, static_cast<int>(std::strlen(g.text)), &m, &reason)) << reason;
    EXPECT_EQ(m.id, g.id);
    EXPECT_EQ(m.command, g.command);
}

INSTANTIATE_TEST_SUITE_P(Messages, ParsesGood,
                         ::testing::Values(Good{"1,left", 1, Command::left}, Good{"2,right", 2, Command::right},
                                           Good{"3,up", 3, Command::up}, Good{"6,quit", 6, Command::quit}));

struct Bad {
    // A std::string, not a C string, so that a case can hold a NUL byte: "1,up\0" goes in as five
    // bytes, and the trailing NUL makes the command unknown.
    std::string text;
    const char* reason;
};
void PrintTo(const Bad& b, std::ostream* os) {
    *os << '"' << (b.text.size() > 12 ? b.text.substr(0, 12) + "..." : b.text) << '"';
}
class RefusesBad : public ::testing::TestWithParam<Bad> {};

TEST_P(RefusesBad, WithAReason) {
    // Preset with an id that no refused text contains, so an output written before the refusal
    // shows up as a changed id.
    ClientMessage m{4, Command::up};
    std::string reason;
    const Bad& b = GetParam();
    EXPECT_FALSE(parseClientMessage(b.text.data(), static_cast<int>(b.text.size()), &m, &reason));
    EXPECT_EQ(reason, b.reason);
    EXPECT_EQ(m.id, 4) << "the output is left alone";
}

// The reasons also pin the order of the checks: 1200 digits contain no comma, yet the length is
// reported, and an empty text is called empty.
INSTANTIATE_TEST_SUITE_P(Messages, RefusesBad,
                         ::testing::Values(Bad{"", "empty message"}, Bad{"left", "no comma"},
                                           Bad{"0,left", "bad player id"}, Bad{"7,left", "bad player id"},
                                           Bad{",left", "bad player id"}, Bad{"12,left", "bad player id"},
                                           Bad{"-1,left", "bad player id"}, Bad{" 1,left", "bad player id"},
                                           Bad{"x,left", "bad player id"}, Bad{"1,LEFT", "unknown command"},
                                           Bad{"1,left ", "unknown command"}, Bad{"1,left,9", "unknown command"},
                                           Bad{"1,", "unknown command"}, Bad{"1,jump", "unknown command"},
                                           Bad{std::string("1,up\0", 5), "unknown command"},
                                           Bad{std::string(1200, '1'), "message too long"}));

TEST(ParseClientMessage, ReadsOnlyTheGivenLength) {
    const char text[] = "2,rightXYZ";  // not NUL-terminated at the length given
    ClientMessage m;
    ASSERT_TRUE(parseClientMessage(text, 7, &m, nullptr));
    EXPECT_EQ(m.command, Command::right);
    EXPECT_FALSE(parseClientMessage(nullptr, 5, &m, nullptr));
}

TEST(InputLatch, AMessageHoldsForThisTickAndTheNext) {
    InputLatch latch;
    latch.press(3, Command::right);
    EXPECT_TRUE(latch.take()[3].right);
    EXPECT_TRUE(latch.take()[3].right);
    EXPECT_FALSE(latch.take()[3].right) << "released: stops within two ticks";
}

TEST(InputLatch, OneMessageAFrameKeepsTheKeyHeldWithoutAGap) {
    // The client sends every 16 ms, the ticks come every 16.7 ms: some tick
    // intervals see two messages, and the key never reads as released.
    InputLatch latch;
    // Messages fall at 0, 16, 32 ms and so on: tick 1 at about 16.67 ms finds two, tick 2 at about
    // 33.33 ms one.
    double nextMessage = 0.0;
    for (int tick = 1; tick <= 300; ++tick) {
        double tickAt = tick * (1000.0 / 60.0);
        while (nextMessage < tickAt) {
            latch.press(1, Command::left);
            nextMessage += 16.0;
        }
        ASSERT_TRUE(latch.take()[1].left) << "tick " << tick;
    }
}

TEST(InputLatch, KeysAndPlayersAreIndependent) {
    InputLatch latch;
    latch.press(1, Command::up);
    // Uses up the first of up's two ticks, so the next take is the last for up but the first for
    // left.
    latch.take();
    latch.press(1, Command::left);
    latch.press(2, Command::right);
    latch.press(2, Command::quit);  // not a key
    latch.press(7, Command::left);  // not a player: ignored
    TickInput in = latch.take();
    EXPECT_TRUE(in[1].up);
    EXPECT_TRUE(in[1].left);
    EXPECT_FALSE(in[1].right);
    EXPECT_TRUE(in[2].right);
    in = latch.take();
    EXPECT_FALSE(in[1].up);
    EXPECT_TRUE(in[1].left);

    // Player 2's earlier right has run out after two takes; without a new press the check would
    // pass even if clear did nothing.
    latch.press(2, Command::right);
    latch.clear(2);
    EXPECT_FALSE(latch.take()[2].right);
    latch.press(1, Command::right);
    latch.clearAll();
    EXPECT_FALSE(latch.take()[1].right);
}

}  // namespace
}  // namespace game_server
