// The client side of the transport: connect_session, send_data, recv_data,
// end_session over one connected UDP socket.
//
// The caller's connection_data has fixed fields only, so the rest of a session
// lives in a library-owned client_session block. Its first member is the
// server's sockaddr_in, and connection_data::destination points at it; the
// block is found again from the record by converting that pointer back (the
// block is standard-layout, so its first member shares its address).
//
// Threads: one send_data (main thread) and one recv_data (receive thread) may
// run at the same time on one session, and end_session may come while recv_data
// waits. Sends from both threads take the sequence number and send under
// tx_lock, so that the server sees them in sequence order. What the receive
// thread alone touches (rx, newest, next_reliable) needs no lock; counters
// others read are atomic. end_session marks the session closed, then shuts the
// socket down, which wakes a pending poll(); it closes the descriptor only once
// no call is inside the session any more, so a descriptor number never gets
// reused under a running poll. The block itself is kept on a retired list until
// the process ends, so a late call on an ended record stays safe.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "internal.h"

using namespace udp_detail;

namespace {

constexpr uint16_t kFirstClientPort = 1026;
constexpr uint16_t kLastClientPort = 4999;
constexpr int kDrainBudget = 64;  // datagrams a call still reads after its wait ended

// One run of the join handshake: its nonce, the challenge once it came, and
// when the next request or response goes out.
struct join_attempt {
    uint64_t nonce = 0;
    uint64_t cookie = 0;
    bool challenged = false;
    int64_t next_send = 0;
    uint8_t wanted_id = 0;  // 0: any id; else the former id, which the server must give or refuse
};

struct client_session {
    sockaddr_in server;  // first member: connection_data::destination points here

    int fd = -1;
    std::atomic<uint64_t> token{0};  // changes when the session is restored (receive thread)
    uint8_t client_id = 0;           // never changes once the session is open
    char local_ip[INET_ADDRSTRLEN] = {};

    std::atomic<bool> closed{false};
    std::atomic<int> inside{0};        // send_data / recv_data calls running on the session
    std::atomic<bool> refused{false};  // ECONNREFUSED seen and nothing from the server since
    std::atomic<bool> lost{false};     // the server ended the session (its former id was taken)
    client_status status;              // what the drawing library may ask (status.cpp)

    std::mutex tx_lock;   // orders sequence numbers with their sends
    uint32_t tx_seq = 0;  // guarded by tx_lock: the last sequence number used
    std::atomic<int64_t> last_tx_ms{0};

    // Receive thread only.
    uint32_t newest = 0;                 // newest server sequence number accepted
    uint32_t next_reliable = 1;          // reliable sequence number delivered next
    join_attempt rejoin;                 // the handshake that restores the session, while status.rejoining
    unsigned char rx[kMaxDatagram + 1];  // the last datagram; recv_data's text lies inside

    std::atomic<uint64_t> received{0}, malformed{0}, stale{0}, foreign{0}, oversize{0}, early{0};

    client_session* next_retired = nullptr;  // guarded by g_retired_lock
};
static_assert(std::is_standard_layout_v<client_session>, "destination must convert back to the block");

std::mutex g_retired_lock;
client_session* g_retired = nullptr;  // ended sessions, kept reachable until exit

client_session* session_of(const connection_data* connection) {
    if (connection == nullptr || connection->destination == nullptr) return nullptr;
    return reinterpret_cast<client_session*>(connection->destination);
}

// Counts a call inside the session for end_session's wait.
class Inside {
public:
    explicit Inside(client_session* s) : s_(s) { s_->inside.fetch_add(1); }
    ~Inside() { s_->inside.fetch_sub(1); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    client_session* s_;
};

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Sends a datagram whose sequence field (bytes 4..7) the function fills in.
int send_sequenced(client_session* s, unsigned char* datagram, int length) {
    std::lock_guard<std::mutex> hold(s->tx_lock);
    put32(datagram + 4, ++s->tx_seq);
    const int r = transmit(s->fd, datagram, length, nullptr);
    const int saved = errno;
    s->last_tx_ms.store(now_ms(), std::memory_order_relaxed);
    if (r != 0 && saved == ECONNREFUSED) s->refused.store(true, std::memory_order_relaxed);
    errno = saved;
    return r;
}

int send_control(client_session* s, Kind kind, bool with_ack, uint32_t ack) {
    unsigned char d[kAckSize];
    put_session_header(d, kind, 0, s->token.load(), s->client_id, 0);
    if (with_ack) put32(d + kOffReliableSeq, ack);
    return send_sequenced(s, d, with_ack ? kAckSize : kSessionHeaderSize);
}

void keep_alive_if_due(client_session* s, int64_t now) {
    if (now - s->last_tx_ms.load(std::memory_order_relaxed) >= kKeepAliveMs) send_control(s, kKeepAlive, false, 0);
}

// Binds fd on INADDR_ANY. A port in 1026..4999 that is taken moves on to the
// next one, wrapping at 4999, until every port of the range was tried.
int bind_port(int fd, uint16_t port) {
    auto try_bind = [fd](uint16_t p) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(p);
        return bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    };
    if (port < kFirstClientPort || port > kLastClientPort) return try_bind(port);
    const int range = kLastClientPort - kFirstClientPort + 1;
    for (int i = 0; i < range; ++i) {
        const auto p = static_cast<uint16_t>(kFirstClientPort + (port - kFirstClientPort + i) % range);
        if (try_bind(p) == 0) return 0;
        if (errno != EADDRINUSE && errno != EACCES) return -1;
    }
    errno = EADDRINUSE;
    return -1;
}

void start_attempt(join_attempt& a, uint8_t wanted_id, int64_t now) {
    a = join_attempt{};
    random_bytes(&a.nonce, sizeof a.nonce);
    a.wanted_id = wanted_id;
    a.next_send = now;
}

// Sends the attempt's JOIN_REQUEST (or, once challenged, JOIN_RESPONSE) when due.
void send_attempt_if_due(client_session* s, join_attempt& a, int64_t now) {
    if (now < a.next_send) return;
    unsigned char d[kHandshakeSize] = {};
    put_header(d, a.challenged ? kJoinResponse : kJoinRequest, 0);
    put64(d + kOffNonce, a.nonce);
    put64(d + kOffCookie, a.cookie);
    d[kOffIdOrReason] = a.wanted_id;
    send_sequenced(s, d, kHandshakeSize);  // errors (ECONNREFUSED) only mean: try again
    a.next_send = now + kJoinResendMs;
}

enum class Reply { none, accepted, refused };

// Takes the handshake reply of n bytes in s->rx for attempt a. On acceptance
// *token, *id and *seq hold the session's; on refusal errno says why.
Reply take_reply(client_session* s, join_attempt& a, ssize_t n, const sockaddr_in& from, uint64_t* token, uint8_t* id,
                 uint32_t* seq) {
    const char* reason = nullptr;
    if (!same_peer(from, s->server)) {
        log_drop("client", "handshake reply from another address", &from);
        return Reply::none;
    }
    if (check_shape(s->rx, n, &reason) != Drop::none) {
        log_drop("client", reason, &from);
        return Reply::none;
    }
    const uint8_t kind = s->rx[3];
    if (kind < kChallenge || kind > kRefuse || kind == kJoinResponse || get64(s->rx + kOffNonce) != a.nonce) {
        log_drop("client", "not a reply to this join attempt", &from);
        return Reply::none;
    }
    if (kind == kChallenge) {
        a.cookie = get64(s->rx + kOffCookie);
        if (!a.challenged) a.next_send = now_ms();  // answer at once; later challenges wait for the timer
        a.challenged = true;
        return Reply::none;
    }
    if (kind == kRefuse) {
        const uint8_t why = s->rx[kOffIdOrReason];
        errno = why == kRefuseFull || why == kRefusePerAddress ? EUSERS : ECONNREFUSED;
        return Reply::refused;
    }
    const uint8_t given = s->rx[kOffIdOrReason];
    if (given < 1 || given > kUdpMaxClients || (a.wanted_id != 0 && given != a.wanted_id)) {
        log_drop("client", "acceptance with an id out of range or not the one asked for", &from);
        return Reply::none;
    }
    *token = get64(s->rx + kOffToken);
    *id = given;
    *seq = get32(s->rx + 4);
    return Reply::accepted;
}

// Runs the join handshake on the connected socket. Returns 0 with token,
// client_id, tx_seq and newest set, or -1 with errno.
int handshake(client_session* s) {
    join_attempt a;
    const int64_t start = now_ms();
    start_attempt(a, 0, start);
    const int64_t deadline = start + kJoinGiveUpMs;
    for (;;) {
        int64_t now = now_ms();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        send_attempt_if_due(s, a, now);
        pollfd p{s->fd, POLLIN, 0};
        const int64_t until = a.next_send < deadline ? a.next_send : deadline;
        const int r = poll(&p, 1, static_cast<int>(until - now > 0 ? until - now : 0));
        if (r <= 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = recvfrom(s->fd, s->rx, sizeof s->rx, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) continue;
        uint64_t token = 0;
        uint32_t seq = 0;
        uint8_t id = 0;
        const Reply reply = take_reply(s, a, n, from, &token, &id, &seq);
        if (reply == Reply::refused) return -1;
        if (reply == Reply::accepted) {
            s->token.store(token);
            s->client_id = id;
            s->newest = seq;
            return 0;
        }
    }
}

// The server said it knows no session of ours (it restarted, or timed us out):
// join again, asking for the id we have. Receive thread.
void start_rejoin(client_session* s, int64_t now) {
    start_attempt(s->rejoin, s->client_id, now);
    s->status.rejoining.store(true, std::memory_order_relaxed);
}

// A reply to the restoring handshake. Receive thread.
void take_rejoin_reply(client_session* s, connection_data* connection, ssize_t n, const sockaddr_in& from) {
    uint64_t token = 0;
    uint32_t seq = 0;
    uint8_t id = 0;
    const Reply reply = take_reply(s, s->rejoin, n, from, &token, &id, &seq);
    if (reply == Reply::none) return;
    if (reply == Reply::refused) {  // our id is somebody else's now: the session is over
        log_drop("client", "the server refused to restore the session; it is over", &from);
        s->lost.store(true);
        s->status.rejoining.store(false, std::memory_order_relaxed);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(s->tx_lock);  // no datagram goes out half old, half new
        s->token.store(token);
    }
    s->newest = seq;
    s->next_reliable = 1;
    std::atomic_ref<uint32_t>(connection->last_seen_pkt[0]).store(seq, std::memory_order_relaxed);
    s->refused.store(false, std::memory_order_relaxed);
    s->status.heard_ms.store(now_ms(), std::memory_order_relaxed);
    s->status.rejoining.store(false, std::memory_order_relaxed);
}

void count_drop(client_session* s, Drop why, const char* reason, const sockaddr_in* from) {
    switch (why) {
        case Drop::oversize: s->oversize.fetch_add(1, std::memory_order_relaxed); break;
        case Drop::malformed: s->malformed.fetch_add(1, std::memory_order_relaxed); break;
        case Drop::stale: s->stale.fetch_add(1, std::memory_order_relaxed); break;
        case Drop::foreign: s->foreign.fetch_add(1, std::memory_order_relaxed); break;
        case Drop::early: s->early.fetch_add(1, std::memory_order_relaxed); break;
        default: break;
    }
    log_drop("client", reason, from);
}

// Handles the datagram of n bytes in s->rx. Returns the text it carries for the
// caller, or null when it carried none or was dropped.
char* handle(client_session* s, connection_data* connection, ssize_t n, const sockaddr_in& from) {
    const char* reason = nullptr;
    if (!same_peer(from, s->server)) {
        count_drop(s, Drop::foreign, "not from the server's address and port", &from);
        return nullptr;
    }
    const Drop shape = check_shape(s->rx, n, &reason);
    if (shape != Drop::none) {
        count_drop(s, shape, reason, &from);
        return nullptr;
    }
    unsigned char* d = s->rx;
    const uint8_t kind = d[3];
    if (kind <= kRefuse) {
        count_drop(s, Drop::stale, "handshake datagram after the session opened", &from);
        return nullptr;
    }
    if (get64(d + kOffSessionToken) != s->token.load() || d[kOffClientId] != s->client_id) {
        count_drop(s, Drop::foreign, "token or client id of another session", &from);
        return nullptr;
    }
    if (kind == kAck || kind == kLeave) {
        count_drop(s, Drop::malformed, "kind that a server does not send", &from);
        return nullptr;
    }
    if (kind == kUnknown) {  // it echoes our own token: the server has no session of ours
        s->refused.store(false, std::memory_order_relaxed);
        start_rejoin(s, now_ms());
        return nullptr;
    }
    // Coordinates and keep-alives older than the newest datagram seen are stale.
    // A reliable message is judged by its reliable number alone: overtaken on the
    // way by a newer datagram, it is still the next one due and is delivered.
    const uint32_t seq = get32(d + 4);
    if (kind != kReliable && seq <= s->newest) {
        count_drop(s, Drop::stale, "duplicate or older than the newest seen", &from);
        return nullptr;
    }
    if (seq > s->newest) {
        s->newest = seq;
        std::atomic_ref<uint32_t>(connection->last_seen_pkt[0]).store(seq, std::memory_order_relaxed);
    }
    s->refused.store(false, std::memory_order_relaxed);
    s->status.heard_ms.store(now_ms(), std::memory_order_relaxed);

    const int length = get16(d + kOffTextLength);
    if (kind == kData) {
        d[kDataTextOffset + length] = 0;
        s->received.fetch_add(1, std::memory_order_relaxed);
        return reinterpret_cast<char*>(d + kDataTextOffset);
    }
    if (kind == kReliable) {
        const uint32_t r = get32(d + kOffReliableSeq);
        if (r == s->next_reliable) {
            ++s->next_reliable;
            send_control(s, kAck, true, r);
            d[kReliableTextOffset + length] = 0;
            s->received.fetch_add(1, std::memory_order_relaxed);
            return reinterpret_cast<char*>(d + kReliableTextOffset);
        }
        send_control(s, kAck, true, s->next_reliable - 1);  // tells the server where we stand
        if (r < s->next_reliable)
            count_drop(s, Drop::stale, "reliable message delivered before", &from);
        else
            count_drop(s, Drop::early, "reliable message ahead of the next one due", &from);
        return nullptr;
    }
    return nullptr;  // a keep-alive
}

}  // namespace

// The id of the session opened last, while it is open (udp_client_local_id).
static std::atomic<uint32_t> g_local_id{0};

int connect_session(connection_data* connection, char* server_ip, uint16_t server_port, uint16_t client_port) {
    if (connection == nullptr) {
        errno = EINVAL;
        return -1;
    }
    connection->destination = nullptr;
    connection->sock_fd = -1;
    connection->client_id = 0;
    connection->client_ip = nullptr;
    connection->client_port = 0;
    for (uint32_t& seen : connection->last_seen_pkt) seen = 0;

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(server_port);
    if (server_ip == nullptr || server_port == 0 || inet_pton(AF_INET, server_ip, &server.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    read_debug_setting();
    auto* s = new (std::nothrow) client_session;
    if (s == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    s->server = server;
    auto fail = [s]() {
        const int saved = errno;
        if (s->fd >= 0) close(s->fd);
        delete s;
        errno = saved;
        return -1;
    };
    s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s->fd < 0) return fail();
    if (bind_port(s->fd, client_port) != 0) return fail();
    if (connect(s->fd, reinterpret_cast<const sockaddr*>(&s->server), sizeof s->server) != 0) return fail();
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) return fail();
    inet_ntop(AF_INET, &local.sin_addr, s->local_ip, sizeof s->local_ip);
    if (handshake(s) != 0) return fail();

    connection->destination = &s->server;
    connection->sock_fd = s->fd;
    connection->client_id = s->client_id;
    connection->client_ip = s->local_ip;
    connection->client_port = ntohs(local.sin_port);
    connection->last_seen_pkt[0] = s->newest;
    s->status.heard_ms.store(now_ms(), std::memory_order_relaxed);
    s->status.open.store(true);
    publish_status(&s->status);
    g_local_id.store(s->client_id);
    return 0;
}

uint32_t udp_client_local_id(void) { return g_local_id.load(); }

int send_data(connection_data* connection, char* text) {
    client_session* s = session_of(connection);
    if (s == nullptr || text == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Inside inside(s);
    if (s->closed.load()) {
        errno = ENOTCONN;
        return -1;
    }
    if (s->lost.load()) {
        errno = ENOTCONN;  // the server ended the session
        return -1;
    }
    const size_t length = strnlen(text, kUdpMaxText + 1);
    if (length > static_cast<size_t>(kUdpMaxText)) {
        errno = EMSGSIZE;
        return -1;
    }
    if (has_control_byte(reinterpret_cast<const unsigned char*>(text), length)) {
        errno = EINVAL;
        return -1;
    }
    if (s->status.rejoining.load(std::memory_order_relaxed)) {
        errno = EAGAIN;  // the session is being restored; the server would not know this one
        return -1;
    }
    unsigned char d[kDataTextOffset + kUdpMaxText];
    put_session_header(d, kData, 0, s->token.load(), s->client_id, static_cast<uint16_t>(length));
    memcpy(d + kDataTextOffset, text, length);
    if (send_sequenced(s, d, kDataTextOffset + static_cast<int>(length)) != 0) return -1;
    if (s->refused.load(std::memory_order_relaxed)) {
        errno = ECONNREFUSED;  // the server's port was closed and nothing came from it since
        return -1;
    }
    return 0;
}

char* recv_data(connection_data* connection, int wait_ms) {
    client_session* s = session_of(connection);
    if (s == nullptr) return nullptr;
    Inside inside(s);
    if (s->closed.load() || s->lost.load()) return nullptr;

    const int64_t deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
    int budget = kDrainBudget;
    for (;;) {
        const int64_t now = now_ms();
        const bool rejoining = s->status.rejoining.load(std::memory_order_relaxed);
        if (rejoining)
            send_attempt_if_due(s, s->rejoin, now);
        else
            keep_alive_if_due(s, now);
        // What is queued already is taken without a poll: under load most calls
        // find a datagram waiting, and the poll would only cost a system call.
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n = recvfrom(s->fd, s->rx, sizeof s->rx, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
        const int error = errno;
        if (s->closed.load()) return nullptr;
        if (n >= 0) {
            if (rejoining) {
                take_rejoin_reply(s, connection, n, from);
                if (s->lost.load()) return nullptr;
            } else if (char* text = handle(s, connection, n, from)) {
                return text;
            }
            if (now >= deadline && --budget <= 0) return nullptr;
            continue;
        }
        if (error == ECONNREFUSED) {
            s->refused.store(true, std::memory_order_relaxed);
            continue;
        }
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) return nullptr;
        if (now >= deadline) return nullptr;
        int64_t until = rejoining ? s->rejoin.next_send : s->last_tx_ms.load(std::memory_order_relaxed) + kKeepAliveMs;
        if (until > deadline) until = deadline;
        pollfd p{s->fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(until > now ? until - now : 0));
        if (s->closed.load()) return nullptr;
        if (r < 0 && errno != EINTR) return nullptr;
    }
}

void end_session(connection_data* connection) {
    client_session* s = session_of(connection);
    if (s == nullptr || s->closed.exchange(true)) return;
    s->status.open.store(false);
    uint32_t mine = s->client_id;
    g_local_id.compare_exchange_strong(mine, 0);
    send_control(s, kLeave, false, 0);
    shutdown(s->fd, SHUT_RDWR);  // wakes a recv_data waiting in poll()
    // The pending call returns at once; give it up to 2 s before leaving the
    // descriptor open for good rather than closing it under a running poll.
    for (int i = 0; i < 2000 && s->inside.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s->inside.load() == 0) close(s->fd);
    connection->sock_fd = -1;
    std::lock_guard<std::mutex> hold(g_retired_lock);
    s->next_retired = g_retired;
    g_retired = s;
}

void udp_client_get_stats(const connection_data* connection, udp_client_stats* stats) {
    if (stats == nullptr) return;
    *stats = udp_client_stats{};
    const client_session* s = session_of(connection);
    if (s == nullptr) return;
    stats->received = s->received.load(std::memory_order_relaxed);
    stats->dropped_malformed = s->malformed.load(std::memory_order_relaxed);
    stats->dropped_stale = s->stale.load(std::memory_order_relaxed);
    stats->dropped_foreign = s->foreign.load(std::memory_order_relaxed);
    stats->dropped_oversize = s->oversize.load(std::memory_order_relaxed);
    stats->dropped_early = s->early.load(std::memory_order_relaxed);
}

int udp_client_quiet_ms(const connection_data* connection) {
    const client_session* s = session_of(connection);
    if (s == nullptr || s->closed.load() || s->lost.load()) return -1;
    const int64_t quiet = now_ms() - s->status.heard_ms.load(std::memory_order_relaxed);
    return quiet < 0 ? 0 : (quiet > INT32_MAX ? INT32_MAX : static_cast<int>(quiet));
}

int udp_client_rejoining(const connection_data* connection) {
    const client_session* s = session_of(connection);
    return s != nullptr && !s->closed.load() && s->status.rejoining.load(std::memory_order_relaxed) ? 1 : 0;
}
