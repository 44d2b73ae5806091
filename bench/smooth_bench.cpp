// How smoothly a full server plays, as one person sees it: the real server on
// loopback (with --log-positions, its truth once a tick), five bots of one
// process (`bot --count 5`) and build/bin/client in a window on a private Xvfb,
// its player run back and forth by XTest keys. Six players; the rounds are
// measured from one second after their start to the win.
//
// The client reaches the server through a relay on 127.0.0.1:1025 (the client's
// built-in server address) that forwards every datagram both ways unchanged and
// stamps the client's movement messages: one goes out every frame while a key is
// held, so their periods are the client's frame periods.
//
// From the client's log, stamped as its lines arrive, and the server's truth:
//   per player, the local one and every other that moves: changes of its applied
//   position per second and the gaps between them while the client is behind the
//   truth (median, p99, max), how long the shown position was stale at most, and
//   the distance in px between the applied position and the truth (mean, p99);
//   the time from a coordinate's "Data" line to its "Get data" line (p99);
//   frames later than 20 ms.
//
//   smooth_bench [--rounds N] [--reaction MS] [--server-port N] [--keep-logs DIR]
//
// --keep-logs writes server.log and client.log into DIR, each line behind its
// stamp in milliseconds from the first round's start.
//
// Run it in a private network namespace (bench/run --only smooth does): it binds
// UDP port 1025. Table rows on stdout (report.h); progress on stderr. Every wait
// is bounded; exit code 2 when the X server, a program or the port is not there.
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_under_x.h"
#include "graphics/graphics.h"
#include "report.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test_support::ChildProcess;
using test_support::Clock;
using test_support::LogLine;
using test_support::XClient;

constexpr int kPlayers = 6;
constexpr double kLateFrameMs = 20.0;
constexpr auto kRunLeg = 1000ms;  // each leg of the local player's back and forth: 240 px

void note(const std::string& text) {
    std::fprintf(stderr, "smooth_bench: %s\n", text.c_str());
    std::fflush(stderr);
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

struct Options {
    int rounds = 2;
    int reactionMs = 0;
    int serverPort = 7025;
    std::string keepLogs;  // a folder for the server's and the client's stamped lines
};

bool parseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int low, int high, int* out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < low || v > high) return false;
            *out = static_cast<int>(v);
            return true;
        };
        bool ok = false;
        if (a == "--keep-logs" && i + 1 < argc) {
            o->keepLogs = argv[++i];
            continue;
        }
        if (a == "--rounds") ok = value(1, 20, &o->rounds);
        if (a == "--reaction") ok = value(0, 5000, &o->reactionMs);
        if (a == "--server-port") ok = value(1026, 65535, &o->serverPort);
        if (!ok) {
            std::fprintf(stderr,
                         "smooth_bench: bad argument '%s'\nUsage: smooth_bench [--rounds 1..20] [--reaction MS] "
                         "[--server-port 1026..65535] [--keep-logs DIR]\n",
                         a.c_str());
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The relay between the client and the server.

class Relay {
public:
    Relay(uint16_t listenPort, uint16_t serverPort) {
        front_ = socket(AF_INET, SOCK_DGRAM, 0);
        back_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(listenPort);
        if (front_ < 0 || back_ < 0 || bind(front_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            error_ = std::string("cannot bind UDP port ") + std::to_string(listenPort) + ": " + std::strerror(errno);
            return;
        }
        at.sin_port = htons(serverPort);
        if (connect(back_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            error_ = std::string("cannot reach the server's port: ") + std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (front_ >= 0) close(front_);
        if (back_ >= 0) close(back_);
    }
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Stamps of the client's movement messages (DATA texts such as "6,right").
    std::vector<Clock::time_point> moves() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return moves_;
    }

private:
    void run() {
        unsigned char buffer[2048];
        sockaddr_in client{};
        bool known = false;
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            if (poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                socklen_t len = sizeof client;
                ssize_t n = recvfrom(front_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &len);
                if (n > 0) {
                    known = true;
                    auto at = Clock::now();
                    // DATA (kind 6): the text's length at 14, the text at 16.
                    if (n >= 16 && buffer[0] == 0x43 && buffer[1] == 0x53 && buffer[3] == 6) {
                        std::string text(reinterpret_cast<char*>(buffer) + 16, static_cast<size_t>(n) - 16);
                        if (text.find(",right") != std::string::npos || text.find(",left") != std::string::npos) {
                            std::lock_guard<std::mutex> hold(mutex_);
                            moves_.push_back(at);
                        }
                    }
                    send(back_, buffer, static_cast<size_t>(n), 0);
                }
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = recv(back_, buffer, sizeof buffer, 0);
                if (n > 0 && known) {
                    sendto(front_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                           sizeof client);
                }
            }
        }
    }

    int front_ = -1;
    int back_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> moves_;
};

// ---------------------------------------------------------------------------
// What the logs say.

struct Pos {
    int x = 0;
    int y = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};

double distance(Pos a, Pos b) { return std::hypot(a.x - b.x, a.y - b.y); }

struct Sample {
    Clock::time_point at;
    Pos pos;
};

struct Window {
    Clock::time_point from;
    Clock::time_point to;
    bool holds(Clock::time_point t) const { return t >= from && t <= to; }
};

// Every tick's truth, by player id: from "positions T id:x,y ..." lines.
std::map<int, std::vector<Sample>> truthOf(const std::vector<LogLine>& serverLines) {
    std::map<int, std::vector<Sample>> out;
    for (const LogLine& line : serverLines) {
        size_t at = line.text.find("server: positions ");
        if (at == std::string::npos) continue;
        const char* cursor = line.text.c_str() + at + 18;
        while (*cursor && *cursor != ' ') ++cursor;  // the tick
        int id = 0, x = 0, y = 0, used = 0;
        while (std::sscanf(cursor, " %d:%d,%d%n", &id, &x, &y, &used) == 3) {
            out[id].push_back({line.at, {x, y}});
            cursor += used;
        }
    }
    return out;
}

// The client's applied positions, by player id: its "Get data id,x,y from slot 1"
// lines where the position differs from the one applied before.
std::map<int, std::vector<Sample>> changesOf(const std::vector<LogLine>& clientLines) {
    std::map<int, std::vector<Sample>> out;
    std::map<int, Pos> last;
    for (const LogLine& line : clientLines) {
        int id = 0, x = 0, y = 0;
        char tail[16] = {};
        if (std::sscanf(line.text.c_str(), "Get data %d,%d,%d from slot %15s", &id, &x, &y, tail) != 4 ||
            std::strcmp(tail, "1") != 0) {
            continue;
        }
        Pos p{x, y};
        auto it = last.find(id);
        if (it != last.end() && it->second == p) continue;
        last[id] = p;
        out[id].push_back({line.at, p});
    }
    return out;
}

// Milliseconds from each player coordinate's "Data 1,..." line to its "Get data"
// line, in the rounds. The slot buffer is followed as the client keeps it: first
// in, first out, the oldest overwritten when full, so an overwritten event is
// skipped rather than matched to a later one with the same text.
std::vector<double> applyLatencies(const std::vector<LogLine>& clientLines, const std::vector<Window>& rounds) {
    std::vector<double> out;
    std::deque<std::pair<std::string, Clock::time_point>> slot;
    for (const LogLine& line : clientLines) {
        if (startsWith(line.text, "Data 1,")) {
            slot.emplace_back(line.text.substr(7), line.at);
        } else if (startsWith(line.text, "Get data ") && line.text.size() > 22 &&
                   line.text.compare(line.text.size() - 12, 12, " from slot 1") == 0) {
            std::string text = line.text.substr(9, line.text.size() - 9 - 12);
            while (!slot.empty() && slot.front().first != text) slot.pop_front();
            if (slot.empty()) continue;
            bool inRound = std::any_of(rounds.begin(), rounds.end(), [&](const Window& w) { return w.holds(line.at); });
            if (inRound) out.push_back(msBetween(slot.front().second, line.at));
            slot.pop_front();
        } else if (startsWith(line.text, "------------ Print world data")) {
            slot.clear();  // a round's set-up: the buffers were emptied at the end of the last
        }
    }
    return out;
}

struct PlayerFigures {
    int id = 0;
    bool moved = false;
    double changesPerSecond = 0;
    bench::Summary gaps;     // ms between changes while the client was behind
    double staleMaxMs = 0;   // longest time the applied position stood while the truth was elsewhere
    std::string staleWhere;  // when and where that was
    bench::Summary offset;   // px between the applied position and the truth, every tick
};

PlayerFigures figuresOf(int id, const std::vector<Sample>& truth, const std::vector<Sample>& changes,
                        const std::vector<Window>& rounds) {
    PlayerFigures f;
    f.id = id;
    std::vector<double> gaps, offsets;
    double gapSum = 0;
    for (const Window& w : rounds) {
        // The truth in this round, and the applied position at each of its ticks.
        std::vector<Sample> t;
        for (const Sample& s : truth) {
            if (w.holds(s.at)) t.push_back(s);
        }
        for (size_t i = 1; i < t.size(); ++i) f.moved = f.moved || !(t[i].pos == t[i - 1].pos);
        size_t c = 0;
        std::optional<Sample> shown;
        bool behind = false;              // the applied position is off the truth
        Clock::time_point behindSince{};  // since
        for (const Sample& s : t) {
            while (c < changes.size() && changes[c].at <= s.at) {
                shown = changes[c++];
                if (behind) behindSince = shown->at;
            }
            if (!shown) continue;
            offsets.push_back(distance(shown->pos, s.pos));
            if (shown->pos == s.pos) {
                behind = false;
                continue;
            }
            if (!behind) behindSince = std::max(shown->at, s.at - 17ms);  // it moved since the last tick
            behind = true;
            if (msBetween(behindSince, s.at) > f.staleMaxMs) {
                f.staleMaxMs = msBetween(behindSince, s.at);
                char where[128];
                std::snprintf(where, sizeof where, "%.2f s into the window, applied %d,%d, true %d,%d",
                              msBetween(w.from, s.at) / 1000, shown->pos.x, shown->pos.y, s.pos.x, s.pos.y);
                f.staleWhere = where;
            }
        }
        // Gaps between two changes in the round during which the client was behind
        // the truth at every tick (a player who stood still is not waiting).
        for (size_t k = 1; k < changes.size(); ++k) {
            const Sample& a = changes[k - 1];
            const Sample& b = changes[k];
            if (!w.holds(a.at) || !w.holds(b.at)) continue;
            bool behind = true;
            for (const Sample& s : t) {
                if (s.at > a.at && s.at < b.at && s.pos == a.pos) behind = false;
            }
            if (!behind) continue;
            double ms = msBetween(a.at, b.at);
            gaps.push_back(ms);
            gapSum += ms;
        }
    }
    f.gaps = bench::summarise(gaps);
    f.offset = bench::summarise(offsets);
    f.changesPerSecond = gapSum > 0 ? 1000.0 * static_cast<double>(gaps.size()) / gapSum : 0;
    return f;
}

// Frame periods from the relay's stamps in the rounds, leaving out the periods
// around a switch of keys (the client reads one window event a frame, so the
// frame between a key up and the next key down sends nothing).
std::vector<double> framePeriods(const std::vector<Clock::time_point>& moves, const std::vector<Window>& rounds,
                                 const std::vector<Clock::time_point>& switches) {
    std::vector<double> out;
    for (size_t i = 1; i < moves.size(); ++i) {
        bool inRound = std::any_of(rounds.begin(), rounds.end(),
                                   [&](const Window& w) { return w.holds(moves[i - 1]) && w.holds(moves[i]); });
        if (!inRound) continue;
        bool switching = std::any_of(switches.begin(), switches.end(), [&](Clock::time_point s) {
            return s > moves[i - 1] - 50ms && s < moves[i] + 50ms;
        });
        if (!switching) out.push_back(msBetween(moves[i - 1], moves[i]));
    }
    return out;
}

std::string ms(double v) { return bench::fixed(v, 1, "ms"); }

int lineNumberAfter(ChildProcess& p, const std::string& piece, milliseconds timeout, size_t from) {
    return p.waitForLine([&](const std::string& l) { return l.find(piece) != std::string::npos; }, timeout, from);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseOptions(argc, argv, &opt)) return 2;

    const std::string port = std::to_string(opt.serverPort);
    auto server = test_support::runProgram("server", {"--port", port, "--min-players", std::to_string(kPlayers),
                                                      "--log-positions"});
    if (!server->started() || lineNumberAfter(*server, "listening on UDP port", 10s, 0) < 0) {
        note("the server did not start:\n" + server->stdoutText());
        return 2;
    }
    Relay relay(1025, static_cast<uint16_t>(opt.serverPort));
    if (!relay.ok()) {
        note(relay.error() + " (run in a private network namespace: bench/run --only smooth)");
        return 2;
    }

    auto bots = test_support::runProgram("bot", {"--port", port, "--count", std::to_string(kPlayers - 1), "--reaction",
                                                 std::to_string(opt.reactionMs)});
    int joined = -1;
    for (int k = 0; k < kPlayers - 1; ++k) {
        joined = lineNumberAfter(*server, " joined (team", 10s, static_cast<size_t>(joined + 1));
        if (joined < 0) {
            note("the bots did not join:\n" + bots->stdoutText());
            return 2;
        }
    }

    test_support::ClientUnderX player;  // its own Xvfb
    if (!player.ok()) {
        note("the client or its X server did not start: " + player.error());
        return 2;
    }
    ChildProcess& client = player.process();
    XClient& input = player.input();
    if (player.leaveStartMenu() < 0) {
        note("the client did not leave its start menu: " + player.failure());
        return 2;
    }
    const int clientJoin = lineNumberAfter(*server, " joined (team", 10s, static_cast<size_t>(joined + 1));
    if (clientJoin < 0) {
        note("the client did not join:\n" + client.stdoutText());
        return 2;
    }
    int me = 0;
    std::sscanf(server->lines()[static_cast<size_t>(clientJoin)].text.c_str() +
                    server->lines()[static_cast<size_t>(clientJoin)].text.find("player "),
                "player %d", &me);
    note("the client plays as player " + std::to_string(me));

    // The rounds: back and forth from the start until the win.
    std::vector<Window> rounds;
    std::vector<std::string> wins;  // "round N won by team T (player P) after S s"
    std::vector<Clock::time_point> switches;
    size_t from = static_cast<size_t>(clientJoin);
    for (int r = 0; r < opt.rounds; ++r) {
        int start = lineNumberAfter(*server, "starts (", 20s, from);
        if (start < 0) {
            note("no round started within 20 s");
            break;
        }
        Clock::time_point startAt = server->lines()[static_cast<size_t>(start)].at;
        from = static_cast<size_t>(start + 1);
        int won = -1;
        bool right = true;
        auto legEnd = Clock::now();
        const auto giveUp = Clock::now() + 60s;
        while (won < 0 && Clock::now() < giveUp) {
            if (Clock::now() >= legEnd) {
                input.keyUp(right ? XK_Left : XK_Right);
                input.keyDown(right ? XK_Right : XK_Left);
                switches.push_back(Clock::now());
                right = !right;
                legEnd = Clock::now() + kRunLeg;
            }
            won = lineNumberAfter(*server, " won by team ", 20ms, from);
        }
        input.keyUp(XK_Left);
        input.keyUp(XK_Right);
        if (won < 0) {
            note("round " + std::to_string(r + 1) + " was not won within 60 s");
            break;
        }
        const LogLine& win = server->lines()[static_cast<size_t>(won)];
        note("round " + std::to_string(r + 1) + ": " + win.text.substr(win.text.find("round ")));
        wins.push_back(win.text.substr(win.text.find("round ")));
        rounds.push_back({startAt + 1s, win.at});
        from = static_cast<size_t>(won + 1);
    }

    input.tap(XK_Escape);
    if (client.waitExit(15s) != 0) note("the client did not end cleanly after Escape");
    bots->sendSignal(SIGINT);
    bots->waitExit(5s);
    server->sendSignal(SIGINT);
    server->waitExit(5s);
    if (rounds.empty()) return 2;

    const std::vector<LogLine> serverLines = server->lines();
    const std::vector<LogLine> clientLines = client.lines();
    if (!opt.keepLogs.empty()) {
        for (auto [name, lines] : {std::pair{"server.log", &serverLines}, std::pair{"client.log", &clientLines}}) {
            std::FILE* out = std::fopen((opt.keepLogs + "/" + name).c_str(), "w");
            if (out == nullptr) continue;
            for (const LogLine& l : *lines) {
                std::fprintf(out, "%10.1f %s\n", msBetween(rounds.front().from - 1s, l.at), l.text.c_str());
            }
            std::fclose(out);
        }
    }
    auto truth = truthOf(serverLines);
    auto changes = changesOf(clientLines);
    double measured = 0;
    for (const Window& w : rounds) measured += msBetween(w.from, w.to) / 1000;
    note("measured " + bench::fixed(measured, 1, "s") + " of " + std::to_string(rounds.size()) + " round(s)");

    std::vector<PlayerFigures> others;
    for (int id = 1; id <= kPlayers; ++id) {
        PlayerFigures f = figuresOf(id, truth[id], changes[id], rounds);
        if (id == me) {
            const bool rateOk = f.changesPerSecond >= 28, gapOk = f.gaps.p99 <= 50;
            bench::row("smooth: local player " + std::to_string(id) + ", changes per second while moving",
                       bench::fixed(f.changesPerSecond, 1, "/s"), "31.25/s (every 2nd frame)",
                       bench::ratio(f.changesPerSecond, 31.25), ">= 28/s", bench::verdict(rateOk));
            bench::row("smooth: local player, gap median / p99 / max",
                       ms(f.gaps.median) + " / " + ms(f.gaps.p99) + " / " + ms(f.gaps.max), "32 ms (2 frames)",
                       bench::ratio(f.gaps.p99, 32), "p99 <= 50 ms", bench::verdict(gapOk));
            bench::row("smooth: local player, shown vs true mean / p99",
                       bench::fixed(f.offset.mean, 1) + " / " + bench::fixed(f.offset.p99, 1) + " px", "-", "-", "-",
                       "-");
        } else if (f.moved) {
            others.push_back(f);
        }
    }
    for (const PlayerFigures& f : others) {
        note("player " + std::to_string(f.id) + ": longest stale " + ms(f.staleMaxMs) + " at " + f.staleWhere);
        const bool ok = f.changesPerSecond >= 5 && f.staleMaxMs <= 250;
        const std::string who = "smooth: player " + std::to_string(f.id);
        bench::row(who + ", changes/s; gap median / p99 / max",
                   bench::fixed(f.changesPerSecond, 1, "/s") + "; " + ms(f.gaps.median) + " / " + ms(f.gaps.p99) +
                       " / " + ms(f.gaps.max),
                   "-", "-", ">= 5/s, stale <= 250 ms", bench::verdict(ok));
        bench::row(who + ", stale max; shown vs true mean / p99",
                   ms(f.staleMaxMs) + "; " + bench::fixed(f.offset.mean, 1) + " / " + bench::fixed(f.offset.p99, 1) +
                       " px",
                   "-", "-", "-", "-");
    }
    // Bots in lockstep: the longest time two of them stood on one position.
    double sharedMs = 0;
    std::string sharedBy = "-";
    for (int a = 1; a <= kPlayers; ++a) {
        for (int b = a + 1; b <= kPlayers; ++b) {
            if (a == me || b == me) continue;
            const std::vector<Sample>& ta = truth[a];
            const std::vector<Sample>& tb = truth[b];
            bool same = false;
            Clock::time_point since{};
            for (size_t i = 0; i < ta.size() && i < tb.size(); ++i) {
                bool inRound = std::any_of(rounds.begin(), rounds.end(),
                                           [&](const Window& w) { return w.holds(ta[i].at); });
                if (inRound && ta[i].pos == tb[i].pos) {
                    if (!same) since = ta[i].at;
                    same = true;
                    if (msBetween(since, ta[i].at) > sharedMs) {
                        sharedMs = msBetween(since, ta[i].at);
                        sharedBy = std::to_string(a) + " and " + std::to_string(b) + " at " +
                                   std::to_string(ta[i].pos.x) + "," + std::to_string(ta[i].pos.y);
                    }
                } else {
                    same = false;
                }
            }
        }
    }
    bench::row("smooth: bots on one position, longest (players " + sharedBy + ")", ms(sharedMs), "-", "-", "<= 500 ms",
               bench::verdict(sharedMs <= 500));
    for (const std::string& won : wins) bench::row("smooth: " + won, "-", "-", "-", "-", "-");

    // Win screens: from the win's "Get data" line to the result line the client prints
    // once the picture is on the window, for the first win screen of the run and the rest.
    {
        std::vector<double> paints;
        std::optional<Clock::time_point> got;
        for (const LogLine& l : clientLines) {
            if (startsWith(l.text, "Get data ") && l.text.find(",win from slot 3") != std::string::npos) got = l.at;
            if (got && (startsWith(l.text, "My team won!") || startsWith(l.text, "I loose"))) {
                paints.push_back(msBetween(*got, l.at));
                got.reset();
            }
        }
        std::string all;
        for (double v : paints) all += (all.empty() ? "" : ", ") + ms(v);
        bool ok = !paints.empty() && *std::max_element(paints.begin(), paints.end()) <= kLateFrameMs;
        bench::row("smooth: win screens painted, Get data to result line (first of the run, then the next)",
                   all.empty() ? "-" : all, "16 ms", "-", "<= 20 ms", bench::verdict(ok));
    }
    bench::Summary latency = bench::summarise(applyLatencies(clientLines, rounds));
    bench::row("smooth: Data to Get data, median / p99 (" + std::to_string(latency.count) + " events)",
               ms(latency.median) + " / " + ms(latency.p99), "16 ms (1 frame)", bench::ratio(latency.p99, 16),
               "p99 <= 73 ms", bench::verdict(latency.count > 0 && latency.p99 <= 73));
    std::vector<double> frames = framePeriods(relay.moves(), rounds, switches);
    bench::Summary period = bench::summarise(frames);
    long late = std::count_if(frames.begin(), frames.end(), [](double v) { return v > kLateFrameMs; });
    bench::row("smooth: frames later than 20 ms (period median / p99 / max " + ms(period.median) + " / " +
                   ms(period.p99) + " / " + ms(period.max) + ")",
               std::to_string(late) + " of " + std::to_string(period.count), "16 ms", "-", "0",
               bench::verdict(period.count > 0 && late == 0));
    return 0;
}
