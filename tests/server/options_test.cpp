// The server's command line and the log's rate limiter.
#include "options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "log.h"

namespace game_server {
namespace {

// Runs argument lists through the option parser and compares the resulting fields or the exact
// error text, then drives the rate limiter and the limited log. These two get their times as plain
// numbers, so no case waits on a clock. Both let a fixed burst through per window and count the
// rest; takeSuppressed hands out that count and flush writes it as a line.
TEST(ServerOptions, DefaultsAndBothFlagForms) {
    ServerOptions o;
    std::string error;
    ASSERT_TRUE(parseServerOptions({}, &o, &error));
    EXPECT_EQ(o.port, 1025);
    EXPECT_EQ(o.map, "levels/map1.dat");
    EXPECT_EQ(o.minPlayers, 1);
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.logPositions);

    // The same o goes through all the calls, but each check reads a flag its call has just given
    // or one not given so far, so nothing here depends on whether a call resets other fields.
    ASSERT_TRUE(parseServerOptions({"--port", "4000", "--map=other.dat", "--min-players", "3"}, &o, &error));
    EXPECT_EQ(o.port, 4000);
    EXPECT_EQ(o.map, "other.dat");
    EXPECT_EQ(o.minPlayers, 3);
    ASSERT_TRUE(parseServerOptions({"--log-positions"}, &o, &error));
    EXPECT_TRUE(o.logPositions);
    ASSERT_TRUE(parseServerOptions({"--name", "Attic LAN #2", "--bind=127.0.0.3"}, &o, &error));
    EXPECT_EQ(o.name, "Attic LAN #2");
    EXPECT_EQ(o.bind, "127.0.0.3");
    ASSERT_TRUE(parseServerOptions({"--port=0", "--help"}, &o, &error));
    EXPECT_EQ(o.port, 0);
    EXPECT_TRUE(o.help);
    EXPECT_EQ(o.idleKickSeconds, 120);
    EXPECT_EQ(o.maxPerAddress, 2);
    ASSERT_TRUE(parseServerOptions({"--idle-kick", "0", "--max-per-address=6"}, &o, &error));
    EXPECT_EQ(o.idleKickSeconds, 0);
    EXPECT_EQ(o.maxPerAddress, 6);
}

TEST(ServerOptions, LeadingZerosDoNotCountWhateverTheirNumber) {
    for (const char* port : {"1025", "01025", "000001025", "0000001025", "000000000000000000001025"}) {
        ServerOptions o;
        std::string error;
        ASSERT_TRUE(parseServerOptions({"--port", port}, &o, &error)) << port << ": " << error;
        EXPECT_EQ(o.port, 1025) << port;
    }
    long n = -1;
    EXPECT_TRUE(parseNumber("0000", 0, 5, &n));
    EXPECT_EQ(n, 0);
    // 1234567890 lies below the upper bound of 2000000000, so the refusal comes from the digit
    // count and not from the range.
    EXPECT_FALSE(parseNumber("0001234567890", 0, 2000000000, &n)) << "ten significant digits";
}

struct BadFlags {
    std::vector<std::string> args;
    const char* error;
};
void PrintTo(const BadFlags& b, std::ostream* os) {
    for (const auto& a : b.args) *os << (a.size() > 12 ? a.substr(0, 12) + "..." : a) << ' ';
}
class RefusedFlags : public ::testing::TestWithParam<BadFlags> {};

TEST_P(RefusedFlags, NameTheProblem) {
    ServerOptions o;
    // Differs from the default 1025 and from the ports in the table. In "--port 1 --port 2" the
    // first value is valid by itself, yet 77 must survive.
    o.port = 77;
    std::string error;
    EXPECT_FALSE(parseServerOptions(GetParam().args, &o, &error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(o.port, 77) << "nothing is written on failure";
}

// Several numbers sit just outside their range, such as 65536 and 86401. The "-1" after "--port"
// is taken as its value, not as another option, and -h counts as a second --help, reported under
// the long name. The accented letter is two bytes outside ASCII.
INSTANTIATE_TEST_SUITE_P(
    Flags, RefusedFlags,
    ::testing::Values(
        BadFlags{{"--prot", "1"}, "unknown option '--prot'"}, BadFlags{{"extra"}, "unknown option 'extra'"},
        BadFlags{{"--port"}, "--port needs a value"},
        BadFlags{{"--port", "65536"}, "--port: '65536' is not a port number (0..65535)"},
        BadFlags{{"--port", "-1"}, "--port: '-1' is not a port number (0..65535)"},
        BadFlags{{"--port", "12ab"}, "--port: '12ab' is not a port number (0..65535)"},
        BadFlags{{"--port="}, "--port: '' is not a port number (0..65535)"},
        BadFlags{{"--port", "99999999999999999999"}, "--port: '99999999999999999999' is not a port number (0..65535)"},
        BadFlags{{"--min-players", "0"}, "--min-players: '0' is not a number from 1 to 6"},
        BadFlags{{"--min-players", "7"}, "--min-players: '7' is not a number from 1 to 6"},
        BadFlags{{"--map", ""}, "--map needs a file name"}, BadFlags{{"--help=yes"}, "--help takes no value"},
        BadFlags{{"--port", "1", "--port", "2"}, "--port is given more than once"},
        BadFlags{{"--map=a", "--min-players", "2", "--map", "b"}, "--map is given more than once"},
        BadFlags{{"--help", "-h"}, "--help is given more than once"},
        BadFlags{{"--idle-kick", "-5"}, "--idle-kick: '-5' is not a number of seconds from 0 to 86400"},
        BadFlags{{"--idle-kick", "86401"}, "--idle-kick: '86401' is not a number of seconds from 0 to 86400"},
        BadFlags{{"--max-per-address", "0"}, "--max-per-address: '0' is not a number from 1 to 6"},
        BadFlags{{"--max-per-address", "7"}, "--max-per-address: '7' is not a number from 1 to 6"},
        BadFlags{{"--log-positions=1"}, "--log-positions takes no value"},
        BadFlags{{"--log-positions", "--log-positions"}, "--log-positions is given more than once"},
        BadFlags{{"--name", ""}, "--name: give 1 to 32 printable ASCII characters"},
        BadFlags{{"--name", std::string(33, 'x')}, "--name: give 1 to 32 printable ASCII characters"},
        BadFlags{{"--name", "tab\there"}, "--name: give 1 to 32 printable ASCII characters"},
        BadFlags{{"--name", "caf\xc3\xa9"}, "--name: give 1 to 32 printable ASCII characters"},
        BadFlags{{"--bind", "192.168.777"}, "--bind: '192.168.777' is not a dotted IPv4 address"},
        BadFlags{{"--bind", "localhost"}, "--bind: 'localhost' is not a dotted IPv4 address"}));

TEST(RateLimiter, LetsABurstThroughPerWindowAndCountsTheRest) {
    RateLimiter limiter(3, 100);
    int allowed = 0;
    for (int i = 0; i < 10; ++i) allowed += limiter.allow(5) ? 1 : 0;
    EXPECT_EQ(allowed, 3);
    EXPECT_EQ(limiter.takeSuppressed(50), 0) << "the window is still open";
    // Of the ten calls at time 5, three passed and seven were counted. At 105, 100 units later,
    // the seven come out; taking them resets the count, hence 0 at 300.
    EXPECT_EQ(limiter.takeSuppressed(105), 7);
    EXPECT_EQ(limiter.takeSuppressed(300), 0);
    EXPECT_TRUE(limiter.allow(105));
    EXPECT_TRUE(limiter.allow(106));
}

TEST(LimitedLog, WritesABurstPerWindowThenTheCountOfTheRest) {
    std::vector<std::string> lines;
    // The lambda holds lines by reference, so lines is declared first and outlives log. The label
    // is given in the singular; the summary says "joins" for 3 and "join" for 1.
    LimitedLog log([&](const std::string& l) { lines.push_back(l); }, "refused join", 2, 1000);
    for (int i = 0; i < 5; ++i) log.line(10 + i, "refused " + std::to_string(i));
    log.flush(500);
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "refused 1"})) << "the window is still open";
    // 1000 after the first line, the three held back become one summary line. Then a new burst
    // fits: 5 and 6 are written, 7 is counted and reported at 2100, leaving nothing for 3000.
    log.flush(1010);
    log.line(1020, "refused 5");
    log.line(1021, "refused 6");
    log.line(1022, "refused 7");
    log.flush(2100);
    log.flush(3000);
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 0", "refused 1", "3 more refused joins not logged", "refused 5",
                                               "refused 6", "1 more refused join not logged"}));
}

TEST(Timestamp, HasDateTimeAndMilliseconds) {
    std::string t = timestamp();
    // Ten characters of date, a space, eight of time, a dot and three digits make 23. ASSERT ends
    // the test before a shorter string could be indexed past its end.
    ASSERT_EQ(t.size(), 23u) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], ' ');
    EXPECT_EQ(t[19], '.');
}

}  // namespace
}  // namespace game_server
