// server-status: the status query from the command line, for a person, for
// scripts/play (which asks it why a connection failed) and for the tests.
//   server-status [ADDRESS ...] [--lan] [--port N] [--wait MS]
// Prints one line per server that answered, sorted by address:
//   10.0.0.5:1025 "attic" 2 of 6 players, round running
// Exit code 0 when at least one server answered, 1 when none did, 2 for bad usage.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "network/udp_protocol.h"
#include "options.h"

namespace {

const char* usage() {
    return "Usage: server-status [ADDRESS ...] [--lan] [--port N] [--wait MS]\n"
           "  ADDRESS    a game server's IPv4 address to ask (dotted, such as 192.168.1.20)\n"
           "  --lan      ask every server on the local networks (a broadcast on each interface)\n"
           "  --port N   the servers' UDP port, 1..65535 (default 1025, the one the game's clients use)\n"
           "  --wait MS  how long to wait for answers, 1..10000 ms (default 1000)\n"
           "  --help     show this help\n"
           "Prints one line per server that answered: ADDRESS:PORT \"NAME\" N of M players, and\n"
           "\"round running\" or \"waiting for players\". Exit code 0 when a server answered, 1 when\n"
           "none did, 2 for a bad flag or address.\n";
}

}  // namespace

// Arguments are checked from left to right before any socket is opened, and the first bad one ends
// the run. So `--port 0 --help` reports the port and returns 2, while `--help --port 0` prints the
// help and returns 0.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> addresses;
    bool lan = false;
    // Both are long because parseNumber stores its result through one pointer that may point at
    // either. A repeated flag overwrites the earlier value.
    long port = 1025, waitMs = 1000;
    for (size_t i = 0; i < args.size(); ++i) {
        game_server::Flag flag = game_server::splitFlag(args[i]);
        std::string error;
        if (flag.name == "--help" || flag.name == "-h") {
            std::fputs(usage(), stdout);
            return 0;
        }
        if (flag.name == "--lan") {
            lan = true;
        } else if (flag.name == "--port" || flag.name == "--wait") {
            if (!game_server::takeFlagValue(args, &i, &flag, &error)) {
                std::fprintf(stderr, "server-status: %s\n%s", error.c_str(), usage());
                return 2;
            }
            const bool isPort = flag.name == "--port";
            // The upper bound of 65535 is what lets the port be narrowed to uint16_t further down
            // without losing bits.
            if (!game_server::parseNumber(flag.value, 1, isPort ? 65535 : 10000, isPort ? &port : &waitMs)) {
                std::fprintf(stderr, "server-status: %s: '%s' is not a number from 1 to %d\n", flag.name.c_str(),
                             flag.value.c_str(), isPort ? 65535 : 10000);
                return 2;
            }
        } else if (flag.name.rfind("-", 0) == 0) {
            // rfind with position 0 can match only at the start, so this is a prefix test. It has
            // to follow the known flags, which begin with a dash too.
            std::fprintf(stderr, "server-status: unknown option '%s'\n%s", args[i].c_str(), usage());
            return 2;
        } else {
            in_addr a{};
            // 15 characters is the longest dotted form, as in 255.255.255.255. inet_pton does not
            // look up host names, so "localhost" is refused. The parsed value is dropped and the
            // text itself is kept for asking.
            if (args[i].size() > 15 || inet_pton(AF_INET, args[i].c_str(), &a) != 1) {
                std::fprintf(stderr, "server-status: '%s' is not an IPv4 address\n", args[i].c_str());
                return 2;
            }
            addresses.push_back(args[i]);
        }
    }
    if (addresses.empty() && !lan) {
        std::fprintf(stderr, "server-status: give an address or --lan\n%s", usage());
        return 2;
    }
    udp_status_probe* probe = udp_status_probe_open();
    if (probe == nullptr) {
        std::fprintf(stderr, "server-status: no UDP socket: %s\n", std::strerror(errno));
        return 2;
    }
    const auto p = static_cast<uint16_t>(port);
    // Three rounds of requests over the wait, so that one lost datagram loses no server.
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, udp_status> seen;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& a : addresses) udp_status_ask(probe, a.c_str(), p);
        // The broadcast stands before the round test so that it is sent in all three rounds, while
        // the message appears in the first at most.
        if (lan && udp_status_ask_lan(probe, p) == 0 && round == 0)
            std::fprintf(stderr, "server-status: no network with a broadcast address is up\n");
        // Deadlines count from the common start, so delays in one round do not add up. With 1000
        // ms they fall at 333, 666 and 1000 ms.
        const auto until = start + std::chrono::milliseconds(waitMs * (round + 1) / 3);
        // Collects until the deadline even when all the given addresses have answered. A late
        // answer to an earlier round still counts, as the probe stays open throughout.
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            udp_status got{};
            if (udp_status_receive(probe, static_cast<int>(left), &got) == 1)
                seen[std::string(got.address) + ":" + std::to_string(got.port)] = got;
        }
    }
    udp_status_probe_close(probe);
    for (const auto& [where, s] : seen)
        std::printf("%s \"%s\" %d of %d players, %s\n", where.c_str(), s.name, s.players, s.capacity,
                    s.running ? "round running" : "waiting for players");
    return seen.empty() ? 1 : 0;
}
