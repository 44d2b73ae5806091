// The game server: one thread that polls the transport for joins, leaves and
// messages and runs the game's 60 Hz tick on the monotonic clock between polls.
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
    struct sigaction sa{};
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

private:
    udp_server* server_;
};

// The transport's limit of sessions per source address, once its configuration
// has the field; until then the flag is read and checked but has no effect.
template <typename Config>
void setMaxPerAddress(Config& config, int sessions) {
    if constexpr (requires { config.max_per_address; }) config.max_per_address = sessions;
}

// Ticks that may be made up at once after the process was held up; beyond this the
// schedule starts over from now rather than running the game fast.
constexpr int kMaxCatchUpTicks = 5;
// Events handled before the tick schedule is looked at again.
constexpr int kEventsPerTurn = 64;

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
    config.max_clients = UDP_MAX_CLIENTS;
    config.silence_timeout_ms = 0;
    setMaxPerAddress(config, options.maxPerAddress);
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
        (options.idleKickSeconds > 0 ? "an idle player is let go after " + std::to_string(options.idleKickSeconds) + " s"
                                     : "idle players stay") +
        ", at most " + std::to_string(options.maxPerAddress) + " session(s) per address");
    if (!hasGoal) log("the map has no goal: rounds will not end");

    const auto period = std::chrono::nanoseconds(1'000'000'000 / game_server::kTicksPerSecond);
    auto nextTick = Clock::now() + period;
    int socketErrors = 0;
    while (stopSignal == 0) {
        auto now = Clock::now();
        if (now >= nextTick) {
            game.tick();
            udp_server_set_status(server, name.c_str(), game.playerCount(),
                                  game.phase() != game_server::Phase::waiting);
            nextTick += period;
            if (now - nextTick > kMaxCatchUpTicks * period) {
                log("the tick fell behind; starting the schedule over");
                nextTick = now + period;
            }
            continue;
        }
        for (int handled = 0; handled < kEventsPerTurn && stopSignal == 0; ++handled) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now()).count();
            udp_event event{};
            int got = udp_server_poll(server, handled == 0 && left > 0 ? static_cast<int>(left) : 0, &event);
            if (got < 0) {
                if (errno == EINTR) break;
                if (++socketErrors % 100 == 1) log(std::string("socket error: ") + std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no busy loop on a broken socket
                break;
            }
            if (got == 0) break;
            socketErrors = 0;
            int id = static_cast<int>(event.client_id);
            switch (event.kind) {
                case udp_event_join: game.join(id); break;
                case udp_event_leave: game.leave(id, LeaveReason::left); break;
                case udp_event_timeout: game.leave(id, LeaveReason::timeout); break;
                case udp_event_message: game.message(id, event.text, event.length); break;
                case udp_event_none: break;
            }
        }
    }

    log(std::string("stopping on ") + (stopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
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
