// Measuring real processes of the game from outside, for the benchmarks that run the
// server, the bots and the client as a player would (server_bench, round_bench): CPU
// time and wake-ups of a process or one thread from /proc, a free UDP port, and the
// server's log read for when a round runs. Linux only. Single-threaded use.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace bench {

inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The thread ids of a process.
inline std::vector<long> threadsOf(pid_t pid) {
    std::vector<long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(std::atol(e->d_name));
        closedir(d);
    }
    return out;
}

// Time on a CPU of one thread so far, in nanoseconds (the first field of its
// schedstat: exact, where stat's utime and stime count 10 ms ticks); -1 when gone.
inline long long threadCpuNs(pid_t pid, long tid) {
    const std::string text = readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    if (text.empty()) return -1;
    return std::atoll(text.c_str());
}

// Of every thread of the process together.
inline long long processCpuNs(pid_t pid) {
    long long sum = 0;
    for (long tid : threadsOf(pid)) {
        const long long ns = threadCpuNs(pid, tid);
        if (ns > 0) sum += ns;
    }
    return sum;
}

// How often the process's threads went to sleep of their own accord so far (each is one
// wake-up later): voluntary_ctxt_switches of every thread's status, summed.
inline long long voluntarySwitches(pid_t pid) {
    long long sum = 0;
    for (long tid : threadsOf(pid)) {
        std::istringstream in(readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::atoll(line.c_str() + 24);
    }
    return sum;
}

// A UDP port on 127.0.0.1 that was free a moment ago (0 when none could be had).
inline int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Whether the server's log (its "round N starts" and "round N won" lines, as read with
// their time stamps) shows a round running from `from` to `to` throughout.
inline bool roundRan(const test_support::ChildProcess& server, test_support::Clock::time_point from,
                     test_support::Clock::time_point to) {
    bool running = false;
    for (const test_support::LogLine& line : server.lines()) {
        if (line.at > to) break;
        const bool starts = line.text.find(" starts (") != std::string::npos;
        const bool won = line.text.find(" won by team ") != std::string::npos;
        if (line.at <= from) {
            if (starts) running = true;
            if (won) running = false;
        } else if (won) {
            return false;
        }
    }
    return running;
}

}  // namespace bench
