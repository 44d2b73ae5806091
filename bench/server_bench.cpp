// The cost of one tick of the game server's rules core (server_core): the rules
// step, the held input and the paced coordinate messages for every client, with
// 0, 50 and 100 objects and 1, 3 and 6 players holding keys, against the tick
// period of 1/60 s. The messages go to a link that only counts them.
//
//   server_bench [--repetitions N] [--min-time SECONDS] [benchmark flags]
//
// Prints table rows on stdout (report.h), Google Benchmark's own table on stderr.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "level.h"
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
    state.counters["messages_per_tick"] =
        benchmark::Counter(static_cast<double>(link.sent - sentBefore) / static_cast<double>(t ? t : 1));
    state.counters["restarts"] = benchmark::Counter(static_cast<double>(restarts));
}

}  // namespace

int main(int argc, char** argv) {
    bench::RunFlags run{5, 0.2};
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!bench::takeRunFlag(argc, argv, &i, &run)) rest.push_back(argv[i]);
    }
    if (!bench::runFlagsInRange(run, "server_bench")) return 2;
    for (int n : {0, 50, 100}) {
        if (!bench::benchWorld(&levels[n], n, test_support::sourceRoot())) return 2;
    }

    auto* b = benchmark::RegisterBenchmark("tick", tick)->ArgsProduct({{0, 50, 100}, {1, 3, 6}});
    b->Unit(benchmark::kMicrosecond)->MinTime(run.minTime)->Repetitions(run.repetitions);
    if (run.repetitions > 1) b->ReportAggregatesOnly(true);

    const std::map<std::string, bench::Timing> medians = bench::runBenchmarks(rest);

    const std::string period = bench::fixed(kTickPeriodUs / 1000.0, 1, "ms tick");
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
