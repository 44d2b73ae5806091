// The median times of Google Benchmark's repetitions, for the benchmark programs
// built on Google Benchmark (draw_bench, server_bench). Kept apart from report.h,
// which client_bench uses without Google Benchmark. Single-threaded use: the
// programs run their benchmarks from their main thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The flags every Google Benchmark program here takes: how often each benchmark
// runs, and for how long at least.
struct RunFlags {
    int repetitions;  // 1..100
    double minTime;   // seconds, more than 0 and at most 60
};

// Takes argv[*i] when it is --repetitions or --min-time with a value after it,
// leaving *i on the value; false for any other argument.
inline bool takeRunFlag(int argc, char** argv, int* i, RunFlags* flags) {
    if (std::strcmp(argv[*i], "--repetitions") == 0 && *i + 1 < argc) {
        flags->repetitions = std::atoi(argv[++*i]);
        return true;
    }
    if (std::strcmp(argv[*i], "--min-time") == 0 && *i + 1 < argc) {
        flags->minTime = std::atof(argv[++*i]);
        return true;
    }
    return false;
}

// True when both flags are within their ranges; else false, with a one-line
// reason for program on stderr.
inline bool runFlagsInRange(const RunFlags& flags, const char* program) {
    if (flags.repetitions >= 1 && flags.repetitions <= 100 && flags.minTime > 0 && flags.minTime <= 60) return true;
    std::fprintf(stderr, "%s: --repetitions takes 1..100 and --min-time 0..60 seconds\n", program);
    return false;
}

// Times of one benchmark, in microseconds per iteration.
struct Timing {
    double realUs = 0;
    double cpuUs = 0;
};

// Keeps the median of each benchmark's repetitions, by "name" or "name/args", and
// each repetition's own times (when the benchmark reports them: not with
// ReportAggregatesOnly); Google Benchmark's table goes on.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Timing> medians;
    std::map<std::string, std::vector<Timing>> repetitions;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const double toUs = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Timing t{run.GetAdjustedRealTime() * toUs, run.GetAdjustedCPUTime() * toUs};
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            if (run.run_type != Run::RT_Aggregate) repetitions[name].push_back(t);
            // With one repetition there is no aggregate: the run itself stands.
            if (run.run_type == Run::RT_Aggregate || medians.find(name) == medians.end()) medians[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Results {
    std::map<std::string, Timing> medians;                   // by name
    std::map<std::string, std::vector<Timing>> repetitions;  // by name, in the order they ran
};

// Runs the registered benchmarks with Google Benchmark's own flags in args
// (args[0] is the program; Initialize removes the flags it takes), its table and
// errors on stderr. Returns the medians by name; empty when none ran.
inline Results runBenchmarksWithRepetitions(std::vector<char*>& args) {
    int argc = static_cast<int>(args.size());
    benchmark::Initialize(&argc, args.data());
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return Results{collector.medians, collector.repetitions};
}

inline std::map<std::string, Timing> runBenchmarks(std::vector<char*>& args) {
    return runBenchmarksWithRepetitions(args).medians;
}

}  // namespace bench
