// The game server: one thread that sleeps until each tick of the game's 60 Hz
// schedule (monotonic clock), then drains the transport's joins, leaves and
// messages and runs the tick.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "game.h"
#include "graphics/map.h"
#include "log.h"
#include "network/udp_protocol.h"
#include "options.h"

namespace {

using game_server::Game;
using game_server::LeaveReason;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int sig) { stopSignal = sig; }

void installSignals() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

class UdpLink : public game_server::Link {
public:
    explicit UdpLink(udp_server* server) : server_(server) {}
    bool send(int id, const std::string& text, bool reliable) override {
        return udp_server_send(server_, static_cast<uint32_t>(id), text.c_str(), reliable ? 1 : 0) == 0;
    }
    bool connected(int id) const override { return udp_server_connected(server_, static_cast<uint32_t>(id)) != 0; }
    void disconnect(int id) override { udp_server_disconnect(server_, static_cast<uint32_t>(id)); }
    std::string peerAddress(int id) const override {
        char peer[32];
        return udp_server_peer_address(server_, static_cast<uint32_t>(id), peer, sizeof peer) > 0 ? peer : "";
    }

private:
    udp_server* server_;
};

// Ticks that may be made up at once after the process was held up; beyond this the
// schedule starts over from now rather than running the game fast.
constexpr int kMaxCatchUpTicks = 5;
// Events handled at most before one tick; the rest wait in the socket for the next.
constexpr int kEventsPerTick = 4096;
// Datagrams read in one tick above which the server reads as they come until the
// next tick instead of sleeping (six players send about six a tick).
constexpr uint64_t kFloodPerTick = 200;

int run(const game_server::ServerOptions& options) {
    auto log = game_server::stderrSink("server");

    static world level;  // 4 KB of records: static, not on the stack
    if (mapLoad(&level, options.map.c_str()) != 0) {
        std::error_code ec;
        const std::string looked = std::filesystem::absolute(options.map, ec).string();
        std::fprintf(stderr,
                     "server: cannot use the map '%s' (looked for %s; see the line above): run the server from the "
                     "repository root or pass --map FILE\n",
                     options.map.c_str(), ec ? options.map.c_str() : looked.c_str());
        return 2;
    }
    if (level.noOfObjects < 1) {
        std::fprintf(stderr, "server: the map '%s' has no objects; object 0 must be the spawn point\n",
                     options.map.c_str());
        return 2;
    }

    udp_server_config config{};
    config.port = options.port;
    config.bind_ip = options.bind.empty() ? nullptr : options.bind.c_str();
    config.max_clients = kUdpMaxClients;
    config.silence_timeout_ms = 0;
    config.max_per_address = options.maxPerAddress;
    udp_server* server = udp_server_open(&config);
    if (server == nullptr) {
        std::fprintf(stderr, "server: cannot listen on UDP port %u%s%s: %s\n", options.port,
                     options.bind.empty() ? "" : " at ", options.bind.c_str(), std::strerror(errno));
        return 1;
    }

    installSignals();
    UdpLink link(server);
    game_server::GameConfig gameConfig;
    gameConfig.minPlayers = options.minPlayers;
    gameConfig.idleKickTicks = options.idleKickSeconds * game_server::kTicksPerSecond;
    gameConfig.logPositions = options.logPositions;
    Game game(level, gameConfig, link, log);

    bool hasGoal = false;
    for (int i = 1; i < level.noOfObjects; ++i) hasGoal = hasGoal || level.objects[i].property == OBJECT_GOAL;
    std::string name = options.name;
    if (name.empty()) {  // the host's name, as far as it is a valid server name
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        name = std::string(host).substr(0, 32);
        if (!game_server::validServerName(name)) name = "Crate Scramble";
    }
    udp_server_set_status(server, name.c_str(), 0, 0);
    log("listening on UDP port " + std::to_string(udp_server_port(server)) +
        (options.bind.empty() ? "" : " at " + options.bind) + " as \"" + name + "\", map " + options.map + " (" +
        std::to_string(level.noOfObjects) + " objects), " + std::to_string(options.minPlayers) +
        " player(s) start a round, " +
        (options.idleKickSeconds > 0
             ? "an idle player is let go after " + std::to_string(options.idleKickSeconds) + " s"
             : "idle players stay") +
        ", at most " + std::to_string(options.maxPerAddress) + " session(s) per address");
    if (!hasGoal) log("the map has no goal: rounds will not end");

    const auto period = std::chrono::nanoseconds(1'000'000'000 / game_server::kTicksPerSecond);
    auto nextTick = Clock::now() + period;
    int socketErrors = 0;
    bool flooded = false;  // the last tick found more waiting than the socket's queue holds for long
    auto handle = [&](const udp_event& event) {
        int id = static_cast<int>(event.client_id);
        switch (event.kind) {
            case udp_event_join: game.join(id); break;
            case udp_event_leave: game.leave(id, LeaveReason::left); break;
            case udp_event_timeout: game.leave(id, LeaveReason::timeout); break;
            case udp_event_message: game.message(id, event.text, event.length); break;
            case udp_event_refused: game.refused(event.text); break;
            case udp_event_none: break;
        }
    };
    // One poll; false when nothing more comes before the tick (or on an error).
    auto pollOnce = [&](int waitMs) {
        udp_event event{};
        int got = udp_server_poll(server, waitMs, &event);
        if (got < 0) {
            if (errno != EINTR && ++socketErrors % 100 == 1) log(std::string("socket error: ") + std::strerror(errno));
            return false;  // the next try comes a tick later: no busy loop on a broken socket
        }
        if (got == 0) return false;
        socketErrors = 0;
        handle(event);
        return true;
    };
    while (stopSignal == 0) {
        udp_server_stats before{};
        udp_server_get_stats(server, &before);
        if (!flooded) {
            // Sleep until the tick: what comes meanwhile waits in the socket, since input
            // is applied at the tick anyway, and a handshake is answered within a tick.
            // One wake-up a tick, however many datagrams arrive.
            std::this_thread::sleep_until(nextTick);
        } else {
            // Under a flood the socket's queue fills within a tick and the kernel drops
            // what comes after, honest joins among it: read as it comes until the tick.
            for (int handled = 0; handled < kEventsPerTick && stopSignal == 0; ++handled) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now()).count();
                if (left <= 0 || !pollOnce(static_cast<int>(left))) break;
            }
            std::this_thread::sleep_until(nextTick);
        }
        if (stopSignal != 0) break;
        for (int handled = 0; handled < kEventsPerTick && stopSignal == 0; ++handled)
            if (!pollOnce(0)) break;  // never sleeps: drains what is queued
        udp_server_stats after{};
        udp_server_get_stats(server, &after);
        flooded = after.datagrams - before.datagrams > kFloodPerTick;
        game.tick();
        udp_server_set_status(server, name.c_str(), game.playerCount(), game.phase() != game_server::Phase::waiting);
        nextTick += period;
        auto now = Clock::now();
        if (now - nextTick > kMaxCatchUpTicks * period) {
            log("the tick fell behind; starting the schedule over");
            nextTick = now + period;
        }
    }

    log(std::string("stopping on ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
    game.logSummary();
    udp_server_close(server);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    game_server::ServerOptions options;
    std::string error;
    if (!game_server::parseServerOptions(args, &options, &error)) {
        std::fprintf(stderr, "server: %s\n%s", error.c_str(), game_server::serverUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(game_server::serverUsage(), stdout);
        return 0;
    }
    return run(options);
}
