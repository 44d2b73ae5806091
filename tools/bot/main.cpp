// The bot: N players in one process, each on its own thread with its own session
// (one receive per bot), playing over the same protocol as the client.
#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graphics/map.h"
#include "log.h"
#include "network/udp_protocol.h"
#include "options.h"
#include "pilot.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by the signal handler and polled by every bot's thread, so one signal ends all the bots.
// Zero means keep running; otherwise it holds the signal's number.
std::atomic<int> stopSignal{0};

// Does nothing but store the number, because little else is allowed inside a signal handler; the
// logging and the quit messages are left to the bot threads.
void onStopSignal(int sig) { stopSignal.store(sig); }

constexpr int kFrameMs = 16;          // one movement message per frame at most, like the client
constexpr int kQuietReportMs = 5000;  // silence of the server after which the bot says so, once

// The initial values are what a run without flags uses. usage() repeats them as plain text, so a
// changed default has to be edited in both places.
struct BotOptions {
    std::string server = "127.0.0.1";
    uint16_t port = 1025;
    int count = 1;
    std::string map = "levels/map1.dat";
    int reactionMs = 0;
    int waitForPlayers = 0;
    bool help = false;
};

const char* usage() {
    return "Usage: bot [--server IP] [--port N] [--count N] [--map FILE] [--reaction MS] [--wait-for-players N]\n"
           "  --server IP           the game server's IPv4 address (default 127.0.0.1)\n"
           "  --port N              its UDP port, 1..65535 (default 1025; the game's clients always use\n"
           "                        1025, other ports are for tests)\n"
           "  --count N             bots to run in this process, 1..6 (default 1)\n"
           "  --map FILE            the level the server plays (default levels/map1.dat, relative to the\n"
           "                        working directory: run from the repository root)\n"
           "  --reaction MS         pause after each landing, 0..5000 ms (default 0: no pause)\n"
           "  --wait-for-players N  stand still until a round is announced for N players, 0..6 (default 0)\n"
           "  --help                show this help\n";
}

// Fills a local copy and writes *out only when the whole command line is good; on failure it
// returns false with *error set and leaves *out as it was. Seeing --help doesn't end the loop, so
// a bad option after it still fails.
bool parse(const std::vector<std::string>& args, BotOptions* out, std::string* error) {
    BotOptions o;
    game_server::SeenFlags seen;
    for (size_t i = 0; i < args.size(); ++i) {
        game_server::Flag flag = game_server::splitFlag(args[i]);
        const std::string& name = flag.name;
        if (name == "--help" || name == "-h") {
            if (!game_server::helpFlag(flag, error) || !seen.first(name, error)) return false;
            o.help = true;
            continue;
        }
        static const char* const known[] = {"--server", "--port",     "--count",
                                            "--map",    "--reaction", "--wait-for-players"};
        bool isKnown = false;
        // Names are checked before any value is taken, so an unknown option is reported as such
        // and not as one with a missing or bad value.
        for (const char* k : known) isKnown = isKnown || name == k;
        if (!isKnown) {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
        if (!seen.first(name, error)) return false;
        // Gets the address of i because a value may be the next argument, which the loop must then
        // not read as an option.
        if (!game_server::takeFlagValue(args, &i, &flag, error)) return false;
        const std::string& value = flag.value;
        long n = 0;
        if (name == "--server") {
            in_addr addr{};
            // 15 characters is the longest dotted address, as in 255.255.255.255. The parsed addr
            // is dropped: only the check matters, and the text itself is kept for connect_session.
            if (value.size() > 15 || inet_pton(AF_INET, value.c_str(), &addr) != 1) {
                *error = "--server: '" + value + "' is not a dotted IPv4 address";
                return false;
            }
            o.server = value;
        } else if (name == "--port") {
            if (!game_server::parseNumber(value, 1, 65535, &n)) {
                *error = "--port: '" + value + "' is not a port number (1..65535)";
                return false;
            }
            o.port = static_cast<uint16_t>(n);
        } else if (name == "--count") {
            if (!game_server::parseNumber(value, 1, kUdpMaxClients, &n)) {
                *error = "--count: '" + value + "' is not a number from 1 to 6";
                return false;
            }
            o.count = static_cast<int>(n);
        } else if (name == "--reaction") {
            if (!game_server::parseNumber(value, 0, 5000, &n)) {
                *error = "--reaction: '" + value + "' is not a number of milliseconds from 0 to 5000";
                return false;
            }
            o.reactionMs = static_cast<int>(n);
        } else if (name == "--wait-for-players") {
            if (!game_server::parseNumber(value, 0, 6, &n)) {
                *error = "--wait-for-players: '" + value + "' is not a number from 0 to 6";
                return false;
            }
            o.waitForPlayers = static_cast<int>(n);
        } else {
            // Only --map gets here, since the other five known names have branches above. A name
            // added to the known list without its own branch would be stored as the map.
            if (value.empty()) {
                *error = "--map needs a file name";
                return false;
            }
            o.map = value;
        }
    }
    *out = o;
    return true;
}

// Comes from the steady clock, so changes to the system time don't disturb the pilot. Only
// differences between two results mean anything.
long nowMs() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

// One bot from join to quit. Returns false when it could not join.
bool playOne(int number, const BotOptions& options, const world& level, const game_server::LogSink& log,
             uint16_t clientPort, unsigned seed) {
    // The server hasn't given an id yet, so 0 stands in; the tag is rebuilt once the join
    // succeeds.
    std::string tag = bot::logName(number, 0);
    bot::PilotConfig config;
    config.reactionMs = options.reactionMs;
    config.waitForPlayers = options.waitForPlayers;
    config.seed = seed;        // each bot plays in its own way
    config.slot = number - 1;  // and leaves the spawn point in a window of its own
    bot::Pilot pilot(level, config);

    connection_data connection{};
    // A copy, because connect_session is handed a writable char pointer while options is const and
    // shared by all the bot threads.
    std::string server = options.server;
    if (connect_session(&connection, server.data(), options.port, clientPort) != 0) {
        log(tag + ": could not join the server at " + options.server + ":" + std::to_string(options.port) +
            " (not running, full, or not answering)");
        return false;
    }
    int id = static_cast<int>(connection.client_id);
    tag = bot::logName(number, id);
    pilot.setId(id);
    log(tag + ": joined the server at " + options.server + ":" + std::to_string(options.port) + ", team " +
        std::to_string(game_server::teamOf(id)));

    char text[32];
    auto frameEnd = Clock::now();
    bool sessionOver = false;
    bool saidQuiet = false;  // "heard nothing" was logged and nothing came since
    while (stopSignal.load() == 0 && !sessionOver) {
        // Deadlines advance by a fixed step from the previous one, not from the current time, so
        // small delays don't add up and the average rate holds.
        frameEnd += std::chrono::milliseconds(kFrameMs);
        // Limits the catching up after a stall. A frame 100 ms late is made up by short frames,
        // but after a 300 ms stall the new deadline is still about 284 ms behind, over the 160 ms
        // limit, so it restarts from now instead of rushing through some 18 frames.
        if (Clock::now() > frameEnd + std::chrono::milliseconds(10 * kFrameMs)) frameEnd = Clock::now();
        // Spends the rest of the frame receiving. Past the deadline the wait is 0, and the loop
        // goes on until recv_data returns null, so the pilot decides on the newest state. A null
        // before the deadline just means waiting again.
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(frameEnd - Clock::now()).count();
            char* message = recv_data(&connection, left > 0 ? static_cast<int>(left) : 0);
            if (message != nullptr) {
                std::string line = pilot.onMessage(message, nowMs());
                if (!line.empty()) log(tag + ": " + line);
            }
            if (message == nullptr && Clock::now() >= frameEnd) break;
            // Checked after each receive, so a steady stream of messages can't delay the stop.
            if (stopSignal.load() != 0) break;
        }
        // A server that went away and came back is rejoined inside the transport
        // (same id); the bot only says when it has heard nothing for a while.
        const int quiet = udp_client_quiet_ms(&connection);
        // A negative value means the session is over, not a length of silence, so it must be
        // tested before the comparisons below.
        if (quiet < 0) {
            log(tag + ": the server ended the session");
            sessionOver = true;
            break;
        }
        if (quiet > kQuietReportMs && !saidQuiet) {
            log(tag + ": heard nothing from the server for " + std::to_string(kQuietReportMs / 1000) + " s");
            saidQuiet = true;
        } else if (quiet <= kQuietReportMs && saidQuiet) {
            log(tag + ": hears the server again");
            saidQuiet = false;
        }
        // Runs once per frame, after the received messages were handled, which keeps the bot to
        // one command per frame.
        if (auto command = pilot.decide(nowMs())) {
            std::snprintf(text, sizeof text, "%d,%s", id, game_server::commandName(*command));
            send_data(&connection, text);  // refused while the server is away or the session is restored
        }
    }

    // Reached after a stop signal or the session's end; the quit is sent only while there is still
    // a session to leave.
    if (!sessionOver) {
        std::snprintf(text, sizeof text, "%d,quit", id);
        send_data(&connection, text);
    }
    end_session(&connection);
    log(tag + ": quit");
    return true;
}

}  // namespace

// Exits with 2 for bad options or an unusable map, 1 when no bot could join, and 0 for help or
// when at least one bot played.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    BotOptions options;
    std::string error;
    if (!parse(args, &options, &error)) {
        std::fprintf(stderr, "bot: %s\n%s", error.c_str(), usage());
        return 2;
    }
    if (options.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    // Loaded once before any thread starts, then shared by all the bots through a const reference.
    static world level;
    if (mapLoad(&level, options.map.c_str()) != 0 || level.noOfObjects < 1) {
        std::fprintf(stderr, "bot: cannot use the map '%s'\n", options.map.c_str());
        return 2;
    }

    // The braces zero sa_flags, so SA_RESTART is off and a blocking system call may return early
    // on a signal.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    auto log = game_server::stderrSink("bot");
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> ports(1026, 4999);  // the client's range; the transport moves on if taken

    std::vector<std::thread> bots;
    std::atomic<int> joined{0};
    for (int i = 1; i <= options.count; ++i) {
        // Port and seed are drawn here on the main thread, so the generator needs no lock.
        uint16_t port = static_cast<uint16_t>(ports(random));
        unsigned seed = static_cast<unsigned>(random());
        // i, port and seed are captured by value because they change or vanish with each pass. The
        // rest is captured by reference, which holds because main joins every thread before those
        // objects go away.
        bots.emplace_back([&, i, port, seed] {
            if (playOne(i, options, level, log, port, seed)) joined.fetch_add(1);
        });
    }
    // Waits for every bot to finish, so the count of joined bots is final when it is read below.
    for (auto& t : bots) t.join();
    if (joined.load() == 0) return 1;
    return 0;
}
