// The status query, both sides. docs/protocol.md ("Status query") says the
// same with an example. Both datagrams are exactly 64 bytes, so an answer is
// never larger than the request that caused it, and the server keeps no state
// for a query beyond the rate limiter's bucket of the source address.
//
// STATUS_REQUEST, kind 16, any host -> server, 64 bytes:
//   0  8  common header; the sequence number is the asker's, echoed
//   8  8  nonce: random per probe, echoed, so that an answer to someone else
//         (or a forged one) is not taken for an answer to us
//  16 48  zero: padding, so that the request is as large as the answer
// STATUS, kind 17, server -> the request's source address and port, 64 bytes:
//   0  8  common header, the request's sequence number
//   8  8  the request's nonce
//  16  1  players in the game, 0..capacity
//  17  1  capacity: the server's places, 1..6
//  18  1  state: 0 waiting for players, 1 a round is being played
//  19  1  name length N, 0..32
//  20 32  name: N bytes of printable ASCII (0x20..0x7e), then zero
//  52 12  zero
//
// Rate limit: a token bucket per source IPv4 address (port ignored) of 10
// answers, refilled at 5 a second, in a table of the 64 addresses heard from
// most recently, and one bucket of 100 answers, refilled at 100 a second, for
// all sources together: however many addresses a flood claims, the server
// sends at most 6.4 KB of answers a second.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <new>

#include "internal.h"
#include "status_query.h"

namespace udp_detail {
namespace {

constexpr uint8_t kStatusRequest = 16;
constexpr uint8_t kStatusAnswer = 17;
constexpr int kStatusSize = 64;
constexpr int kOffPlayers = 16;
constexpr int kOffCapacity = 17;
constexpr int kOffState = 18;
constexpr int kOffNameLength = 19;
constexpr int kOffName = 20;

constexpr double kPerSourceBurst = 10, kPerSourcePerSecond = 5;
constexpr double kGlobalBurst = 100, kGlobalPerSecond = 100;

bool is_ours(const unsigned char* d, long n, uint8_t kind) {
    return n == kStatusSize && d[0] == kMagic0 && d[1] == kMagic1 && d[2] == kVersion && d[3] == kind;
}

// Brings a bucket up to now and takes one token from it when it has one.
bool take(double& tokens, int64_t& at_ms, int64_t now, double burst, double per_second) {
    tokens += static_cast<double>(now - at_ms) * per_second / 1000.0;
    if (tokens > burst) tokens = burst;
    at_ms = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
}

// The bucket of address: its own entry, else the entry heard from longest ago,
// given to address with a full bucket.
status_bucket& bucket_of(status_state& st, uint32_t address, int64_t now) {
    status_bucket* oldest = &st.buckets[0];
    for (status_bucket& b : st.buckets) {
        if (b.address == address) return b;
        if (b.address == 0 || b.at_ms < oldest->at_ms) oldest = &b;
        if (b.address == 0) break;
    }
    *oldest = status_bucket{address, kPerSourceBurst, now};
    return *oldest;
}

void copy_name(char* out, const char* name) {
    int n = 0;
    if (name)
        for (; n < UDP_STATUS_NAME && name[n] != '\0'; ++n) out[n] = name[n] >= 0x20 && name[n] <= 0x7e ? name[n] : '?';
    out[n] = '\0';
}

}  // namespace

bool handle_status(status_state& st, int fd, const unsigned char* d, long n, const sockaddr_in& from, int64_t now,
                   int players, int capacity) {
    if (n < kHeaderSize || d[3] != kStatusRequest) return false;
    if (!is_ours(d, n, kStatusRequest)) return false;  // the caller's shape check names what is wrong
    if (st.global_tokens < 0) {
        st.global_tokens = kGlobalBurst;
        st.global_at_ms = now;
    }
    status_bucket& b = bucket_of(st, from.sin_addr.s_addr, now);
    // The source's own bucket first, so that one noisy address cannot use up the shared one.
    if (!take(b.tokens, b.at_ms, now, kPerSourceBurst, kPerSourcePerSecond) ||
        !take(st.global_tokens, st.global_at_ms, now, kGlobalBurst, kGlobalPerSecond)) {
        ++st.stats.limited;
        log_drop("server", "status request over the rate limit", &from);
        return true;
    }
    unsigned char a[kStatusSize] = {};
    memcpy(a, d, kOffPlayers);  // the header with its sequence number, and the nonce
    a[3] = kStatusAnswer;
    const int shown = st.set ? st.players : players;
    a[kOffPlayers] = static_cast<unsigned char>(shown < 0 ? 0 : (shown > capacity ? capacity : shown));
    a[kOffCapacity] = static_cast<unsigned char>(capacity);
    a[kOffState] = st.set && st.running ? 1 : 0;
    const size_t length = strlen(st.name);
    a[kOffNameLength] = static_cast<unsigned char>(length);
    memcpy(a + kOffName, st.name, length);
    transmit(fd, a, kStatusSize, &from);  // a lost answer is like a lost request
    ++st.stats.answered;
    return true;
}

}  // namespace udp_detail

using namespace udp_detail;

void udp_server_set_status(udp_server* server, const char* name, int players, int running) {
    status_state* st = server ? status_of(server) : nullptr;
    if (st == nullptr) return;
    st->set = true;
    copy_name(st->name, name);
    st->players = players;
    st->running = running != 0;
}

void udp_server_get_status_stats(const udp_server* server, udp_status_stats* stats) {
    if (stats == nullptr) return;
    *stats = server ? status_of(server)->stats : udp_status_stats{};
}

// ---- the asking side -----------------------------------------------------------

struct udp_status_probe {
    int fd = -1;
    uint64_t nonce = 0;
    uint32_t seq = 0;
};

udp_status_probe* udp_status_probe_open(void) {
    auto* p = new (std::nothrow) udp_status_probe;
    if (p == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    random_bytes(&p->nonce, sizeof p->nonce);
    p->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (p->fd < 0 || setsockopt(p->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(p->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int saved = errno;
        if (p->fd >= 0) close(p->fd);
        delete p;
        errno = saved;
        return nullptr;
    }
    return p;
}

void udp_status_probe_close(udp_status_probe* probe) {
    if (probe == nullptr) return;
    close(probe->fd);
    delete probe;
}

namespace {

int send_request(udp_status_probe* p, const sockaddr_in& to) {
    unsigned char d[kStatusSize] = {};
    put_header(d, static_cast<Kind>(kStatusRequest), ++p->seq);
    put64(d + kOffNonce, p->nonce);
    return transmit(p->fd, d, kStatusSize, &to);
}

}  // namespace

int udp_status_ask(udp_status_probe* probe, const char* address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (probe == nullptr || address == nullptr || port == 0 || inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    return send_request(probe, to);
}

int udp_status_ask_lan(udp_status_probe* probe, uint16_t port) {
    if (probe == nullptr || port == 0) {
        errno = EINVAL;
        return -1;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    constexpr int kMaxNetworks = 32;
    in_addr_t asked[kMaxNetworks];
    int count = 0;
    for (const ifaddrs* i = list; i != nullptr && count < kMaxNetworks; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_BROADCAST) == 0) continue;
        sockaddr_in to{};
        sockaddr_in address{};
        memcpy(&address, i->ifa_addr, sizeof address);
        if (i->ifa_broadaddr != nullptr) memcpy(&to, i->ifa_broadaddr, sizeof to);
        // An address set without a broadcast address ("ip addr add" without "brd +")
        // comes with the address itself in its place; its network's broadcast
        // address is the address with every host bit set.
        if ((to.sin_addr.s_addr == htonl(INADDR_ANY) || to.sin_addr.s_addr == address.sin_addr.s_addr) &&
            i->ifa_netmask != nullptr) {
            to.sin_addr.s_addr = htonl(INADDR_ANY);
            sockaddr_in mask{};
            memcpy(&mask, i->ifa_netmask, sizeof mask);
            if (ntohl(mask.sin_addr.s_addr) < 0xfffffffeu)  // a /31 or /32 has no broadcast address
                to.sin_addr.s_addr = address.sin_addr.s_addr | ~mask.sin_addr.s_addr;
        }
        bool seen = false;
        for (int k = 0; k < count; ++k) seen = seen || asked[k] == to.sin_addr.s_addr;
        if (seen || to.sin_addr.s_addr == htonl(INADDR_ANY)) continue;
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (send_request(probe, to) == 0) asked[count++] = to.sin_addr.s_addr;
    }
    freeifaddrs(list);
    return count;
}

int udp_status_receive(udp_status_probe* probe, int wait_ms, udp_status* answer) {
    if (probe == nullptr || answer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int64_t deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
    // At most this many datagrams are looked at per call, so that a stream of
    // junk cannot hold a caller that must not wait (the menu's frame).
    constexpr int kExamineBudget = 64;
    for (int examined = 0;; ++examined) {
        if (examined == kExamineBudget) return 0;
        unsigned char d[kStatusSize + 1];
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = recvfrom(probe->fd, d, sizeof d, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) return -1;
        if (n >= 0) {
            const int length = d[kOffNameLength];
            bool ok = is_ours(d, n, kStatusAnswer) && get64(d + kOffNonce) == probe->nonce && d[kOffCapacity] >= 1 &&
                      d[kOffCapacity] <= kUdpMaxClients && d[kOffPlayers] <= d[kOffCapacity] && d[kOffState] <= 1 &&
                      length <= UDP_STATUS_NAME;
            for (int k = 0; ok && k < length; ++k) ok = d[kOffName + k] >= 0x20 && d[kOffName + k] <= 0x7e;
            if (!ok) continue;
            *answer = udp_status{};
            inet_ntop(AF_INET, &from.sin_addr, answer->address, sizeof answer->address);
            answer->port = ntohs(from.sin_port);
            memcpy(answer->name, d + kOffName, static_cast<size_t>(length));
            answer->name[length] = '\0';
            answer->players = d[kOffPlayers];
            answer->capacity = d[kOffCapacity];
            answer->running = d[kOffState];
            return 1;
        }
        const int64_t left = deadline - now_ms();
        if (left <= 0) return 0;
        pollfd p{probe->fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
    }
}
