// The cost of one tick of the game server's rules core (server_core): the rules
// step, the held input and the paced coordinate messages for every client, with
// 0, 50 and 100 objects and 1, 3 and 6 players holding keys, against the tick
// period of 1/60 s. The messages go to a link that only counts them.
//
// Then the real thing beside it: bin/server on a free loopback port with six bots
// (bin/bot --count 6) playing rounds on the shipped level, measured from outside
// in windows of a few seconds that lie wholly inside a round (by the server's "round
// N starts" and "won" lines): CPU time of every server thread (schedstat) per tick of
// the 60 a second, its share of a core, and its wake-ups a second (voluntary context
// switches: each is one sleep that something had to end).
//
//   server_bench [--repetitions N] [--min-time SECONDS] [--windows N] [--window-seconds S]
//                [--no-process] [benchmark flags]
//
//   --windows N         in-round windows to measure the real server in (default 8, 1..50)
//   --window-seconds S  each window's length (default 3, 0.5..30)
//   --no-process        the rules core alone
//
// Prints table rows on stdout (report.h), Google Benchmark's own table on stderr.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "game.h"
#include "level.h"
#include "live.h"
#include "medians.h"
#include "report.h"

namespace {

using game_server::Game;
using game_server::GameConfig;
using game_server::Phase;

constexpr double kTickPeriodUs = 1e6 / game_server::kTicksPerSecond;

class CountingLink : public game_server::Link {
public:
    long sent = 0;
    bool send(int, const std::string& text, bool) override {
        sent += static_cast<long>(text.size() > 0);
        return true;
    }
};

world levels[kMaxObjects + 1];

// What player id holds in tick t: odd ids run right, even ids left, and each
// jumps every 30 ticks at its own phase, so that players run, jump, land and
// push crates all through the benchmark.
std::vector<std::string> inputsOf(int id, long t) {
    std::vector<std::string> held;
    const std::string me = std::to_string(id);
    held.push_back(me + (id % 2 == 1 ? ",right" : ",left"));
    if ((t + id * 7) % 30 == 0) held.push_back(me + ",up");
    return held;
}

void tick(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    const int players = static_cast<int>(state.range(1));
    CountingLink link;
    auto start = [&] {
        // Everybody is in before the round starts: a join into a running round waits or restarts it.
        GameConfig config;
        config.minPlayers = players;
        auto game = std::make_unique<Game>(levels[objects], config, link, game_server::LogSink{});
        for (int id = 1; id <= players; ++id) game->join(id);
        return game;
    };
    std::unique_ptr<Game> game = start();
    // The input texts of 60 ticks, made before timing: the server gets them as datagrams.
    std::vector<std::vector<std::string>> script(60 * static_cast<size_t>(players + 1));
    for (long t = 0; t < 60; ++t)
        for (int id = 1; id <= players; ++id) script[static_cast<size_t>(t * (players + 1) + id)] = inputsOf(id, t);
    long t = 0;
    long restarts = 0;
    const long sentBefore = link.sent;
    for (auto _ : state) {
        const long slot = t % 60;
        for (int id = 1; id <= players; ++id)
            for (const std::string& text : script[static_cast<size_t>(slot * (players + 1) + id)])
                game->message(id, text.data(), static_cast<int>(text.size()));
        game->tick();
        ++t;
        if (game->phase() != Phase::running) {
            // A player reached the goal: time only ticks of a running round.
            state.PauseTiming();
            game = start();
            ++restarts;
            state.ResumeTiming();
        }
    }
    state.counters["messages_per_tick"] = benchmark::Counter(static_cast<double>(link.sent - sentBefore) /
                                                             static_cast<double>(t ? t : 1));
    state.counters["restarts"] = benchmark::Counter(static_cast<double>(restarts));
}

struct ProcessFigures {
    std::vector<double> usPerTick, coreShare, wakeUpsPerSecond;
    int windowsTried = 0;
    int rounds = 0;
};

// The real server with six bots, measured in windows that lie inside a round; empty
// figures (and a line on stderr) when it could not be run.
ProcessFigures measureProcess(int windows, double windowSeconds) {
    using namespace std::chrono;
    ProcessFigures out;
    const int port = bench::freeUdpPort();
    if (port == 0) {
        std::fprintf(stderr, "server_bench: no free UDP port on 127.0.0.1\n");
        return out;
    }
    const std::string p = std::to_string(port);
    // Every bot comes from 127.0.0.1: the address may hold all six sessions.
    auto server = test_support::runProgram("server", {"--port", p, "--min-players", "6", "--max-per-address", "6"});
    if (!server->started() ||
        server->waitForLine([](const std::string& l) { return l.find("listening on UDP port") != std::string::npos; },
                            milliseconds(5000)) < 0) {
        std::fprintf(stderr, "server_bench: bin/server did not start:\n%s\n", server->stdoutText().c_str());
        return out;
    }
    auto bots = test_support::runProgram("bot", {"--port", p, "--count", "6"});
    if (server->waitForLine([](const std::string& l) { return l.find(" starts (") != std::string::npos; },
                            milliseconds(15000)) < 0) {
        std::fprintf(stderr, "server_bench: no round started with six bots within 15 s:\n%s\n",
                     server->stdoutText().c_str());
        return out;
    }
    const pid_t pid = server->pid();
    const auto deadline = steady_clock::now() + duration<double>(windows * windowSeconds * 3 + 60);
    while (static_cast<int>(out.usPerTick.size()) < windows && steady_clock::now() < deadline) {
        const auto t0 = steady_clock::now();
        const long long cpu0 = bench::processCpuNs(pid), woke0 = bench::voluntarySwitches(pid);
        std::this_thread::sleep_for(duration<double>(windowSeconds));
        const auto t1 = steady_clock::now();
        const long long cpu1 = bench::processCpuNs(pid), woke1 = bench::voluntarySwitches(pid);
        ++out.windowsTried;
        if (!bench::roundRan(*server, t0, t1)) continue;
        const double seconds = duration<double>(t1 - t0).count();
        const double ticks = seconds * game_server::kTicksPerSecond;
        out.usPerTick.push_back(static_cast<double>(cpu1 - cpu0) / 1000.0 / ticks);
        out.coreShare.push_back(100.0 * static_cast<double>(cpu1 - cpu0) / 1e9 / seconds);
        out.wakeUpsPerSecond.push_back(static_cast<double>(woke1 - woke0) / seconds);
    }
    for (const test_support::LogLine& line : server->lines())
        out.rounds += line.text.find(" won by team ") != std::string::npos;
    bots->sendSignal(SIGTERM);
    server->sendSignal(SIGTERM);
    bots->waitExit(milliseconds(3000));
    server->waitExit(milliseconds(3000));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bench::RunFlags run{5, 0.2};
    int windows = 8;
    double windowSeconds = 3;
    bool process = true;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--windows") == 0 && i + 1 < argc) {
            windows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--window-seconds") == 0 && i + 1 < argc) {
            windowSeconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-process") == 0) {
            process = false;
        } else if (!bench::takeRunFlag(argc, argv, &i, &run)) {
            rest.push_back(argv[i]);
        }
    }
    if (!bench::runFlagsInRange(run, "server_bench")) return 2;
    if (windows < 1 || windows > 50 || !(windowSeconds >= 0.5 && windowSeconds <= 30)) {
        std::fprintf(stderr, "server_bench: --windows takes 1..50 and --window-seconds 0.5..30\n");
        return 2;
    }
    for (int n : {0, 50, 100}) {
        if (!bench::benchWorld(&levels[n], n, test_support::sourceRoot())) return 2;
    }
    // The shipped level alone, as the real server plays it.
    const int shippedCount = bench::shippedObjects();
    if (!bench::benchWorld(&levels[shippedCount], shippedCount, test_support::sourceRoot())) return 2;

    auto* b = benchmark::RegisterBenchmark("tick", tick)->ArgsProduct({{0, 50, 100}, {1, 3, 6}});
    benchmark::RegisterBenchmark("tick", tick)
        ->Args({shippedCount, 6})
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(run.minTime)
        ->Repetitions(run.repetitions)
        ->ReportAggregatesOnly(run.repetitions > 1);
    b->Unit(benchmark::kMicrosecond)->MinTime(run.minTime)->Repetitions(run.repetitions);
    if (run.repetitions > 1) b->ReportAggregatesOnly(true);

    const std::map<std::string, bench::Timing> medians = bench::runBenchmarks(rest);

    const std::string period = bench::fixed(kTickPeriodUs / 1000.0, 1, "ms tick");
    // The rules core on the shipped level, the world the real server below plays.
    auto shipped = medians.find("tick/" + std::to_string(bench::shippedObjects()) + "/6");
    if (process) {
        const ProcessFigures live = measureProcess(windows, windowSeconds);
        std::fprintf(stderr,
                     "server_bench: real server: %zu of %d windows of %.1f s were inside a round; %d rounds won\n",
                     live.usPerTick.size(), live.windowsTried, windowSeconds, live.rounds);
        if (!live.usPerTick.empty()) {
            const bench::Spread tick = bench::spreadOf(live.usPerTick);
            std::vector<double> rulesShare;
            if (shipped != medians.end())
                for (double us : live.usPerTick) rulesShare.push_back(100.0 * shipped->second.cpuUs / us);
            const std::string rules = shipped == medians.end()
                                          ? "-"
                                          : bench::fixed(shipped->second.cpuUs, 2, "us rules-only tick");
            bench::row("server: real process, 6 bots, CPU per tick in a round", bench::withSpread(tick, 1, "us"), rules,
                       shipped == medians.end() ? "-" : bench::ratioSpread([&] {
                           std::vector<double> r;
                           for (double us : live.usPerTick) r.push_back(us / shipped->second.cpuUs);
                           return r;
                       }()),
                       "-", "-");
            const bench::Spread share = bench::spreadOf(live.coreShare);
            bench::row("server: real process, share of a core in a round", bench::withSpread(share, 2, "%"),
                       "100% = one core", "-", "<= 1.5%", bench::verdict(share.median <= 1.5));
            bench::row("server: real process, wake-ups per second in a round",
                       bench::withSpread(bench::spreadOf(live.wakeUpsPerSecond), 0, "/s"), "60 ticks/s",
                       bench::ratioSpread([&] {
                           std::vector<double> r;
                           for (double w : live.wakeUpsPerSecond) r.push_back(w / game_server::kTicksPerSecond);
                           return r;
                       }()),
                       "-", "-");
            if (!rulesShare.empty())
                bench::row("server: the rules' part of that CPU",
                           bench::withSpread(bench::spreadOf(rulesShare), 1, "%"), "-", "-", "-", "-");
        }
    }
    auto it = medians.find("tick/100/6");
    if (it != medians.end()) {
        const double us = it->second.cpuUs;
        bench::row("server: tick, 6 players, 100 objects", bench::fixed(us, 2, "us"), period,
                   bench::fixed(100.0 * us / kTickPeriodUs, 3) + "%", "< 1%", bench::verdict(us < kTickPeriodUs / 100));
    }
    for (int objects : {0, 50, 100}) {
        for (int players : {1, 3, 6}) {
            auto found = medians.find("tick/" + std::to_string(objects) + "/" + std::to_string(players));
            if (found == medians.end()) continue;
            const double us = found->second.cpuUs;
            bench::row("growth: server tick, " + std::to_string(objects) + " objects, " + std::to_string(players) +
                           " players",
                       bench::fixed(us, 2, "us"), period, bench::fixed(100.0 * us / kTickPeriodUs, 3) + "%", "-", "-");
        }
    }
    return medians.empty() ? 1 : 0;
}
