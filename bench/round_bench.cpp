// The client's main thread in a real round, beside the least a frame can cost. On a
// private Xvfb: bin/server on 127.0.0.1:1025 (the client's fixed port) waiting for six
// players, five bots (bin/bot --count 5), and bin/client as the sixth, its start menu
// left with Enter; nothing is held on the client's keyboard, so its player stands
// while the bots race. Beside it on the same X server run two bare frame loops
// (bin/frame_loop --no-session): one fills the window and flips, one copies a picture
// made beforehand onto it and flips (the cheapest full frame).
//
// The client and both loops are started with libframe_counter.so preloaded, which
// counts their main threads' SDL_PollEvent calls (one per frame: frame_counter.h). In
// windows of a few seconds that lie wholly inside a round (by the server's log) the
// benchmark reads each main thread's CPU time (schedstat, nanoseconds) and its frames;
// per window, the client's CPU per frame over each baseline's is one ratio, and the
// ratios are given as min / median / max over the windows. Frame periods come from the
// counters' time stamps inside those windows.
//
//   round_bench [--windows N] [--window-seconds S]
//
//   --windows N         in-round windows to measure (default 8, 1..50)
//   --window-seconds S  each window's length (default 3, 0.5..30)
//
// Needs UDP port 1025 on 127.0.0.1 free (run it in a private network namespace). Prints
// table rows on stdout (report.h), what it did on stderr.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_under_x.h"
#include "frame_counter.h"
#include "live.h"
#include "report.h"
#include "x_session.h"

namespace {

using namespace std::chrono;
using test_support::ChildProcess;

// A frame counter file, mapped for reading; removed again by the destructor.
class CounterFile {
public:
    CounterFile() {
        char name[] = "/tmp/round_bench_frames_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        path_ = name;
        if (ftruncate(fd, sizeof(bench::FrameCounter)) == 0) {
            void* p = mmap(nullptr, sizeof(bench::FrameCounter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) counter_ = static_cast<bench::FrameCounter*>(p);
        }
        close(fd);
    }
    ~CounterFile() {
        if (counter_) munmap(counter_, sizeof(bench::FrameCounter));
        if (!path_.empty()) unlink(path_.c_str());
    }
    CounterFile(const CounterFile&) = delete;
    CounterFile& operator=(const CounterFile&) = delete;

    bool ok() const { return counter_ != nullptr; }
    const std::string& path() const { return path_; }
    uint64_t frames() const { return counter_->frames.load(std::memory_order_acquire); }
    // Frame periods in ms between calls from..to-1 (those still in the ring).
    void periods(uint64_t from, uint64_t to, std::vector<double>* out) const {
        if (to > from + bench::kFrameRing - 1) from = to - (bench::kFrameRing - 1);
        for (uint64_t n = from + 1; n < to; ++n) {
            const uint64_t a = counter_->at[(n - 1) % bench::kFrameRing].load(std::memory_order_relaxed);
            const uint64_t b = counter_->at[n % bench::kFrameRing].load(std::memory_order_relaxed);
            if (b > a) out->push_back(static_cast<double>(b - a) / 1e6);
        }
    }

private:
    std::string path_;
    bench::FrameCounter* counter_ = nullptr;
};

// One measured program: its process (whose main thread's CPU counts), its frame counter.
struct Measured {
    std::unique_ptr<ChildProcess> own;  // the frame loops; the client's lives in its ClientUnderX
    ChildProcess* process = nullptr;
    CounterFile counter;
    long long cpu0 = 0;
    uint64_t frames0 = 0;

    void begin() {
        cpu0 = bench::threadCpuNs(process->pid(), process->pid());
        frames0 = counter.frames();
    }
    // CPU ns and frames since begin; frames 0 when the thread is gone.
    void end(long long* cpu, uint64_t* frames) const {
        const long long now = bench::threadCpuNs(process->pid(), process->pid());
        *cpu = now < 0 ? 0 : now - cpu0;
        *frames = now < 0 ? 0 : counter.frames() - frames0;
    }
};

bool portFree(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string summaryText(std::vector<double> periods) {
    const bench::Summary s = bench::summarise(std::move(periods));
    return bench::fixed(s.median, 2) + " / " + bench::fixed(s.p99, 2) + " / " + bench::fixed(s.max, 2) + " ms";
}

}  // namespace

int main(int argc, char** argv) {
    int windows = 8;
    double windowSeconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--windows") == 0 && i + 1 < argc) {
            windows = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--window-seconds") == 0 && i + 1 < argc) {
            windowSeconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "round_bench: unknown argument '%s'\nusage: round_bench [--windows N] "
                         "[--window-seconds S]\n",
                         argv[i]);
            return 2;
        }
    }
    if (windows < 1 || windows > 50 || !(windowSeconds >= 0.5 && windowSeconds <= 30)) {
        std::fprintf(stderr, "round_bench: --windows takes 1..50 and --window-seconds 0.5..30\n");
        return 2;
    }
    if (!portFree(1025)) {
        std::fprintf(stderr, "round_bench: UDP port 1025 on 127.0.0.1 is taken; run it in a private network "
                             "namespace (unshare -n)\n");
        return 2;
    }
    test_support::XServer xserver(1024, 768);
    if (!xserver.ok()) {
        std::fprintf(stderr, "round_bench: no private X server: %s\n", xserver.error().c_str());
        return 2;
    }
    const std::string root = test_support::sourceRoot();
    const std::string preload = test_support::binPath("libframe_counter.so");
    auto counted = [&](const CounterFile& c) {
        return test_support::ClientUnderX::Env{{"LD_PRELOAD", preload}, {"FRAME_COUNTER_FILE", c.path()}};
    };
    auto underX = [&](const CounterFile& c) {
        test_support::ClientUnderX::Env env = counted(c);
        env.push_back({"DISPLAY", xserver.display()});
        env.push_back({"SDL_VIDEODRIVER", "x11"});
        env.push_back({"SDL_AUDIODRIVER", "dummy"});
        return env;
    };

    // Every player comes from 127.0.0.1: the address may hold all six sessions.
    auto server = test_support::runProgram("server",
                                           {"--port", "1025", "--min-players", "6", "--max-per-address", "6"});
    if (server->waitForLine([](const std::string& l) { return l.find("listening on UDP port") != std::string::npos; },
                            milliseconds(5000)) < 0) {
        std::fprintf(stderr, "round_bench: bin/server did not start:\n%s\n", server->stdoutText().c_str());
        return 1;
    }
    auto bots = test_support::runProgram("bot", {"--port", "1025", "--count", "5"});

    Measured client, fill, copy;
    if (!client.counter.ok() || !fill.counter.ok() || !copy.counter.ok()) {
        std::fprintf(stderr, "round_bench: cannot make the frame counter files in /tmp\n");
        return 1;
    }
    test_support::ClientUnderX player(counted(client.counter), &xserver);
    if (!player.ok() || player.leaveStartMenu() < 0) {
        std::fprintf(stderr, "round_bench: the client did not leave its start menu: %s%s\n", player.error().c_str(),
                     player.failure().c_str());
        return 1;
    }
    client.process = &player.process();
    if (server->waitForLine([](const std::string& l) { return l.find(" starts (") != std::string::npos; },
                            milliseconds(15000)) < 0) {
        std::fprintf(stderr, "round_bench: no round started within 15 s:\n%s\n", server->stdoutText().c_str());
        return 1;
    }
    const double loopSeconds = windows * windowSeconds * 3 + 90;
    const std::string loopText = bench::fixed(loopSeconds, 0);
    fill.own = std::make_unique<ChildProcess>(std::vector<std::string>{test_support::binPath("frame_loop"),
                                                                       "--no-session", "--seconds", loopText},
                                              root, underX(fill.counter));
    copy.own = std::make_unique<ChildProcess>(std::vector<std::string>{test_support::binPath("frame_loop"),
                                                                       "--no-session", "--copy", "--seconds", loopText},
                                              root, underX(copy.counter));
    fill.process = fill.own.get();
    copy.process = copy.own.get();
    std::this_thread::sleep_for(milliseconds(1000));

    std::vector<double> clientUs, fillUs, copyUs, overFill, overCopy, clientPeriods, copyPeriods;
    int tried = 0;
    const auto deadline = steady_clock::now() + duration<double>(loopSeconds - 5);
    while (static_cast<int>(clientUs.size()) < windows && steady_clock::now() < deadline) {
        const auto t0 = steady_clock::now();
        client.begin();
        fill.begin();
        copy.begin();
        std::this_thread::sleep_for(duration<double>(windowSeconds));
        long long cpu[3];
        uint64_t frames[3];
        client.end(&cpu[0], &frames[0]);
        fill.end(&cpu[1], &frames[1]);
        copy.end(&cpu[2], &frames[2]);
        const auto t1 = steady_clock::now();
        ++tried;
        if (!bench::roundRan(*server, t0, t1) || frames[0] == 0 || frames[1] == 0 || frames[2] == 0) continue;
        const double c = cpu[0] / 1000.0 / frames[0], f = cpu[1] / 1000.0 / frames[1], k = cpu[2] / 1000.0 / frames[2];
        clientUs.push_back(c);
        fillUs.push_back(f);
        copyUs.push_back(k);
        overFill.push_back(c / f);
        overCopy.push_back(c / k);
        client.counter.periods(client.frames0, client.frames0 + frames[0], &clientPeriods);
        copy.counter.periods(copy.frames0, copy.frames0 + frames[2], &copyPeriods);
    }
    std::fprintf(stderr, "round_bench: %zu of %d windows of %.1f s were inside a round\n", clientUs.size(), tried,
                 windowSeconds);
    if (!clientUs.empty()) {
        const std::string fillText = bench::withSpread(bench::spreadOf(fillUs), 0, "us fill+flip");
        const std::string copyText = bench::withSpread(bench::spreadOf(copyUs), 0, "us copy+flip");
        bench::row("round: client main thread CPU per frame, 6 players (Xvfb)",
                   bench::withSpread(bench::spreadOf(clientUs), 0, "us"), fillText, bench::ratioSpread(overFill),
                   "< 1x", bench::verdict(bench::spreadOf(overFill).median < 1.0));
        bench::row("round: the same against the cheapest full frame (Xvfb)",
                   bench::withSpread(bench::spreadOf(clientUs), 0, "us"), copyText, bench::ratioSpread(overCopy), "-",
                   "-");
        const bench::Summary periods = bench::summarise(clientPeriods);
        bench::row("round: client frame period median / p99 / max", summaryText(clientPeriods),
                   summaryText(copyPeriods) + " copy loop", bench::ratio(periods.p99, 16.0), "p99 <= 17.5 ms",
                   bench::verdict(periods.p99 <= 17.5));
    }
    for (Measured* m : {&fill, &copy, &client}) m->process->sendSignal(SIGTERM);
    bots->sendSignal(SIGTERM);
    server->sendSignal(SIGTERM);
    for (Measured* m : {&fill, &copy, &client}) m->process->waitExit(milliseconds(3000));
    bots->waitExit(milliseconds(3000));
    server->waitExit(milliseconds(3000));
    return clientUs.empty() ? 1 : 0;
}
