// The server program over loopback: its flags and exit codes, joins and the
// announced count, dropped messages, the pacing seen by a client, leaves, the
// summary it logs when it stops, and a whole round between two bots. Each server listens on a port the system picks
// (--port 0) and logs it, so these tests never need the game's port 1025.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "session.h"

namespace {

using test_support::ChildProcess;
using test_support::runProgram;
using namespace std::chrono_literals;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// A program's log lines after the first that holds `marker`, each without its time
// stamp and program name ("<time> server: <text>" gives "<text>").
std::vector<std::string> linesAfter(const ChildProcess& p, const std::string& marker) {
    std::vector<std::string> out;
    bool seen = false;
    // `seen` is updated after the push, so the marker's own line is left out. The cut is at the
    // first colon followed by a space; the colons within the time of day have digits after them
    // and do not match.
    for (const auto& line : p.lines()) {
        if (seen) {
            const size_t colon = line.text.find(": ");
            out.push_back(colon == std::string::npos ? line.text : line.text.substr(colon + 2));
        }
        seen = seen || contains(line.text, marker);
    }
    return out;
}

// The seconds of a "summary: up ..." line ("up 42 s", "up 3 min 05 s",
// "up 1 h 02 min 03 s"), or -1 for any other text.
long uptimeSeconds(const std::string& line) {
    const std::string prefix = "summary: up ";
    if (line.compare(0, prefix.size(), prefix) != 0) return -1;
    std::istringstream in(line.substr(prefix.size()));
    long total = 0, number = 0;
    std::string unit;
    bool seconds = false;
    // Reads pairs of a number and a unit until the seconds, which close the text: "1 h 02 min 03
    // s" gives 3600 + 120 + 3 = 3723. Numbers are read as decimal, so "05" is 5.
    while (!seconds && in >> number >> unit) {
        if (unit == "h")
            total += number * 3600;
        else if (unit == "min")
            total += number * 60;
        else if (unit == "s")
            total += number, seconds = true;
        else
            return -1;
    }
    std::string rest;
    // Text that goes on after the seconds, or stops before them, gives -1, so a caller can check
    // the whole format by comparing the result with 0.
    return seconds && !(in >> rest) ? total : -1;
}

// Runs the server program for one test. The constructor returns once the server has logged its
// port or 10 s have passed, and the destructor stops it. `port` stays 0 when that line does not
// come, so tests check it before they connect.
struct Server {
    explicit Server(std::vector<std::string> extra = {}) {
        // Every client of these tests comes from 127.0.0.1: all six slots from one
        // address, unless the test sets the limit itself.
        std::vector<std::string> args{"--port", "0"};
        if (std::find(extra.begin(), extra.end(), "--max-per-address") == extra.end())
            args.insert(args.end(), {"--max-per-address", "6"});
        args.insert(args.end(), extra.begin(), extra.end());
        process = runProgram("server", args);
        int line = process->waitForLine([](const std::string& l) { return contains(l, "listening on UDP port "); },
                                        10s);
        if (line >= 0) {
            std::string text = process->lines()[static_cast<size_t>(line)].text;
            port = static_cast<uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
        }
    }
    ~Server() {
        // A test that has already stopped the server leaves nothing to do here. Waiting for the
        // exit, up to 5 s, matters to a test that needs the port to be unused once this object is
        // gone.
        if (process && process->running()) {
            process->sendSignal(SIGTERM);
            process->waitExit(5s);
        }
    }
    // Waits because the server logs on its own schedule. Tests also ask for lines that are already
    // there, such as player 1's join after round 2 has started, so the search has to cover the
    // earlier lines too.
    bool logged(const std::string& part, std::chrono::milliseconds within = 3s) {
        return process->waitForLine([&](const std::string& l) { return contains(l, part); }, within) >= 0;
    }
    std::unique_ptr<ChildProcess> process;
    uint16_t port = 0;
};

// A client session that keeps every message it receives, with the time; its
// waits say only whether the text came, within 3 s unless told otherwise.
class Client : public test_support::Session {
public:
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 3s) const {
        // The qualified name is needed: this method hides the base class's one, and a plain
        // waitFor() would call itself without end. The base method's result is negative when the
        // text did not come.
        return Session::waitFor(text, timeout) >= 0;
    }
};

// A FIFO in a private folder of its own, removed with the object.
struct Fifo {
    Fifo() {
        // mkdtemp() writes the final name over the X's, so the pattern must be a writable array.
        // An empty `path` afterwards tells the test that the folder or the FIFO could not be made.
        char pattern[] = "/tmp/server-fifo-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            folder = pattern;
            path = folder + "/map.dat";
            if (mkfifo(path.c_str(), 0600) != 0) path.clear();
        }
    }
    ~Fifo() {
        // The FIFO goes first, since rmdir() removes only an empty folder.
        if (!path.empty()) unlink(path.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
    std::string folder;
    std::string path;
};

TEST(ServerProgram, HelpAndBadCommandLinesAndMaps) {
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
    // does here. A server that tried to read it as a map would hang and miss the exit check below.
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    auto help = runProgram("server", {"--help"});
    EXPECT_EQ(help->waitExit(10s), 0);
    EXPECT_TRUE(contains(help->stdoutText(), "--min-players N")) << help->stdoutText();
    EXPECT_TRUE(contains(help->stdoutText(), "The game's clients always connect to port 1025")) << help->stdoutText();
    EXPECT_TRUE(contains(help->stdoutText(), "relative to the working")) << help->stdoutText();

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Case& c :
         {Case{{"--bogus"}, "server: unknown option '--bogus'"},
          Case{{"--port", "70000"}, "server: --port: '70000' is not a port number"},
          Case{{"--min-players"}, "server: --min-players needs a value"},
          Case{{"--map", "levels/no-such-map.dat"},
               "server: cannot use the map 'levels/no-such-map.dat' (looked for " + test_support::sourceRoot() +
                   "/levels/no-such-map.dat; see the line above): run the server from the repository "
                   "root or pass --map FILE"},
          Case{{"--bind", "192.168.777"}, "server: --bind: '192.168.777' is not a dotted IPv4 address"},
          Case{{"--map", "server"}, "server: cannot use the map 'server'"},
          Case{{"--map", fifo.path}, fifo.path + ": not a regular file (a FIFO)"},
          Case{{"--map", "/dev/zero"}, "/dev/zero: not a regular file (a device)"},
          Case{{"--help=1"}, "server: --help takes no value"},
          Case{{"--port", "0", "--port", "0"}, "server: --port is given more than once"}}) {
        auto p = runProgram("server", c.args);
        // Exit code 2 covers both a bad command line and a map that cannot be used, while --help
        // ends with 0.
        EXPECT_EQ(p->waitExit(10s), 2) << c.args[0];
        EXPECT_TRUE(contains(p->stdoutText(), c.says)) << p->stdoutText();
    }
}

TEST(ServerProgram, EndsCleanlyOnSigintAndSigterm) {
    for (int sig : {SIGINT, SIGTERM}) {
        Server server;
        ASSERT_NE(server.port, 0) << server.process->stdoutText();
        server.process->sendSignal(sig);
        EXPECT_EQ(server.process->waitExit(5s), 0);
        const std::string stopping = sig == SIGINT ? "stopping on SIGINT" : "stopping on SIGTERM";
        EXPECT_TRUE(contains(server.process->stdoutText(), stopping));
        // Its last lines: the summary of a run nobody joined.
        const std::vector<std::string> summary = linesAfter(*server.process, stopping);
        // Exactly three lines may follow the stopping line: uptime, rounds and players.
        // uptimeSeconds() gives -1 for text it cannot read, so the check for at least 0 tests the
        // format and still accepts a run shorter than a second.
        ASSERT_EQ(summary.size(), 3u) << server.process->stdoutText();
        EXPECT_GE(uptimeSeconds(summary[0]), 0) << summary[0];
        EXPECT_EQ(summary[1], "summary: 0 rounds played; won by team 0: 0, by team 1: 0");
        EXPECT_EQ(summary[2], "summary: 0 players seen; 0 joins refused");
    }
}

TEST(ServerProgram, TheStopSummaryTalliesRoundsPlayersAndUptime) {
    // Taken before the server starts and compared with the clock after it has exited, so `ranFor`
    // spans the server's whole life and bounds the uptime it reports from above.
    const auto started = std::chrono::steady_clock::now();
    Server server;
    ASSERT_NE(server.port, 0);
    Client a, b;
    ASSERT_TRUE(a.open(server.port));
    ASSERT_TRUE(b.open(server.port));
    ASSERT_TRUE(server.logged("round 2 starts (player 2 joined)")) << "the young round started again for player 2";
    server.process->sendSignal(SIGTERM);
    ASSERT_EQ(server.process->waitExit(5s), 0);
    const long ranFor =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

    const std::vector<std::string> summary = linesAfter(*server.process, "stopping on SIGTERM");
    ASSERT_EQ(summary.size(), 3u) << server.process->stdoutText();
    const long up = uptimeSeconds(summary[0]);
    EXPECT_GE(up, 1) << summary[0] << ": a second of ticks went by before the restart";
    EXPECT_LE(up, ranFor) << summary[0];
    // The first round counts as played although player 2's join cut it short. It has no winner, so
    // both tallies stay 0.
    EXPECT_EQ(summary[1], "summary: 2 rounds played; won by team 0: 0, by team 1: 0");
    EXPECT_EQ(summary[2], "summary: 2 players seen; 0 joins refused");
}

TEST(ServerProgram, JoinsGetIdsAndEveryoneHearsTheCount) {
    Server server;
    ASSERT_NE(server.port, 0);
    Client a, b;
    ASSERT_TRUE(a.open(server.port));
    EXPECT_EQ(a.id(), 1);
    // The first field is the kind of message. Kind 3 carries the number of players
    // ("3,2,noplayers") or the id of one who left ("3,2,quit"); kind 1 carries a player's id, x
    // and y.
    EXPECT_TRUE(a.waitFor("3,1,noplayers"));
    EXPECT_TRUE(a.waitFor("1,1,40,520")) << "the spawn point of the level, sent once after the round starts";
    ASSERT_TRUE(b.open(server.port));
    EXPECT_EQ(b.id(), 2);
    EXPECT_TRUE(a.waitFor("3,2,noplayers"));
    EXPECT_TRUE(b.waitFor("3,2,noplayers"));
    EXPECT_TRUE(b.waitFor("1,1,40,520"));
    EXPECT_TRUE(b.waitFor("1,2,40,520"));
    EXPECT_TRUE(server.logged("player 2 joined (team 0)"));
    EXPECT_TRUE(server.logged("round 2 starts (player 2 joined): 2 players, announced 3,2,noplayers"));
    for (const std::string& line : {std::string("player 1 joined"), std::string("round 1 starts")}) {
        EXPECT_TRUE(server.logged(line));
    }
    // Every log line starts with a time stamp.
    std::string first = server.process->lines().at(0).text;
    // Joins the characters at 4, 10 and 19, which are a dash, a space and a point in a stamp of
    // the form YYYY-MM-DD HH:MM:SS.fraction.
    EXPECT_EQ(first.substr(4, 1) + first.substr(10, 1) + first.substr(19, 1), "- .") << first;
}

TEST(ServerProgram, TheOperatorSeesWhoJoinedLeftAndWasRefused) {
    Server server({"--max-per-address", "1"});
    ASSERT_NE(server.port, 0);
    Client a, b;
    ASSERT_TRUE(a.open(server.port));
    const std::string peer = "127.0.0.1:" + std::to_string(a.connection()->client_port);
    EXPECT_TRUE(server.logged("player 1 joined (team 1) from " + peer + ": 1 player in session"));
    EXPECT_FALSE(b.open(server.port)) << "one session per address";
    // The test does not know the refused client's port, so it cannot wait for a fixed text. The
    // line must have a number above 0 after the address and end with the reason. The size check
    // comes first because l.size() - reason.size() would wrap around for a shorter line.
    EXPECT_GE(server.process->waitForLine(
                  [](const std::string& l) {
                      const std::string from = "refused a join from 127.0.0.1:", reason = ": per-address limit";
                      const size_t at = l.find(from);
                      return at != std::string::npos && l.size() >= reason.size() &&
                             l.compare(l.size() - reason.size(), reason.size(), reason) == 0 &&
                             std::atoi(l.c_str() + at + from.size()) > 0;
                  },
                  3s),
              0)
        << server.process->stdoutText();
    a.close();
    EXPECT_TRUE(server.logged("player 1 left (ended the session) from " + peer)) << server.process->stdoutText();
    server.process->sendSignal(SIGTERM);
    ASSERT_EQ(server.process->waitExit(5s), 0);
    EXPECT_TRUE(server.logged("summary: 1 player seen; 1 join refused")) << server.process->stdoutText();
}

TEST(ServerProgram, SpoofedAndMalformedMessagesAreDroppedWithAReason) {
    Server server;
    ASSERT_NE(server.port, 0);
    Client a, b;
    ASSERT_TRUE(a.open(server.port));
    ASSERT_TRUE(b.open(server.port));
    // Player 2's join starts the round again with both players at the spawn point. Waiting for
    // this message makes sure that a is in that round before b sends anything in its name.
    ASSERT_TRUE(a.waitFor("1,2,40,520"));
    b.say("1,quit");  // b throwing a out
    b.say("2,dance");
    // 30 messages 16 ms apart take about half a second. If the server obeyed them, player 1 would
    // run to the right and its x would leave 40.
    for (int i = 0; i < 30; ++i) {
        b.say("1,right");  // b steering a
        std::this_thread::sleep_for(16ms);
    }
    EXPECT_TRUE(server.logged("dropped a message from player 2: player id 1 is not the sender's: \"1,right\""));
    EXPECT_TRUE(server.logged("dropped a message from player 2: player id 1 is not the sender's: \"1,quit\""));
    EXPECT_TRUE(server.logged("dropped a message from player 2: unknown command: \"2,dance\""));
    EXPECT_TRUE(server.logged("more dropped messages not logged")) << "30 drops in half a second are rate-limited";
    // rfind(..., 0) == 0 tests for a prefix: of the messages about player 1's position, only the
    // spawn point is allowed. "3,1,quit" would mean that player 2 had managed to throw player 1
    // out.
    for (const std::string& t : a.texts()) {
        EXPECT_FALSE(t.rfind("1,1,", 0) == 0 && t != "1,1,40,520") << "player 1 moved: " << t;
        EXPECT_NE(t, "3,1,quit");
    }
}

TEST(ServerProgram, AClientNeverGetsMoreThanItCanApply) {
    Server server;
    ASSERT_NE(server.port, 0);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->open(server.port));
    }
    // Once the first client hears of four players, all of them are in, and no later join restarts
    // the round while the messages are counted.
    ASSERT_TRUE(clients[0]->waitFor("3,4,noplayers"));
    // Everyone runs and jumps for two seconds, one message per 16 ms frame and key.
    auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 150; ++frame) {
        for (auto& c : clients) {
            std::string id = std::to_string(c->id());
            c->say(id + ((frame / 40 + c->id()) % 2 ? ",right" : ",left"));
            c->say(id + ",up");
        }
        // Waiting for points on a fixed schedule keeps the average pace at 16 ms per frame.
        // Sleeping 16 ms after the sends would add the time they take to each frame.
        std::this_thread::sleep_until(start + frame * 16ms);
    }
    auto end = std::chrono::steady_clock::now();
    for (auto& c : clients) {
        int players = 0;
        int objects = 0;
        for (auto& m : c->messages()) {
            // Only messages from 200 ms after the start up to the end count, the same span that
            // `seconds` measures. It lasts about 2.18 s, so each kind may reach some 139 messages,
            // and player messages must exceed some 65.
            if (m.at < start + 200ms || m.at > end) continue;
            players += m.text[0] == '1';
            objects += m.text[0] == '2';
        }
        double seconds = std::chrono::duration<double>(end - (start + 200ms)).count();
        // 62.5 frames a second apply 62.5 of each; the server sends at most 60 of each.
        EXPECT_LE(players, 62.5 * seconds + 3) << "client " << c->id();
        EXPECT_LE(objects, 62.5 * seconds + 3) << "client " << c->id();
        EXPECT_GT(players, 30 * seconds) << "four movers keep the player messages coming";
    }
}

TEST(ServerProgram, LeavesAreAnnouncedToTheOthers) {
    Server server;
    ASSERT_NE(server.port, 0);
    Client a, b, c;
    ASSERT_TRUE(a.open(server.port));
    ASSERT_TRUE(b.open(server.port));
    ASSERT_TRUE(c.open(server.port));
    // A player can go by sending quit or by just ending the session. The others hear the same kind
    // of message in both cases; the log tells the two apart.
    b.say("2,quit");
    EXPECT_TRUE(a.waitFor("3,2,quit"));
    EXPECT_TRUE(c.waitFor("3,2,quit"));
    EXPECT_TRUE(server.logged("player 2 left (sent quit)"));
    c.close();
    EXPECT_TRUE(a.waitFor("3,3,quit"));
    EXPECT_TRUE(server.logged("player 3 left (ended the session)"));
}

TEST(ServerProgram, AnIdlePlayerIsLetGoAndItsIdIsFreeAgain) {
    Server server({"--idle-kick", "1"});
    ASSERT_NE(server.port, 0);
    Client idle, busy;
    ASSERT_TRUE(idle.open(server.port));
    ASSERT_TRUE(busy.open(server.port));
    ASSERT_EQ(idle.id(), 1);
    const auto until = std::chrono::steady_clock::now() + 3s;
    bool told = false;
    while (std::chrono::steady_clock::now() < until && !told) {
        busy.say("2,left");  // its game messages keep it in
        // The 100 ms wait also sets the pace: the busy player sends about ten messages a second,
        // well within the limit of 1 s, while the idle one sends none.
        told = busy.waitFor("3,1,quit", 100ms);
    }
    EXPECT_TRUE(told) << server.process->stdoutText();
    EXPECT_TRUE(server.logged("player 1 left (let go: no game message for 1 s)")) << server.process->stdoutText();
    EXPECT_FALSE(contains(server.process->stdoutText(), "player 2 left"));
    Client next;
    ASSERT_TRUE(next.open(server.port));
    // Ids 1 and 2 were both taken, so without the release this client could not be player 1.
    EXPECT_EQ(next.id(), 1) << "the transport freed the idle player's id";
}

TEST(ServerProgram, TwoBotsPlayARoundToAWinAndTheNextRoundStarts) {
    // With two players required, round 1 waits for both bots, so the log gives "enough players" as
    // the reason and no restart follows the second join.
    Server server({"--min-players", "2"});
    ASSERT_NE(server.port, 0);
    auto bots = runProgram("bot", {"--port", std::to_string(server.port), "--count", "2"});
    ASSERT_TRUE(server.logged("round 1 starts (enough players): 2 players, announced 3,2,noplayers", 10s))
        << server.process->stdoutText() << bots->stdoutText();
    ASSERT_TRUE(server.logged(" won by team ", 90s)) << "no win within 90 s\n" << server.process->stdoutText();
    EXPECT_TRUE(server.logged("round 2 starts (after the win screen): 2 players, no announcement", 15s))
        << server.process->stdoutText();
    EXPECT_TRUE(bots->waitForLine([](const std::string& l) { return contains(l, " won"); }, 5s) >= 0);

    bots->sendSignal(SIGTERM);
    EXPECT_EQ(bots->waitExit(10s), 0);
    // The bots' lines name each bot by the server's id, once it has one.
    const std::string port = std::to_string(server.port);
    for (const char* line :
         {"bot: player 1: joined the server at 127.0.0.1:", "bot: player 2: joined the server at 127.0.0.1:",
          "bot: player 1: quit", "bot: player 2: quit"}) {
        EXPECT_TRUE(contains(bots->stdoutText(), line)) << line << "\n" << bots->stdoutText();
    }
    EXPECT_TRUE(contains(bots->stdoutText(), "127.0.0.1:" + port + ", team 1"));
    for (const auto& line : bots->lines()) {
        EXPECT_FALSE(contains(line.text, "bot: bot ")) << "every bot here joined: " << line.text;
        EXPECT_FALSE(contains(line.text, "(player ")) << line.text;
    }
    EXPECT_TRUE(server.logged("player 1 left (sent quit)"));
    EXPECT_TRUE(server.logged("player 2 left (sent quit)"));

    // The summary at the stop agrees with the rounds and wins the server logged.
    server.process->sendSignal(SIGTERM);
    ASSERT_EQ(server.process->waitExit(5s), 0);
    // The bots may win more than one round before they are stopped, so the expected numbers are
    // counted from the log. `rounds` ends as the number of the last round started, and `wins` is
    // indexed by team.
    int rounds = 0;
    int wins[2] = {0, 0};
    for (const auto& line : server.process->lines()) {
        int n = 0;
        int team = 0;
        const size_t round = line.text.find("server: round ");
        if (round == std::string::npos) continue;
        // A result of 2 means that both numbers were read; other lines about a round fall through
        // to the next test. The range check keeps `team` a valid index into `wins`.
        if (std::sscanf(line.text.c_str() + round, "server: round %d won by team %d", &n, &team) == 2 && team >= 0 &&
            team <= 1) {
            ++wins[team];
        } else if (contains(line.text, " starts (") &&
                   std::sscanf(line.text.c_str() + round, "server: round %d", &n) == 1) {
            rounds = n;
        }
    }
    // Both bots stay until they are told to stop, so rounds end with a win and just the last one
    // is left open: 3 rounds started must give 2 wins.
    ASSERT_EQ(wins[0] + wins[1], rounds - 1) << "each round but the last was won\n" << server.process->stdoutText();
    const std::vector<std::string> summary = linesAfter(*server.process, "stopping on SIGTERM");
    ASSERT_EQ(summary.size(), 3u) << server.process->stdoutText();
    EXPECT_EQ(summary[1], "summary: " + std::to_string(rounds) + " rounds played; won by team 0: " +
                              std::to_string(wins[0]) + ", by team 1: " + std::to_string(wins[1]));
    EXPECT_EQ(summary[2], "summary: 2 players seen; 0 joins refused");
}

TEST(BotProgram, RefusesBadFlagsAndReportsAMissingServer) {
    Fifo fifo;
    ASSERT_FALSE(fifo.path.empty());
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The last case gives the option once as two arguments and once as `--count=2`; the bot has to
    // treat both forms as the same option.
    for (const Case& c : {Case{{"--count", "7"}, "bot: --count: '7' is not a number from 1 to 6"},
                          Case{{"--server", "localhost"}, "bot: --server: 'localhost' is not a dotted IPv4 address"},
                          Case{{"--server", "1.2.3.4; rm -rf x"}, "is not a dotted IPv4 address"},
                          Case{{"--map", "nope.dat"}, "bot: cannot use the map 'nope.dat'"},
                          Case{{"--what"}, "bot: unknown option '--what'"},
                          Case{{"--map", fifo.path}, fifo.path + ": not a regular file (a FIFO)"},
                          Case{{"--help=1"}, "bot: --help takes no value"},
                          Case{{"--count", "1", "--count=2"}, "bot: --count is given more than once"}}) {
        auto p = runProgram("bot", c.args);
        EXPECT_EQ(p->waitExit(10s), 2) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_TRUE(contains(p->stdoutText(), c.says)) << p->stdoutText();
    }
    auto help = runProgram("bot", {"--help"});
    EXPECT_EQ(help->waitExit(10s), 0);
    EXPECT_TRUE(contains(help->stdoutText(), "--count N"));

    // Nothing listens on this port (a server was there and is gone).
    uint16_t port = 0;
    {
        // The inner block destroys the server before the bot starts, which leaves a port that was
        // just in use and now has no listener.
        Server gone;
        port = gone.port;
    }
    ASSERT_NE(port, 0);
    auto lonely = runProgram("bot", {"--port", std::to_string(port)});
    // Exit code 1 tells a failed join apart from the 2 of a bad command line.
    EXPECT_EQ(lonely->waitExit(10s), 1);
    EXPECT_TRUE(contains(lonely->stdoutText(), "could not join the server at 127.0.0.1:" + std::to_string(port)));
}

}  // namespace
