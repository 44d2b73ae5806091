/*
 * Implements the plumbing the fault tests stand on: loopback sockets, a recorder hooked into the
 * transport's send path, a misbehaving relay, a server process wrapper and a memory probe.
 * Failures are reported through return values or ok(), not exceptions, so a test must check ok()
 * after constructing a socket, relay or server. The relay does its forwarding on one thread of its
 * own: run() reads datagrams, pass() decides the fate of each and emit() sends it. Tests on other
 * threads share only the fault settings and counters, under a mutex, and two atomics.
 */
#include "fault_support.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace faults {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Takes the port in host byte order; address and port are stored in network order, as the socket
// calls expect.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

UdpSocket::UdpSocket(uint16_t port, milliseconds bindWait) {
    // With the default bindWait of zero this deadline has already passed at the first check, so a
    // failed bind is final.
    auto deadline = Clock::now() + bindWait;
    for (;;) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_in local = loopback(port);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) break;
        ::close(fd_);
        fd_ = -1;
        if (errno != EADDRINUSE || Clock::now() >= deadline) return;
        std::this_thread::sleep_for(50ms);
    }
    // Asks the kernel which port it assigned, since binding port 0 leaves the number unknown until
    // now.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
}

UdpSocket::~UdpSocket() { close(); }

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the descriptor makes a second close harmless, such as the destructor's after an
    // explicit one; the same number may by then belong to another file.
    fd_ = -1;
}

bool UdpSocket::sendTo(const uint8_t* data, size_t length, const sockaddr_in& address) {
    ssize_t sent = sendto(fd_, data, length, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                          sizeof address);
    // An empty datagram counts as sent, because 0 equals its length, while an error gives -1 and
    // never matches.
    return sent == static_cast<ssize_t>(length);
}

bool UdpSocket::sendTo(const uint8_t* data, size_t length, uint16_t port) {
    return sendTo(data, length, loopback(port));
}

long UdpSocket::receive(uint8_t* buffer, size_t capacity, milliseconds wait, sockaddr_in* from) {
    auto deadline = Clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        // The clamp matters because a negative timeout would make poll wait forever. A wait of
        // zero still polls once, so a datagram already queued is returned.
        int r = poll(&p, 1, static_cast<int>(left > 0 ? left : 0));
        if (r > 0) {
            sockaddr_in source{};
            socklen_t length = sizeof source;
            ssize_t n = recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&source), &length);
            // Zero is a valid result, an empty datagram. A negative one after poll reported data
            // goes round again until the deadline.
            if (n >= 0) {
                if (from) *from = source;
                return n;
            }
        }
        if (Clock::now() >= deadline) return -1;
    }
}

// ---------------------------------------------------------------------------

Capture::Capture(size_t keep) : keep_(keep) { udp_set_send_filter(&Capture::filter, this); }

Capture::~Capture() { udp_set_send_filter(nullptr, nullptr); }

int Capture::filter(void* user, const unsigned char* datagram, int length) {
    auto* self = static_cast<Capture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Once keep_ datagrams are stored, later ones are ignored, so the earliest traffic, such as a
    // handshake, is what survives.
    if (self->kept_.size() < self->keep_) self->kept_.emplace_back(datagram, datagram + length);
    return 1;
}

std::vector<Bytes> Capture::datagrams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

// ---------------------------------------------------------------------------

LossyRelay::LossyRelay(uint16_t front, uint16_t upstream, uint32_t seed, milliseconds bindWait)
    : front_(front, bindWait), upstream_(upstream), random_(seed) {
    // thread_ is the last member declared, so everything run() uses is already initialised here.
    // Without a bound front socket no thread starts, which is why the destructor tests joinable().
    if (front_.ok()) thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void LossyRelay::setFaults(LinkFaults faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

RelayCounts LossyRelay::toClient() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[1];
}

RelayCounts LossyRelay::toServer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[0];
}

// The caller must hold mutex_ or be on a path that already does; this does not lock. Peers are
// named by index because peers_ may reallocate as it grows, and since none is ever removed an
// index in a held datagram stays valid.
void LossyRelay::emit(bool toClient, int peer, const uint8_t* data, size_t length) {
    Peer& p = peers_[static_cast<size_t>(peer)];
    if (toClient) {
        front_.sendTo(data, length, p.client);
    } else {
        p.upstream->sendTo(data, length, upstream_);
    }
}

void LossyRelay::pass(bool toClient, int peer, const uint8_t* data, size_t length) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // All three numbers are drawn before any decision, so each datagram uses up the same share of
    // the random sequence whatever its fate or the current settings.
    const double lose = unit(random_), twice = unit(random_), hold = unit(random_);
    Held& held = held_[toClient ? 1 : 0];
    std::lock_guard<std::mutex> lock(mutex_);
    RelayCounts& counts = counts_[toClient ? 1 : 0];
    if (lose < faults_.loss) {
        ++counts.lost;
        return;
    }
    // One datagram per direction can be held, shared by all peers. With reorder at 1 and no loss
    // or duplication, A B C D leaves as B A D C: A is held, B finds the slot taken and goes out
    // with A behind it, then the same happens to C and D. A lost datagram does not release the
    // held one.
    if (!held.any && hold < faults_.reorder) {
        // The bytes are copied because run() reuses its buffer for the next datagram. It is
        // counted as forwarded only when it is released.
        held = Held{true, Bytes(data, data + length), peer, Clock::now() + 20ms};
        ++counts.reordered;
        return;
    }
    emit(toClient, peer, data, length);
    if (twice < faults_.duplicate) {
        emit(toClient, peer, data, length);
        ++counts.duplicated;
    }
    ++counts.forwarded;
    if (held.any) {  // the one held back goes out behind a later one
        emit(toClient, held.peer, held.data.data(), held.data.size());
        held.any = false;
        ++counts.forwarded;
    }
}

void LossyRelay::run() {
    uint8_t buffer[2048];
    while (!stop_) {
        std::vector<pollfd> fds{{front_.fd(), POLLIN, 0}};
        for (Peer& p : peers_) fds.push_back({p.upstream->fd(), POLLIN, 0});
        // The 2 ms timeout bounds how long an idle relay takes to notice stop_ or an expired held
        // datagram. The poll results are not examined; every socket is drained without blocking
        // below.
        poll(fds.data(), fds.size(), 2);

        // The cap of 256 per turn keeps a flood on one socket from starving the other direction,
        // the held datagrams and the stop check.
        for (int i = 0; i < 256; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(front_.fd(), buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &length);
            if (n < 0) break;
            int peer = -1;
            for (size_t k = 0; k < peers_.size(); ++k) {
                if (peers_[k].client.sin_addr.s_addr == from.sin_addr.s_addr &&
                    peers_[k].client.sin_port == from.sin_port)
                    peer = static_cast<int>(k);
            }
            if (peer < 0) {
                // Datagrams from a ninth address are dropped, while the known peers queued behind
                // them are still served.
                if (peers_.size() >= 8) continue;  // a relay for a handful of clients
                peers_.push_back(Peer{from, std::make_unique<UdpSocket>()});
                peer = static_cast<int>(peers_.size()) - 1;
            }
            // The client is the first sender of a join request: the start menu's
            // status queries come from sockets of their own before it.
            if (static_cast<size_t>(n) == test_wire::kHandshakeSize &&
                buffer[test_wire::kKindAt] == test_wire::kJoinRequest) {
                // The exchange succeeds only while clientPort_ is 0, so later joins leave it
                // alone. A failed exchange overwrites none, hence a fresh one each time.
                uint16_t none = 0;
                clientPort_.compare_exchange_strong(none, ntohs(from.sin_port));
            }
            pass(false, peer, buffer, static_cast<size_t>(n));
        }
        for (size_t k = 0; k < peers_.size(); ++k) {
            for (int i = 0; i < 256; ++i) {
                ssize_t n = recv(peers_[k].upstream->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0) break;
                pass(true, static_cast<int>(k), buffer, static_cast<size_t>(n));
            }
        }
        // Taken only after the loops above, since pass() locks the same non-recursive mutex
        // itself.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int direction = 0; direction < 2; ++direction) {
            Held& held = held_[direction];
            if (held.any && Clock::now() >= held.until) {
                emit(direction == 1, held.peer, held.data.data(), held.data.size());
                held.any = false;
                ++counts_[direction].forwarded;
            }
        }
    }
}

// ---------------------------------------------------------------------------

GameServer::GameServer(uint16_t wanted, std::vector<std::string> extra,
                       std::vector<std::pair<std::string, std::string>> env) {
    std::vector<std::string> args{"--port", std::to_string(wanted)};
    // Every client of a fault test comes from 127.0.0.1: all six slots from one
    // address, unless the test sets the limit itself.
    if (std::find(extra.begin(), extra.end(), "--max-per-address") == extra.end())
        args.insert(args.end(), {"--max-per-address", "6"});
    args.insert(args.end(), extra.begin(), extra.end());
    auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline) {
        process = runProgram("server", args, env);
        int line = process->waitForLine([](const std::string& l) { return contains(l, "listening on UDP port "); },
                                        10s);
        if (line >= 0) {
            std::string text = process->lines()[static_cast<size_t>(line)].text;
            // Skips the five characters of "port " and reads the digits after it, so "listening on
            // UDP port 1025" gives 1025.
            port = static_cast<uint16_t>(std::atoi(text.c_str() + text.find("port ") + 5));
            return;
        }
        // Returning here leaves port at 0, so ok() is false, and process still holds the output
        // for the test to print.
        if (!contains(process->stdoutText(), "cannot listen")) return;  // some other failure: keep its log
        process->waitExit(2s);
        std::this_thread::sleep_for(200ms);
    }
}

GameServer::~GameServer() {
    if (process && process->running()) {
        process->sendSignal(SIGTERM);
        process->waitExit(5s);
    }
}

bool GameServer::logged(const std::string& part, milliseconds within) const {
    return process->waitForLine([&](const std::string& l) { return contains(l, part); }, within) >= 0;
}

int GameServer::count(const std::string& part) const {
    int n = 0;
    // Adds one per matching line, however often part occurs in it.
    for (const auto& line : process->lines()) n += contains(line.text, part);
    return n;
}

// ---------------------------------------------------------------------------

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Skips the six characters of "VmRSS:"; atol then passes over the blanks and stops at the
        // unit, so "VmRSS:   5120 kB" gives 5120. A process that is gone has no file to read and
        // ends in -1.
        if (startsWith(line, "VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace faults
