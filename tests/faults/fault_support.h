// Helpers of the fault tests: the transport's datagrams (wire_codec.h), raw
// loopback UDP sockets, a capture of what the
// transport sends in this process, a lossy relay in front of a server, an
// in-test client session, the client program under Xvfb, and the resident
// memory of a process. Everything talks to 127.0.0.1 only.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "client_log.h"
#include "client_under_x.h"
#include "network/udp_protocol.h"
#include "session.h"
#include "wire_codec.h"
#include "x_session.h"

namespace faults {

using test_support::Clock;
using test_support::milliseconds;
using Bytes = std::vector<uint8_t>;

// Built with AddressSanitizer or ThreadSanitizer: timings and memory figures
// mean nothing there, so the tests report them without bounding them.
#ifdef FAULTS_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---------------------------------------------------------------------------
// The wire format: the tests' own reading of it (wire_codec.h).
using test_wire::get32;
using test_wire::Kind;
using test_wire::parseSession;
using test_wire::put32;
using test_wire::SessionFields;
using enum test_wire::Kind;

// ---------------------------------------------------------------------------
// A UDP socket bound to 127.0.0.1. Sends and receives may run on different
// threads at once (the kernel orders them); one receiver at a time.
class UdpSocket {
public:
    // port 0 lets the system pick one; a taken port is retried until bindWait passed.
    explicit UdpSocket(uint16_t port = 0, milliseconds bindWait = milliseconds(0));
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    // Sends without blocking to 127.0.0.1:port (or to address); false when the
    // kernel had no room (EAGAIN) or refused.
    bool sendTo(const uint8_t* data, size_t length, uint16_t port);
    bool sendTo(const uint8_t* data, size_t length, const sockaddr_in& address);
    bool sendTo(const Bytes& data, uint16_t port) { return sendTo(data.data(), data.size(), port); }
    // Waits up to wait for one datagram: its length, or -1 when none came.
    long receive(uint8_t* buffer, size_t capacity, milliseconds wait, sockaddr_in* from = nullptr);
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

sockaddr_in loopback(uint16_t port);

// ---------------------------------------------------------------------------
// Keeps a copy of every datagram the transport sends in this process (both
// sides), through its send filter, for the object's lifetime. Only one may
// exist at a time.
class Capture {
public:
    explicit Capture(size_t keep = 4096);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Bytes> datagrams() const;

private:
    static int filter(void* user, const unsigned char* datagram, int length);
    mutable std::mutex mutex_;
    std::vector<Bytes> kept_;
    size_t keep_;
};

// ---------------------------------------------------------------------------
// A relay that a client takes for the server: it listens on front (the game's
// port), forwards each client's datagrams to 127.0.0.1:upstream through an
// upstream socket of that client's own, and the replies back. With faults set,
// each datagram in either direction is lost, duplicated or held back and sent
// after the next one of its direction (reordered), drawn from a generator with
// a fixed seed. A held datagram goes out after 20 ms at the latest.
struct LinkFaults {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;
};

struct RelayCounts {
    uint64_t forwarded = 0;  // datagrams that reached the far side at least once
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
};

class LossyRelay {
public:
    LossyRelay(uint16_t front, uint16_t upstream, uint32_t seed, milliseconds bindWait);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    bool ok() const { return front_.ok(); }
    void setFaults(LinkFaults faults);
    RelayCounts toClient() const;
    RelayCounts toServer() const;
    // The port of the first client that sent a join request, 0 before one came.
    uint16_t clientPort() const { return clientPort_.load(); }
    // The front socket: what it sends comes from the server's address and port.
    UdpSocket& front() { return front_; }

private:
    struct Peer {
        sockaddr_in client;
        std::unique_ptr<UdpSocket> upstream;
    };
    struct Held {
        bool any = false;
        Bytes data;
        int peer = 0;
        Clock::time_point until;
    };
    void run();
    void pass(bool toClient, int peer, const uint8_t* data, size_t length);
    void emit(bool toClient, int peer, const uint8_t* data, size_t length);

    UdpSocket front_;
    uint16_t upstream_;
    std::vector<Peer> peers_;   // relay thread only
    std::mt19937 random_;       // relay thread only
    Held held_[2];              // relay thread only; [1] toward the client
    mutable std::mutex mutex_;  // guards faults_ and counts_
    LinkFaults faults_;
    RelayCounts counts_[2];
    std::atomic<uint16_t> clientPort_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------------------
// A client session in the test, with a thread that keeps every text it receives.
using test_support::Session;

// ---------------------------------------------------------------------------
// Programs

// A program from build/bin with its stderr in its stdout, from the repository root.
using test_support::runProgram;

// The game server on port; a port still held by a test that just ended is
// retried for up to 15 s. The chosen port is known once "listening on UDP port" was logged.
struct GameServer {
    GameServer(uint16_t port, std::vector<std::string> extra = {},
               std::vector<std::pair<std::string, std::string>> env = {});
    ~GameServer();
    bool ok() const { return port != 0; }
    bool logged(const std::string& part, milliseconds within) const;
    int count(const std::string& part) const;  // lines containing part
    std::unique_ptr<test_support::ChildProcess> process;
    uint16_t port = 0;
};

// build/bin/client as a player runs it: its own Xvfb, the repository root as
// working directory, no sound device.
using test_support::ClientUnderX;

// The client's fixed log texts.
namespace client_log = test_support::client_log;
using test_support::client_log::kDumpStart;

// VmRSS of a process in KiB, -1 when it cannot be read.
long residentKiB(pid_t pid);

using test_support::contains;
using test_support::startsWith;

}  // namespace faults
