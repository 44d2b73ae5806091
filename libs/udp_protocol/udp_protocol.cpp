// The transport's datagrams. docs/protocol.md says the same with an example of
// each kind. Integers are big-endian (network order); offsets are in bytes.
//
// Every datagram begins with an 8-byte header:
//   0  2  magic 0x43 0x53 ("CS"): anything else is not ours
//   2  1  version, 1
//   3  1  kind (below)
//   4  4  sequence number: counted per sender and session from 1, one per datagram
//         sent, so that the receiver can drop duplicates and datagrams older than
//         the newest it has seen (a RELIABLE reaching a client is judged by its
//         reliable number instead, so that reordering cannot lose it). CHALLENGE,
//         REFUSE and UNKNOWN are sent outside a session and echo the sequence
//         number of the datagram they answer.
//
// Handshake datagrams, kinds 1 to 5, are all exactly 40 bytes: a request is as
// large as any reply to it, so the server amplifies nothing, and a shorter
// request gets no reply at all.
//   8  8  nonce: random, chosen by the client for this connect attempt; every
//         reply echoes it, so a reply to another attempt is not taken for ours
//  16  8  cookie: 0 in JOIN_REQUEST; the server's challenge in CHALLENGE, echoed
//         by the client in JOIN_RESPONSE. The server keeps no state for it: the
//         cookie is a keyed hash of the client's address, port, nonce and a
//         10-second epoch, so only a client that receives at its address can
//         answer, and no spoofed request costs the server a slot.
//  24  8  ACCEPT: the session token, 64 random bits (the session's only secret
//         once the handshake is over); 0 otherwise
//  32  1  ACCEPT: the client id, 1 to 6; REFUSE: the reason (1 = server full,
//         2 = the source address holds its limit of sessions, 3 = the id asked
//         for is taken); JOIN_REQUEST and JOIN_RESPONSE: the id the client asks
//         for when it joins again after the server forgot it, 0 for any id
//  33  7  zero
//   kind 1 JOIN_REQUEST  client -> server, resent every 250 ms until a CHALLENGE
//   kind 2 CHALLENGE     server -> client
//   kind 3 JOIN_RESPONSE client -> server, resent every 250 ms until ACCEPT/REFUSE
//   kind 4 ACCEPT        server -> client; the session is open, its server-side
//                        sequence starts with this datagram
//   kind 5 REFUSE        server -> client
//
// Session datagrams, kinds 6 to 11, begin with a 20-byte session header:
//   8  8  session token from ACCEPT: a datagram whose token, client id, address
//         and port do not all match the session is foreign and dropped
//  16  1  client id, 1 to 6
//  17  1  zero
//  18  2  text length L in bytes, 0 to 1200 (0 for kinds without text)
//   kind 6 DATA      both ways, unreliable: text at 20, 20 + L bytes in all
//   kind 7 RELIABLE  server -> client: reliable sequence number at 20 (u32,
//                    counted per session from 1), text at 24, 24 + L bytes.
//                    Resent with a fresh packet sequence number every 100 ms
//                    until acknowledged; the client delivers reliable sequence
//                    numbers strictly in order, each once
//   kind 8 ACK       client -> server: at 20 the newest reliable sequence number
//                    delivered in order (cumulative), 24 bytes
//   kind 9 KEEPALIVE both ways, after 1 s without sending, 20 bytes
//   kind 10 LEAVE    client -> server, from end_session, 20 bytes
//   kind 11 UNKNOWN  server -> client, 20 bytes: the answer to a DATA, ACK or
//                    KEEPALIVE whose id and token name no session (the server
//                    restarted, or timed the client out). It echoes the
//                    datagram's sequence number, token and id, so that only the
//                    session it names acts on it: the client then joins again,
//                    asking for its former id. Rate-limited per source address.
// A text holds no control character (below 0x20, NUL included, or 0x7f): a
// text could otherwise forge a line in a log that prints it. The receiver adds
// the terminator.
//
// This file holds what both sides share: the shape check, the send path with
// the test filter, clock, randomness, the cookie hash and the debug log.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <mutex>

#include "internal.h"

namespace udp_detail {

Drop check_shape(const unsigned char* d, long n, const char** reason) {
    auto bad = [reason](const char* why) {
        *reason = why;
        return Drop::malformed;
    };
    if (n > kMaxDatagram) {
        *reason = "oversized datagram";
        return Drop::oversize;
    }
    if (n < kHeaderSize) return bad("too short for a header");
    if (d[0] != kMagic0 || d[1] != kMagic1) return bad("bad magic");
    if (d[2] != kVersion) return bad("unknown version");
    const uint8_t kind = d[3];
    if (kind >= kJoinRequest && kind <= kRefuse) {
        if (n != kHandshakeSize) return bad("handshake datagram of the wrong size");
        return Drop::none;
    }
    if (kind < kData || kind > kUnknown) return bad("unknown kind");
    if (n < kSessionHeaderSize) return bad("too short for a session header");
    const long text_length = get16(d + kOffTextLength);
    long text_offset = 0;
    switch (kind) {
        case kData: text_offset = kDataTextOffset; break;
        case kReliable: text_offset = kReliableTextOffset; break;
        case kAck:
            if (n != kAckSize || text_length != 0) return bad("acknowledgement of the wrong size");
            return Drop::none;
        default:
            if (n != kSessionHeaderSize || text_length != 0) return bad("control datagram of the wrong size");
            return Drop::none;
    }
    if (text_length > kUdpMaxText) return bad("text length over the limit");
    if (n != text_offset + text_length) return bad("text length does not match the datagram size");
    if (has_control_byte(d + text_offset, static_cast<size_t>(text_length)))
        return bad("control character inside the text");
    return Drop::none;
}

bool has_control_byte(const unsigned char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] < 0x20 || text[i] == 0x7f) return true;
    return false;
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void random_bytes(void* buffer, size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < length) {
        const ssize_t r = getrandom(out + got, length - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == length) return;
    // No kernel randomness: mix the clock, the pid and an address (splitmix64).
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = (static_cast<uint64_t>(ts.tv_sec) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
                 (static_cast<uint64_t>(getpid()) << 16) ^ reinterpret_cast<uintptr_t>(buffer) ^
                 counter.fetch_add(0x9e3779b97f4a7c15ull);
    for (size_t i = got; i < length; ++i) {
        x += 0x9e3779b97f4a7c15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        out[i] = static_cast<unsigned char>(z ^ (z >> 31));
    }
}

namespace {

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t load_le64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

}  // namespace

uint64_t siphash(const unsigned char key[16], const unsigned char* data, size_t length) {
    const uint64_t k0 = load_le64(key);
    const uint64_t k1 = load_le64(key + 8);
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    size_t i = 0;
    for (; i + 8 <= length; i += 8) s.absorb(load_le64(data + i));
    uint64_t last = static_cast<uint64_t>(length & 0xff) << 56;
    for (size_t j = 0; i + j < length; ++j) last |= static_cast<uint64_t>(data[i + j]) << (8 * j);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int r = 0; r < 4; ++r) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

// The test filter. Set while no traffic flows (the user pointer and the
// function are published separately); read by every sending thread.
std::atomic<udp_send_filter> g_filter{nullptr};
std::atomic<void*> g_filter_user{nullptr};

}  // namespace

int transmit(int fd, const unsigned char* datagram, int length, const sockaddr_in* to) {
    int copies = 1;
    if (udp_send_filter filter = g_filter.load(std::memory_order_acquire)) {
        copies = filter(g_filter_user.load(std::memory_order_acquire), datagram, length);
        copies = copies < 0 ? 0 : (copies > 2 ? 2 : copies);
    }
    for (int i = 0; i < copies; ++i) {
        ssize_t sent;
        do {
            sent = to ? sendto(fd, datagram, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                               reinterpret_cast<const sockaddr*>(to), sizeof *to)
                      : send(fd, datagram, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent != length) {
            if (sent >= 0) errno = EMSGSIZE;
            return -1;
        }
    }
    return 0;
}

namespace {

std::atomic<bool> g_debug{false};

std::mutex g_log_lock;      // guards the three counters below
int64_t g_log_window = 0;   // start of the current one-second window, ms
int g_log_lines = 0;        // lines written in the window
long g_log_suppressed = 0;  // lines not written since the last summary

constexpr int kLogLinesPerSecond = 20;

}  // namespace

namespace {
std::atomic<bool> g_rate_limits{true};
}  // namespace

void set_rate_limits(bool on) { g_rate_limits.store(on, std::memory_order_relaxed); }
bool rate_limits() { return g_rate_limits.load(std::memory_order_relaxed); }

void read_debug_setting() {
    const char* v = getenv("UDP_PROTOCOL_DEBUG");
    g_debug.store(v != nullptr && *v != '\0' && strcmp(v, "0") != 0, std::memory_order_relaxed);
}

void log_drop(const char* side, const char* reason, const sockaddr_in* from) {
    if (!g_debug.load(std::memory_order_relaxed)) return;
    char address[INET_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (from) {
        inet_ntop(AF_INET, &from->sin_addr, address, sizeof address);
        port = ntohs(from->sin_port);
    }
    std::lock_guard<std::mutex> hold(g_log_lock);
    const int64_t now = now_ms();
    if (now - g_log_window >= 1000) {
        g_log_window = now;
        g_log_lines = 0;
    }
    if (g_log_lines >= kLogLinesPerSecond) {
        ++g_log_suppressed;
        return;
    }
    ++g_log_lines;
    if (g_log_suppressed > 0) {
        fprintf(stderr, "udp_protocol %s: dropped datagram from %s:%u: %s (and %ld more not shown)\n", side, address,
                port, reason, g_log_suppressed);
        g_log_suppressed = 0;
    } else {
        fprintf(stderr, "udp_protocol %s: dropped datagram from %s:%u: %s\n", side, address, port, reason);
    }
}

}  // namespace udp_detail

void udp_set_send_filter(udp_send_filter filter, void* user) {
    if (filter == nullptr) {
        udp_detail::g_filter.store(nullptr, std::memory_order_release);
        udp_detail::g_filter_user.store(nullptr, std::memory_order_release);
        return;
    }
    udp_detail::g_filter_user.store(user, std::memory_order_release);
    udp_detail::g_filter.store(filter, std::memory_order_release);
}
