// The client as a player runs it, measured from outside: build/bin/client in a
// window on a private Xvfb, keys pressed through XTest, against a scripted game
// server on 127.0.0.1:1025 that stamps every message the client sends. One
// client process goes through every phase in turn, after start-up measured on
// clients of their own:
//
//   start-up process start to the start menu, and memory there, sound on and off
//   cpu      a round with nothing held: the client's share of one core
//   pacing   Right held: the period between its movement messages at the server
//   input    key down to the first movement message, many times over
//   update   "1,id,x,y" sent 60 times a second: time to "Change player coordinate"
//   flood    coordinate messages as fast as the server side sends them: how many
//            the receive thread takes in and files, and what was dropped where
//   drain    the client stopped (SIGSTOP), its socket filled by the server side,
//            the client let go: how fast it empties the socket, fill after fill
//   memory   one million received messages: resident memory before and after
//   music    the three tracks played with their keys: memory after
//
// and then quits with Escape. Baselines from the same run: the bare frame loop
// (bench/baselines/frame_loop.cpp) for pacing, CPU and memory, and a bare UDP
// receive loop (bench/baselines/udp_sink.cpp), with and without the client's log
// lines, filled and drained the same way for the drain.
//
//   client_bench [--quick] [--cpu-seconds S] [--pacing-seconds S] [--latency-samples N]
//                [--update-seconds S] [--flood-seconds S] [--memory-messages N] [--drain-fills N]
//                [--startups N]
//
// Table rows on stdout (report.h); progress and details on stderr. Every wait is
// bounded; exit code 2 when the X server, the port or the client is not there.
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_log.h"
#include "client_under_x.h"
#include "graphics/graphics.h"
#include "report.h"
#include "scripted_server.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::LogLine;
using test_support::ScriptedServer;
using test_support::ServerEvent;
using test_support::XClient;
using test_support::XServer;

constexpr double kFrameMs = 16.0;
using test_support::startsWith;
using test_support::client_log::kDumpEnd;

struct Options {
    double cpuSeconds = 10;
    double pacingSeconds = 12;
    int latencySamples = 50;
    double updateSeconds = 10;
    double floodSeconds = 5;
    long memoryMessages = 1000000;
    int drainFills = 30;
    int startups = 11;
};

void note(const std::string& text) {
    std::fprintf(stderr, "client_bench: %s\n", text.c_str());
    std::fflush(stderr);
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// ---------------------------------------------------------------------------
// What /proc says about a process

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// utime + stime of a /proc/.../stat text, in clock ticks; -1 when unreadable.
long cpuTicksOf(const std::string& stat) {
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    if (f.size() < 13) return -1;  // f[0] is the state (field 3), f[11] utime, f[12] stime
    return std::atol(f[11].c_str()) + std::atol(f[12].c_str());
}

long cpuTicks(pid_t pid) { return cpuTicksOf(readFile("/proc/" + std::to_string(pid) + "/stat")); }

// Per thread (by thread id) of a process.
std::map<long, long> threadTicks(pid_t pid) {
    std::map<long, long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const long ticks = cpuTicksOf(readFile(dir + "/" + e->d_name + "/stat"));
            if (ticks >= 0) out[std::atol(e->d_name)] = ticks;
        }
        closedir(d);
    }
    return out;
}

// A field of /proc/PID/status in kB (VmHWM, VmRSS); -1 when missing.
long statusKb(pid_t pid, const std::string& field) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (startsWith(line, field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Our own child process named comm (the private Xvfb), or -1.
pid_t childNamed(const std::string& comm) {
    pid_t found = -1;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            long ppid = 0;
            rest >> state >> ppid;
            if (stat.substr(open + 1, close - open - 1) == comm && ppid == getpid()) found = pid;
        }
        closedir(d);
    }
    return found;
}

// The socket inodes among the descriptors of process pid, by descriptor number.
std::vector<std::pair<int, std::string>> socketInodes(pid_t pid) {
    std::vector<std::pair<int, std::string>> found;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[256];
            const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::strncmp(target, "socket:[", 8) == 0)
                found.emplace_back(std::atoi(e->d_name), std::string(target + 8, std::strlen(target) - 9));
        }
        closedir(d);
    }
    return found;
}

// The rows of /proc/net/udp, split into columns: sl local_address rem_address st
// tx:rx tr:when retrnsmt uid timeout inode ref pointer drops.
std::vector<std::vector<std::string>> udpTable() {
    std::vector<std::vector<std::string>> rows;
    std::istringstream table(readFile("/proc/net/udp"));
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::vector<std::string>& col = rows.emplace_back();
        for (std::string c; f >> c;) col.push_back(c);
    }
    return rows;
}

// Datagrams the kernel dropped at the UDP sockets a process holds (the "drops"
// column of /proc/net/udp), found by the socket inodes among its descriptors.
long udpDrops(pid_t pid) {
    const auto inodes = socketInodes(pid);
    long drops = 0;
    bool any = false;
    for (const auto& col : udpTable()) {
        if (col.size() < 13) continue;
        const bool held = std::any_of(inodes.begin(), inodes.end(),
                                      [&](const auto& fd) { return fd.second == col[9]; });
        if (!held) continue;
        drops += std::atol(col[12].c_str());
        any = true;
    }
    return any ? drops : -1;
}

// Share of one core, in percent, of `ticks` clock ticks over `seconds`.
double coreShare(long ticks, double seconds) {
    return seconds > 0 ? 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds : 0;
}

// Waits until the child's output has slowed to the trickle of an idle round (at
// most `trickle` lines in 200 ms: the receive thread's "Data (null)" every 60 ms
// and the main thread's lines while it works off its slot buffers), at most `limit`.
void waitQuiet(ChildProcess& child, size_t trickle, milliseconds limit) {
    const auto end = Clock::now() + limit;
    size_t count = child.lineCount();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        const size_t now = child.lineCount();
        if (now - count <= trickle) return;
        count = now;
    }
}

// Periods between consecutive movement messages `text` from `client`, stamped in
// [from, to], in milliseconds.
std::vector<double> periods(const ScriptedServer& server, uint32_t client, const std::string& text,
                            Clock::time_point from, Clock::time_point to) {
    std::vector<double> out;
    std::optional<Clock::time_point> last;
    for (const ServerEvent& e : server.messages(text)) {
        if (e.client != client || e.at < from || e.at > to) continue;
        if (last) out.push_back(msBetween(*last, e.at));
        last = e.at;
    }
    return out;
}

std::string msText(double ms) { return bench::fixed(ms, 2, "ms"); }

// ---------------------------------------------------------------------------
// The coordinate messages of the flood and the drains, "1,ID,x,y" and
// "2,index,x,y" in turns.
std::string coordinateText(uint32_t player, long i) {
    char text[64];
    if (i % 2 == 0) {
        std::snprintf(text, sizeof text, "1,%u,%ld,%ld", player, i % 800, 100 + (i / 800) % 400);
    } else {
        std::snprintf(text, sizeof text, "2,%ld,%ld,%ld", (i / 2) % kMaxObjects, i % 800, 100 + (i / 800) % 400);
    }
    return text;
}

// ---------------------------------------------------------------------------
// Draining a pre-filled socket. The reader (the client, or a bare loop) is
// stopped with SIGSTOP, its socket filled by one sender until the kernel drops,
// and the reader let go with SIGCONT: from then until its socket is empty it
// does nothing but receive and log. The emptiness is seen through a duplicate
// of the reader's descriptor (pidfd_getfd), polled without waiting.

// The descriptor number of a UDP socket that process pid holds, bound to local
// port `local` or connected to remote port `remote` (whichever is not 0), or -1.
// A process may hold sockets it inherited: the ports tell its own.
int udpSocketFd(pid_t pid, uint16_t local, uint16_t remote) {
    const auto port = [](const std::string& address) {
        const size_t colon = address.find(':');
        return colon == std::string::npos ? 0
                                          : static_cast<uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
    };
    std::vector<std::string> inodes;
    for (const auto& col : udpTable()) {
        if (col.size() < 10) continue;
        if ((local != 0 && port(col[1]) == local) || (remote != 0 && port(col[2]) == remote)) inodes.push_back(col[9]);
    }
    int found = -1;
    for (const auto& [fd, inode] : socketInodes(pid))
        if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) found = fd;
    return found;
}

// A duplicate of another process's UDP socket, to see whether anything is queued.
class SocketWatch {
public:
    SocketWatch(pid_t pid, uint16_t local, uint16_t remote) {
        const int target = udpSocketFd(pid, local, remote);
        const int pidfd = target < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            fd_ = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
            if (fd_ < 0) error_ = std::string("pidfd_getfd: ") + std::strerror(errno);
            close(pidfd);
        } else {
            error_ = target < 0 ? "no UDP socket" : std::string("pidfd_open: ") + std::strerror(errno);
        }
    }
    ~SocketWatch() {
        if (fd_ >= 0 && saved_ > 0) {
            const int half = saved_ / 2;  // the kernel doubles what it is given
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &half, sizeof half);
        }
        if (fd_ >= 0) close(fd_);
    }

    // Gives the socket a receive buffer of up to bytes (the kernel's rmem_max caps
    // it); the destructor puts the old size back.
    void enlarge(int bytes) {
        socklen_t length = sizeof saved_;
        if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &saved_, &length) != 0) return;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    bool empty() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    // True once the socket is empty, false when it still is not after limit.
    bool waitEmpty(milliseconds limit) const {
        const auto end = Clock::now() + limit;
        while (!empty()) {
            if (Clock::now() > end) return false;
        }
        return true;
    }

private:
    int fd_ = -1;
    int saved_ = 0;
    std::string error_;
};

// True once every thread of pid is stopped, false after limit.
bool waitStopped(pid_t pid, milliseconds limit) {
    const auto end = Clock::now() + limit;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    for (;;) {
        bool all = true;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.') continue;
                const std::string stat = readFile(dir + "/" + e->d_name + "/stat");
                const size_t close = stat.rfind(')');
                if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') all = false;
            }
            closedir(d);
        }
        if (all) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// One drain: how many datagrams the socket held, and how long the reader took.
struct Drain {
    long queued = 0;
    double us = 0;
    double rate() const { return us > 0 ? static_cast<double>(queued) * 1e6 / us : 0; }
};

// Stops pid, fills its socket with fill() (which returns the datagrams it sent),
// lets it go and times it until the socket is empty. Nothing when the reader did
// not settle, stop or drain in time (it is let go in every case).
std::optional<Drain> drainOnce(pid_t pid, const SocketWatch& watch, const std::function<long()>& fill) {
    if (!watch.waitEmpty(2s)) return std::nullopt;
    std::this_thread::sleep_for(70ms);  // the reader back in its wait, its log written out
    const long drops0 = udpDrops(pid);
    kill(pid, SIGSTOP);
    if (!waitStopped(pid, 1s)) {
        kill(pid, SIGCONT);
        return std::nullopt;
    }
    const long sent = fill();
    std::this_thread::sleep_for(5ms);  // loopback delivers from a backlog: let it settle
    const long drops1 = udpDrops(pid);
    Drain d;
    d.queued = sent - (drops1 - drops0);
    const auto t0 = Clock::now();
    kill(pid, SIGCONT);
    const bool drained = watch.waitEmpty(5s);
    d.us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!drained || drops0 < 0 || drops1 < 0 || d.queued <= 0) return std::nullopt;
    return d;
}

// The default receive buffer holds about 256 of these datagrams, which one wake-up
// of the reader on a busy machine outlasts. For the drains every reader's socket
// gets a larger buffer (kDrainBuffer, capped by the kernel's rmem_max; 4 MB here,
// which the kernel doubles: about 10 000 datagrams), and each fill sends more
// than that, so that a fill ends with the socket full.
constexpr int kDrainBuffer = 4 << 20;
constexpr int kFillDatagrams = 12000;

// A DATA datagram of the transport carrying text (docs/protocol.md): the 16-byte
// session header with the text length, then the text. The bare loop checks
// nothing else, so token, id and sequence number stay 0.
std::string dataDatagram(const std::string& text) {
    std::string d(16, '\0');
    d[0] = 'C';
    d[1] = 'S';
    d[2] = 1;
    d[3] = 6;
    d[14] = static_cast<char>(text.size() >> 8);
    d[15] = static_cast<char>(text.size() & 0xFF);
    return d + text;
}

// A bare receive loop (bench/baselines/udp_sink.cpp) and a socket that feeds it.
struct Sink {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<SocketWatch> watch;
    int feed = -1;
    bool start(bool log, const std::string& root) {
        std::vector<std::string> argv{test_support::binPath("udp_sink")};
        if (log) argv.push_back("--log");
        process = std::make_unique<ChildProcess>(argv, root);
        if (!process->started() || process->waitForPrefix("port ", 5s) != 0) {
            note("udp_sink did not start: " + process->stderrText());
            return false;
        }
        const auto port = static_cast<uint16_t>(std::atoi(process->lines()[0].text.c_str() + 5));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        feed = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // not inherited by the next sink
        if (feed < 0 || connect(feed, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
        watch = std::make_unique<SocketWatch>(process->pid(), port, 0);
        if (!watch->ok()) note("cannot watch udp_sink's socket: " + watch->error());
        watch->enlarge(kDrainBuffer);
        return watch->ok();
    }
    long send(const std::string& text) const {
        const std::string d = dataDatagram(text);
        return ::send(feed, d.data(), d.size(), 0) >= 0 ? 1 : 0;
    }
    ~Sink() {
        watch.reset();
        if (feed >= 0) {
            ::send(feed, "", 0, 0);  // the end
            if (process && process->waitExit(10s) != 0) note("udp_sink did not end: " + process->stderrText());
            close(feed);
        }
    }
};

// ---------------------------------------------------------------------------

struct Bench {
    Options opt;
    std::string root = test_support::sourceRoot();
    std::vector<std::pair<std::string, std::string>> env;
    XServer* xserver = nullptr;
    ScriptedServer* server = nullptr;
    pid_t xvfb = -1;

    // Baseline frame loop figures.
    bench::Summary loopPeriods;
    long loopSlow = 0;  // periods over 17.5 ms
    double loopCpu = -1;
    double loopXvfbCpu = -1;
    long loopHwmKb = -1;

    long menuRssKb = -1, menuHwmKb = -1, roundRssKb = -1, roundHwmKb = -1;

    std::unique_ptr<test_support::ClientUnderX> underX;  // owns what client and input point to
    ChildProcess* client = nullptr;
    XClient* input = nullptr;
    uint32_t id = 0;
    std::string me;

    void baselineFrameLoop();
    void startupPhase();
    void musicPhase();
    bool startClient();
    void cpuPhase();
    void pacingPhase();
    void inputPhase();
    void updatePhase();
    void floodPhase();
    void drainPhase();
    void memoryPhase();
    void quitPhase();
};

// Start-up, with the sound on (SDL's dummy audio driver) and off (a driver that
// does not exist, so that initSound only logs "Sound is off"), in turns: the time
// from the start of the process to its "Render menu" line (everything before the
// menu's first frame: SDL, the window, the fonts, the sound), and its peak and
// resident memory at the start menu. Each client is ended at its menu.
void Bench::startupPhase() {
    std::vector<double> onMs, offMs, onHwm, offHwm, onRss, offRss, ratios;
    for (int r = 0; r < opt.startups; ++r) {
        double ms[2] = {0, 0};
        for (int sound = 0; sound < 2; ++sound) {
            auto env2 = env;
            for (auto& [name, value] : env2)
                if (name == "SDL_AUDIODRIVER") value = sound == 0 ? "dummy" : "no-such-driver";
            const auto t0 = Clock::now();
            ChildProcess c({test_support::binPath("client")}, root, env2);
            const int menu = c.waitForLine("Render menu", 10s);
            if (menu < 0) {
                note("start-up: no start menu within 10 s:\n" + c.stdoutText() + c.stderrText());
                return;
            }
            ms[sound] = msBetween(t0, c.lines()[static_cast<size_t>(menu)].at);
            std::this_thread::sleep_for(300ms);  // the menu's first frames
            const double hwm = statusKb(c.pid(), "VmHWM") / 1024.0, rss = statusKb(c.pid(), "VmRSS") / 1024.0;
            (sound == 0 ? onMs : offMs).push_back(ms[sound]);
            (sound == 0 ? onHwm : offHwm).push_back(hwm);
            (sound == 0 ? onRss : offRss).push_back(rss);
            c.sendSignal(SIGTERM);  // SDL turns it into a window close: the menu ends the process
            if (c.waitExit(5s) < 0) c.sendSignal(SIGKILL);
        }
        if (ms[1] > 0) ratios.push_back(ms[0] / ms[1]);
    }
    const bench::Summary on = bench::summarise(onMs), off = bench::summarise(offMs), ratio = bench::summarise(ratios),
                         hwm = bench::summarise(onHwm), hwmOff = bench::summarise(offHwm);
    note("start-up: " + std::to_string(on.count) + " starts with sound and without; VmRSS at the menu " +
         bench::spreadText(bench::summarise(onRss), 1, 1) + " MB with sound, " +
         bench::spreadText(bench::summarise(offRss), 1, 1) + " MB without");
    bench::row("start-up: process start to the start menu, sound on", bench::spreadText(on, 1, 0) + " ms",
               bench::spreadText(off, 1, 0) + " ms sound off", bench::ratioSpread(ratio), "<= 1.15x",
               bench::verdict(ratio.count > 0 && ratio.median <= 1.15));
    bench::row("memory: client peak resident at the start menu, sound on", bench::spreadText(hwm, 1, 1) + " MB",
               bench::spreadText(hwmOff, 1, 1) + " MB sound off", bench::ratio(hwm.median, hwmOff.median), "<= 25 MB",
               bench::verdict(hwm.count > 0 && hwm.max <= 25));
}

// The music in the round: tracks 0, 1 and 2 played in turn with their keys (each
// is synthesised when it goes on), then the peak and resident memory.
void Bench::musicPhase() {
    const pid_t pid = client->pid();
    const long rss0 = statusKb(pid, "VmRSS"), hwm0 = statusKb(pid, "VmHWM");
    std::string steps;
    for (unsigned long key : {XK_1, XK_2, XK_3}) {
        input->tap(key);
        std::this_thread::sleep_for(1500ms);  // the key's one-second hold-off and a little
        steps += (steps.empty() ? "" : ", ") + std::to_string(statusKb(pid, "VmHWM") / 1024) + " MB";
    }
    input->tap(XK_m);
    std::this_thread::sleep_for(1500ms);
    const long rss1 = statusKb(pid, "VmRSS"), hwm1 = statusKb(pid, "VmHWM");
    note("music: VmHWM after each of the three tracks " + steps + "; VmRSS " + std::to_string(rss0) + " -> " +
         std::to_string(rss1) + " kB");
    bench::row("memory: client VmRSS / VmHWM after playing the three tracks",
               bench::fixed(rss1 / 1024.0, 1) + " / " + bench::fixed(hwm1 / 1024.0, 1) + " MB",
               bench::fixed(rss0 / 1024.0, 1) + " / " + bench::fixed(hwm0 / 1024.0, 1) + " MB before", "-", "-", "-");
}

void Bench::baselineFrameLoop() {
    const double seconds = opt.pacingSeconds + 1.5;
    const size_t from = server->eventCount();
    ChildProcess loop({test_support::binPath("frame_loop"), "--seconds", bench::fixed(seconds, 1)}, root, env);
    const int joined = loop.waitForPrefix("joined as ", 10s);
    if (joined < 0) {
        note("the bare frame loop did not join: " + loop.stderrText());
        return;
    }
    const uint32_t loopId = server->waitForJoin(5s, from);
    std::this_thread::sleep_for(1s);  // past the first frames
    const auto t0 = Clock::now();
    const long c0 = cpuTicks(loop.pid()), x0 = xvfb > 0 ? cpuTicks(xvfb) : -1;
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.pacingSeconds));
    const auto t1 = Clock::now();
    const long c1 = cpuTicks(loop.pid()), x1 = xvfb > 0 ? cpuTicks(xvfb) : -1;
    loopHwmKb = statusKb(loop.pid(), "VmHWM");
    const double span = msBetween(t0, t1) / 1000;
    if (c0 >= 0 && c1 >= 0) loopCpu = coreShare(c1 - c0, span);
    if (x0 >= 0 && x1 >= 0) loopXvfbCpu = coreShare(x1 - x0, span);
    const std::vector<double> sample = periods(*server, loopId, std::to_string(loopId) + ",right", t0, t1);
    loopPeriods = bench::summarise(sample);
    loopSlow = std::count_if(sample.begin(), sample.end(), [](double ms) { return ms > 17.5; });
    if (loop.waitExit(10s) != 0) note("the bare frame loop did not end cleanly: " + loop.stderrText());
    note("bare frame loop: " + std::to_string(loopPeriods.count) + " periods, median " + msText(loopPeriods.median) +
         ", CPU " + bench::fixed(loopCpu, 1) + "% of a core");
}

bool Bench::startClient() {
    const size_t from = server->eventCount();
    underX = std::make_unique<test_support::ClientUnderX>(test_support::ClientUnderX::Env{}, xserver);
    if (!underX->ok()) {
        note(underX->error());
        return false;
    }
    client = &underX->process();
    input = &underX->input();
    if (underX->reachStartMenu() < 0) {
        note("no start menu: waited for " + underX->failure() + ":\n" + client->stdoutText() + client->stderrText());
        return false;
    }
    menuRssKb = statusKb(client->pid(), "VmRSS");
    menuHwmKb = statusKb(client->pid(), "VmHWM");
    const int port = underX->leaveStartMenu();
    id = port < 0 ? 0 : server->waitForJoin(5s, from);
    if (id == 0) {
        note("the client did not join the server:\n" + client->stdoutText());
        return false;
    }
    me = std::to_string(id);
    server->send(id, "3,2,noplayers", true);
    if (client->waitForLine(kDumpEnd, 10s) < 0) {
        note("no round after 3,2,noplayers:\n" + client->stdoutText());
        return false;
    }
    std::this_thread::sleep_for(500ms);
    roundRssKb = statusKb(client->pid(), "VmRSS");
    roundHwmKb = statusKb(client->pid(), "VmHWM");
    note("client " + std::to_string(client->pid()) + " joined as " + me + " and plays a round of 2");
    return true;
}

void Bench::cpuPhase() {
    const pid_t pid = client->pid();
    const auto t0 = Clock::now();
    const auto threads0 = threadTicks(pid);
    const long x0 = xvfb > 0 ? cpuTicks(xvfb) : -1;
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.cpuSeconds));
    const auto threads1 = threadTicks(pid);
    const long x1 = xvfb > 0 ? cpuTicks(xvfb) : -1;
    const double span = msBetween(t0, Clock::now()) / 1000;
    long total = 0, mainThread = 0, busiestOther = 0;
    for (const auto& [tid, ticks] : threads1) {
        auto before = threads0.find(tid);
        const long used = ticks - (before == threads0.end() ? 0 : before->second);
        total += used;
        if (tid == pid) {
            mainThread = used;
        } else {
            busiestOther = std::max(busiestOther, used);
        }
    }
    const double share = coreShare(total, span);
    const std::string base = loopCpu >= 0 ? bench::fixed(loopCpu, 1) + "% bare frame loop" : "-";
    bench::row("CPU: client in a round, nothing held", bench::fixed(share, 2) + "% of a core", base,
               loopCpu > 0 ? bench::ratio(share, loopCpu) : "-", "< 5%", bench::verdict(share < 5));
    bench::row("CPU: client main thread (draws, input, events)", bench::fixed(coreShare(mainThread, span), 1) + "%",
               base, "-", "-", "-");
    bench::row("CPU: client busiest other thread (of " + std::to_string(threads1.size() - 1) + ")",
               bench::fixed(coreShare(busiestOther, span), 1) + "%", "-", "-", "-", "-");
    if (x0 >= 0 && x1 >= 0) {
        const double xs = coreShare(x1 - x0, span);
        bench::row("CPU: Xvfb while the client runs", bench::fixed(xs, 1) + "%",
                   loopXvfbCpu >= 0 ? bench::fixed(loopXvfbCpu, 1) + "% with bare loop" : "-",
                   loopXvfbCpu > 0 ? bench::ratio(xs, loopXvfbCpu) : "-", "-", "-");
    }
}

void Bench::pacingPhase() {
    const std::string right = me + ",right";
    input->keyDown(XK_Right);
    const auto down = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(opt.pacingSeconds + 0.5));
    const auto until = Clock::now();
    input->keyUp(XK_Right);
    std::this_thread::sleep_for(300ms);
    // From half a second after the key went down: the first message is the input figure.
    const std::vector<double> sample = periods(*server, id, right, down + 500ms, until);
    const bench::Summary s = bench::summarise(sample);
    const long slow = std::count_if(sample.begin(), sample.end(), [](double ms) { return ms > 17.5; });
    const std::string base = "16.00 ms";
    note("pacing: " + std::to_string(s.count) + " periods over " + bench::fixed(opt.pacingSeconds, 1) + " s, min " +
         msText(s.min) + ", mean " + msText(s.mean));
    if (s.count == 0) {
        bench::row("pacing: frame period (Right held)", "no messages", base, "-", "-", "MISSED");
        return;
    }
    bench::row("pacing: frame period median (Right held)", msText(s.median), base, bench::ratio(s.median, kFrameMs),
               "16 ms +-3%", bench::verdict(std::fabs(s.median - kFrameMs) <= 0.03 * kFrameMs));
    bench::row("pacing: frame period p99", msText(s.p99), base, bench::ratio(s.p99, kFrameMs), "< 17.5 ms",
               bench::verdict(s.p99 < 17.5));
    bench::row("pacing: frame period max", msText(s.max), base, bench::ratio(s.max, kFrameMs), "-", "-");
    bench::row("pacing: periods over 17.5 ms", std::to_string(slow) + " of " + std::to_string(s.count),
               loopPeriods.count > 0
                   ? std::to_string(loopSlow) + " of " + std::to_string(loopPeriods.count) + " bare loop"
                   : "-",
               "-", "-", "-");
    if (loopPeriods.count > 0) {
        bench::row("pacing: bare frame loop median / p99 / max",
                   bench::fixed(loopPeriods.median, 2) + " / " + bench::fixed(loopPeriods.p99, 2) + " / " +
                       bench::fixed(loopPeriods.max, 2) + " ms",
                   base, bench::ratio(loopPeriods.median, kFrameMs), "-", "-");
    }
}

void Bench::inputPhase() {
    const std::string right = me + ",right";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> jitterUs(0, 17000);  // spreads key-downs over the frame
    std::vector<double> latencies;
    int missing = 0;
    for (int i = 0; i < opt.latencySamples; ++i) {
        std::this_thread::sleep_for(150ms + std::chrono::microseconds(jitterUs(random)));
        const size_t from = server->eventCount();
        Clock::time_point seen{};
        const auto down = Clock::now();
        input->keyDown(XK_Right);
        const int found = server->waitFor(
            [&](const ServerEvent& e) {
                if (e.kind != ServerEvent::Message || e.client != id || e.text != right || e.at < down) return false;
                seen = e.at;
                return true;
            },
            1s, from);
        input->keyUp(XK_Right);
        if (found < 0) {
            ++missing;
        } else {
            latencies.push_back(msBetween(down, seen));
        }
    }
    std::this_thread::sleep_for(200ms);
    const bench::Summary s = bench::summarise(latencies);
    note("input: " + std::to_string(s.count) + " samples, " + std::to_string(missing) + " without a message, min " +
         msText(s.min) + ", max " + msText(s.max));
    const std::string base = "16 ms (1 frame)";
    bench::row("input latency: key down to message, median", msText(s.median), base, bench::ratio(s.median, kFrameMs),
               "<= 16 ms", bench::verdict(s.count > 0 && missing == 0 && s.median <= kFrameMs));
    bench::row("input latency: p99 (" + std::to_string(s.count) + " presses)", msText(s.p99), base,
               bench::ratio(s.p99, kFrameMs), "<= 32 ms",
               bench::verdict(s.count > 0 && missing == 0 && s.p99 <= 2 * kFrameMs));
}

void Bench::updatePhase() {
    const long count = std::lround(opt.updateSeconds * 60);
    constexpr long kColumns = 700;  // (x, y) = (10 + k % 700, 20 + k / 700): unique per message
    std::vector<Clock::time_point> sentAt(static_cast<size_t>(count));
    const size_t from = client->lineCount();
    const auto start = Clock::now();
    for (long k = 0; k < count; ++k) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(static_cast<double>(k) / 60.0)));
        const std::string text = "1," + me + "," + std::to_string(10 + k % kColumns) + "," +
                                 std::to_string(20 + k / kColumns);
        sentAt[static_cast<size_t>(k)] = Clock::now();
        server->send(id, text, false);
    }
    std::this_thread::sleep_for(500ms);
    std::vector<double> latencies;
    std::vector<bool> seen(static_cast<size_t>(count), false);
    const std::vector<LogLine> lines = client->lines();
    for (size_t i = from; i < lines.size(); ++i) {
        int x = 0, y = 0;
        if (std::sscanf(lines[i].text.c_str(), "Change player coordinate to [%d, %d]", &x, &y) != 2) continue;
        const long k = static_cast<long>(y - 20) * kColumns + (x - 10);
        if (x < 10 || x >= 10 + kColumns || k < 0 || k >= count || seen[static_cast<size_t>(k)]) continue;
        seen[static_cast<size_t>(k)] = true;
        latencies.push_back(msBetween(sentAt[static_cast<size_t>(k)], lines[i].at));
    }
    const bench::Summary s = bench::summarise(latencies);
    const long lost = count - static_cast<long>(s.count);
    note("update: " + std::to_string(s.count) + " of " + std::to_string(count) + " applied, min " + msText(s.min) +
         ", max " + msText(s.max));
    const std::string base = "16 ms (1 frame)";
    bench::row("update latency: message to log line, median (60/s)", msText(s.median), base,
               bench::ratio(s.median, kFrameMs), "<= 16 ms", bench::verdict(s.count > 0 && s.median <= kFrameMs));
    bench::row("update latency: p99 (" + std::to_string(count) + " messages, " + std::to_string(lost) + " not applied)",
               msText(s.p99), base, bench::ratio(s.p99, kFrameMs), "<= 32 ms",
               bench::verdict(s.count > 0 && s.p99 <= 2 * kFrameMs));
}

void Bench::floodPhase() {
    const pid_t pid = client->pid();
    const long drops0 = udpDrops(pid);
    const size_t from = client->lineCount();
    long sent = 0, refused = 0;
    const auto start = Clock::now();
    const auto end = start +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.floodSeconds));
    for (long i = 0; Clock::now() < end; ++i) {
        if (server->send(id, coordinateText(id, i), false) == 0) {
            ++sent;
        } else {
            ++refused;
        }
    }
    const double sendSeconds = msBetween(start, Clock::now()) / 1000;
    waitQuiet(*client, 50, 30s);
    const long drops1 = udpDrops(pid);
    const std::vector<LogLine> lines = client->lines();
    long data = 0, written = 0, taken = 0;
    std::optional<Clock::time_point> first, last;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& t = lines[i].text;
        if (startsWith(t, "Data ")) {
            if (t == "Data (null)") continue;
            ++data;
            if (!first) first = lines[i].at;
            last = lines[i].at;
        } else if (startsWith(t, "Write ")) {
            ++written;
        } else if (startsWith(t, "Get data ")) {
            ++taken;
        }
    }
    const double seconds = first && last ? msBetween(*first, *last) / 1000 : 0;
    const double rate = seconds > 0 ? static_cast<double>(written) / seconds : 0;
    // The flood keeps slot buffer 1 full, so the main thread takes one player event
    // in every frame: their count while the flood lasts gives its frame rate.
    long playerEvents = 0;
    for (size_t i = from; first && i < lines.size(); ++i) {
        const std::string& t = lines[i].text;
        if (lines[i].at >= *first && lines[i].at <= *last && startsWith(t, "Get data ") && t.size() > 12 &&
            t.compare(t.size() - 12, 12, " from slot 1") == 0)
            ++playerEvents;
    }
    const double frameRate = seconds > 0 ? static_cast<double>(playerEvents) / seconds : 0;
    const long kernel = drops0 >= 0 && drops1 >= 0 ? drops1 - drops0 : -1;

    note("flood: sent " + std::to_string(sent) + " in " + bench::fixed(sendSeconds, 2) + " s (" +
         std::to_string(refused) + " refused by the server side), " + std::to_string(data) + " received, " +
         std::to_string(written) + " filed, " + std::to_string(taken) + " taken out by the main thread");

    // One scripted sender cannot keep the client busy: this is the client under
    // load, not its limit (that is the drain figure).
    const double sentRate = sendSeconds > 0 ? static_cast<double>(sent) / sendSeconds : 0;
    bench::row("receive: filed per second from one scripted sender (continuous)", bench::fixed(rate / 1000, 1, "k/s"),
               bench::fixed(sentRate / 1000, 1, "k/s sent"), bench::ratio(rate, sentRate), "-", "-");
    bench::row("receive: main thread frames per second during the flood", bench::fixed(frameRate, 1, "/s"), "62.5/s",
               bench::ratio(frameRate, 62.5), "-", "-");
    const auto pct = [&](long n) { return sent > 0 ? " (" + bench::fixed(100.0 * n / sent, 1) + "%)" : ""; };
    bench::row("receive: dropped by the kernel (client socket full)",
               kernel >= 0 ? std::to_string(kernel) + pct(kernel) : "unknown", "-", "-", "-", "-");
    if (kernel >= 0) {
        const long transport = sent - kernel - data;
        bench::row("receive: dropped by the transport", std::to_string(transport) + pct(transport), "-", "-", "-", "-");
    }
    bench::row("receive: filed then overwritten in full slot buffers",
               std::to_string(std::max(0L, written - taken)) + pct(std::max(0L, written - taken)), "-", "-", "-", "-");
}

void Bench::drainPhase() {
    Sink bare, logged;
    SocketWatch watch(client->pid(), 0, server->port());  // the client's socket is connected to the server
    if (!watch.ok()) {
        note("cannot watch the client's socket: " + watch.error());
        return;
    }
    watch.enlarge(kDrainBuffer);
    if (!bare.start(false, root) || !logged.start(true, root)) return;
    const size_t from = client->lineCount();
    long next = 0;  // the same texts for all three readers, fill by fill
    std::vector<double> clientRate, bareRate, loggedRate, toLogged, toBare, loggedToBare;
    long clientQueued = 0, failed = 0;
    for (int r = 0; r < opt.drainFills; ++r) {
        const long first = next;
        next += kFillDatagrams;
        const auto fillClient = [&] {
            long n = 0;
            for (long i = first; i < first + kFillDatagrams; ++i)
                n += server->send(id, coordinateText(id, i), false) == 0;
            return n;
        };
        const auto fillSink = [&](const Sink& sink) {
            return [&sink, first] {
                long n = 0;
                for (long i = first; i < first + kFillDatagrams; ++i) n += sink.send(coordinateText(1, i));
                return n;
            };
        };
        // The order turns from fill to fill, so that a change of load falls on all three.
        std::optional<Drain> c, b, l;
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
                case 0: c = drainOnce(client->pid(), watch, fillClient); break;
                case 1: b = drainOnce(bare.process->pid(), *bare.watch, fillSink(bare)); break;
                default: l = drainOnce(logged.process->pid(), *logged.watch, fillSink(logged)); break;
            }
        }
        if (!c || !b || !l) {
            ++failed;
            continue;
        }
        clientQueued += c->queued;
        clientRate.push_back(c->rate());
        bareRate.push_back(b->rate());
        loggedRate.push_back(l->rate());
        toLogged.push_back(c->rate() / l->rate());
        toBare.push_back(c->rate() / b->rate());
        loggedToBare.push_back(l->rate() / b->rate());
    }
    waitQuiet(*client, 50, 10s);
    long data = 0;
    const std::vector<LogLine> lines = client->lines();
    for (size_t i = from; i < lines.size(); ++i)
        if (startsWith(lines[i].text, "Data ") && lines[i].text != "Data (null)") ++data;
    note("drain: " + std::to_string(clientRate.size()) + " fills of " + std::to_string(kFillDatagrams) + " sent (" +
         std::to_string(failed) + " not timed); the client's socket held " + std::to_string(clientQueued) +
         " in all and it logged " + std::to_string(data) + " Data lines");
    if (clientRate.empty()) {
        bench::row("receive: pre-filled socket drained by the client", "not measured", "-", "-", ">= 0.5x", "MISSED");
        return;
    }
    const bench::Summary c = bench::summarise(clientRate), b = bench::summarise(bareRate),
                         l = bench::summarise(loggedRate), ratio = bench::summarise(toLogged);
    const auto kps = [](const bench::Summary& s) { return bench::spreadText(s, 1e-3, 0) + " k/s"; };
    const std::string fills = " (" + std::to_string(clientQueued / static_cast<long>(clientRate.size())) + " queued, " +
                              std::to_string(clientRate.size()) + " fills)";
    bench::row("receive: pre-filled socket drained by the client" + fills, kps(c), kps(l) + " bare loop, same lines",
               bench::ratioSpread(ratio), ">= 0.5x", bench::verdict(ratio.median >= 0.5));
    bench::row("receive: the client against the bare loop without lines", kps(c), kps(b) + " bare loop",
               bench::ratioSpread(bench::summarise(toBare)), "-", "-");
    bench::row("receive: bare loop with the client's lines, against it without", kps(l), kps(b) + " bare loop",
               bench::ratioSpread(bench::summarise(loggedToBare)), "-", "-");
}

void Bench::memoryPhase() {
    const pid_t pid = client->pid();
    const long rss0 = statusKb(pid, "VmRSS"), hwm0 = statusKb(pid, "VmHWM");
    const size_t from = client->lineCount();
    const long target = opt.memoryMessages;
    constexpr long kWindow = 64;  // in flight at once: well inside the socket's buffer
    long sent = 0, delivered = 0;
    const auto limit = Clock::now() + 180s;
    std::vector<std::string> samples;
    long nextSample = target / 4;
    // Each received message prints two lines; the main thread's few lines a frame
    // make this count run a little ahead, and the exact count below tops it up.
    for (int round = 0; round < 4 && delivered < target && Clock::now() < limit; ++round) {
        const size_t lines0 = client->lineCount();
        const long goal = target - delivered;
        long roundSent = 0;
        while (Clock::now() < limit) {
            const long approx = static_cast<long>(client->lineCount() - lines0) / 2;
            if (approx >= goal) break;
            if (roundSent - approx >= kWindow) {
                std::this_thread::yield();
                continue;
            }
            if (server->send(id, coordinateText(id, sent), false) == 0) ++roundSent;
            ++sent;
            if (delivered + approx >= nextSample) {
                samples.push_back(std::to_string(nextSample / 1000) + "k: " + std::to_string(statusKb(pid, "VmRSS")) +
                                  " kB");
                nextSample += target / 4;
            }
        }
        waitQuiet(*client, 50, 20s);
        delivered = 0;
        const std::vector<LogLine> lines = client->lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (startsWith(lines[i].text, "Data ") && lines[i].text != "Data (null)") ++delivered;
    }
    std::this_thread::sleep_for(500ms);
    const long rss1 = statusKb(pid, "VmRSS"), hwm1 = statusKb(pid, "VmHWM");
    std::string trend;
    for (const std::string& s : samples) trend += (trend.empty() ? "" : ", ") + s;
    note("memory: " + std::to_string(delivered) + " messages received; VmRSS " + std::to_string(rss0) + " -> " +
         std::to_string(rss1) + " kB (" + trend + "), VmHWM " + std::to_string(hwm0) + " -> " + std::to_string(hwm1) +
         " kB");
    constexpr long kFlatKb = 256;  // allocator and page noise, far below any per-message growth
    const std::string million = std::to_string(delivered / 1000) + "k messages";
    bench::row("memory: client peak resident (VmHWM)", bench::fixed(hwm1 / 1024.0, 1, "MB"),
               loopHwmKb > 0 ? bench::fixed(loopHwmKb / 1024.0, 1, "MB bare frame loop") : "-",
               loopHwmKb > 0 ? bench::ratio(static_cast<double>(hwm1), static_cast<double>(loopHwmKb)) : "-", "-", "-");
    bench::row("memory: client VmRSS / VmHWM at the start menu",
               bench::fixed(menuRssKb / 1024.0, 1) + " / " + bench::fixed(menuHwmKb / 1024.0, 1) + " MB", "-", "-", "-",
               "-");
    bench::row("memory: client VmRSS / VmHWM in the round, before the floods",
               bench::fixed(roundRssKb / 1024.0, 1) + " / " + bench::fixed(roundHwmKb / 1024.0, 1) + " MB", "-", "-",
               "-", "-");
    bench::row("memory: VmRSS growth over " + million, std::to_string(rss1 - rss0) + " kB",
               bench::fixed(rss0 / 1024.0, 1, "MB before"),
               bench::ratio(static_cast<double>(rss1), static_cast<double>(rss0)), "flat (< 256 kB)",
               bench::verdict(delivered >= target && rss1 - rss0 < kFlatKb));
    bench::row("memory: VmHWM growth over " + million, std::to_string(hwm1 - hwm0) + " kB",
               bench::fixed(hwm0 / 1024.0, 1, "MB before"),
               bench::ratio(static_cast<double>(hwm1), static_cast<double>(hwm0)), "flat (< 256 kB)",
               bench::verdict(delivered >= target && hwm1 - hwm0 < kFlatKb));
}

void Bench::quitPhase() {
    input->tap(XK_Escape);
    const bool quit = server->waitForMessage(me + ",quit", 5s) >= 0;
    const int code = client->waitExit(10s);
    bench::row("exit: Escape after the benchmarks",
               "quit " + std::string(quit ? "sent" : "missing") + ", exit code " + std::to_string(code), "-", "-",
               "quit, 0", bench::verdict(quit && code == 0));
}

bool parseOptions(int argc, char** argv, Options* opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quick") {
            *opt = Options{3, 4, 15, 3, 2, 100000, 8, 3};
        } else if (a == "--cpu-seconds" && hasValue) {
            opt->cpuSeconds = std::atof(argv[++i]);
        } else if (a == "--pacing-seconds" && hasValue) {
            opt->pacingSeconds = std::atof(argv[++i]);
        } else if (a == "--latency-samples" && hasValue) {
            opt->latencySamples = std::atoi(argv[++i]);
        } else if (a == "--update-seconds" && hasValue) {
            opt->updateSeconds = std::atof(argv[++i]);
        } else if (a == "--flood-seconds" && hasValue) {
            opt->floodSeconds = std::atof(argv[++i]);
        } else if (a == "--memory-messages" && hasValue) {
            opt->memoryMessages = std::atol(argv[++i]);
        } else if (a == "--drain-fills" && hasValue) {
            opt->drainFills = std::atoi(argv[++i]);
        } else if (a == "--startups" && hasValue) {
            opt->startups = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "client_bench: unknown or incomplete argument '%s'\n", a.c_str());
            return false;
        }
    }
    const auto inRange = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    if (!inRange(opt->cpuSeconds, 1, 300) || !inRange(opt->pacingSeconds, 1, 300) ||
        !inRange(opt->latencySamples, 1, 1000) || !inRange(opt->updateSeconds, 1, 300) ||
        !inRange(opt->floodSeconds, 1, 60) || !inRange(static_cast<double>(opt->memoryMessages), 1000, 1e8) ||
        !inRange(opt->drainFills, 1, 1000) || !inRange(opt->startups, 1, 100)) {
        std::fprintf(stderr, "client_bench: out of range: seconds 1..300 (flood 1..60), samples 1..1000, "
                             "memory messages 1000..100000000, drain fills 1..1000, start-ups 1..100\n");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, &options)) return 2;

    XServer xserver(1024, 768);
    if (!xserver.ok()) {
        note("no private X server: " + xserver.error());
        return 2;
    }
    note("waiting for UDP port 1025 on 127.0.0.1 (up to 60 s)");
    ScriptedServer server(1025, 60s);
    if (!server.ok()) {
        note(server.error() + ": another game server or a test holds the port; run again once it is free");
        return 2;
    }
    // Declared after the X server and the port, so that the client and the X
    // connection end before them.
    Bench b;
    b.opt = options;
    b.xserver = &xserver;
    b.server = &server;
    b.xvfb = childNamed("Xvfb");
    b.env = {{"DISPLAY", xserver.display()}, {"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}};

    const auto phase = [&](const char* name, auto&& body) {
        const auto t0 = Clock::now();
        body();
        note(std::string(name) + " took " + bench::fixed(msBetween(t0, Clock::now()) / 1000, 1, "s"));
    };
    phase("start-up", [&] { b.startupPhase(); });
    phase("bare frame loop", [&] { b.baselineFrameLoop(); });
    if (!b.startClient()) return 2;
    phase("cpu", [&] { b.cpuPhase(); });
    phase("pacing", [&] { b.pacingPhase(); });
    phase("input", [&] { b.inputPhase(); });
    phase("update", [&] { b.updatePhase(); });
    phase("flood", [&] { b.floodPhase(); });
    phase("drain", [&] { b.drainPhase(); });
    phase("memory", [&] { b.memoryPhase(); });
    phase("music", [&] { b.musicPhase(); });
    b.quitPhase();
    return 0;
}
