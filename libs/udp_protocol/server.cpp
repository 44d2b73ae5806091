// The server side of the transport: one unconnected UDP socket, up to six
// sessions, driven by udp_server_poll on the owner's thread (nothing here is
// thread-safe, and nothing needs to be: one thread owns a server).
//
// All storage is allocated once in udp_server_open: the sessions with their
// reliable queues (64 messages each), the receive and send buffers and a small
// queue of join, leave and time-out events. The join handshake keeps no state
// before the client has echoed its cookie (see udp_protocol.cpp).
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <new>

#include "internal.h"
#include "status.h"

using namespace udp_detail;

namespace {

constexpr int kEventQueue = 16;  // at most one time-out per client plus a leave and a join are ever queued
constexpr int kDrainBudget = 64;  // datagrams a poll still reads after its wait ended

struct pending_message {
    uint32_t reliable_seq;
    int64_t sent_ms;  // when it last went out
    uint16_t length;
    char text[UDP_MAX_TEXT];
};

struct client_slot {
    bool used = false;
    sockaddr_in address{};
    uint64_t nonce = 0;       // of the join attempt that opened the session
    uint32_t token = 0;
    uint32_t tx_seq = 0;      // last sequence number sent to the client
    uint32_t rx_newest = 0;   // newest sequence number accepted from the client
    int64_t last_rx_ms = 0;
    int64_t last_tx_ms = 0;
    uint32_t next_reliable = 1;  // reliable sequence number of the next message queued
    int pending_head = 0;        // ring of unacknowledged reliable messages, oldest at head
    int pending_count = 0;
    pending_message pending[kReliableQueue];
};

}  // namespace

struct udp_server {
    int fd = -1;
    uint16_t port = 0;
    int max_clients = UDP_MAX_CLIENTS;
    int64_t silence_ms = 10000;
    unsigned char secret[16] = {};  // key of the join cookie
    client_slot clients[UDP_MAX_CLIENTS];
    udp_event events[kEventQueue] = {};
    int event_head = 0;
    int event_count = 0;
    unsigned char rx[kMaxDatagram + 1];
    unsigned char tx[kMaxDatagram];
    udp_server_stats stats{};
    status_state status;
};

status_state* udp_detail::status_of(udp_server* server) { return &server->status; }
const status_state* udp_detail::status_of(const udp_server* server) { return &server->status; }

namespace {

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void push_event(udp_server* s, udp_event_kind kind, uint32_t id) {
    if (s->event_count == kEventQueue) return;  // cannot happen: see kEventQueue
    udp_event& e = s->events[(s->event_head + s->event_count) % kEventQueue];
    e = udp_event{kind, id, nullptr, 0};
    ++s->event_count;
}

bool pop_event(udp_server* s, udp_event* event) {
    if (s->event_count == 0) return false;
    *event = s->events[s->event_head];
    s->event_head = (s->event_head + 1) % kEventQueue;
    --s->event_count;
    return true;
}

void send_to(udp_server* s, client_slot& c, int length, int64_t now) {
    put32(s->tx + 4, ++c.tx_seq);
    transmit(s->fd, s->tx, length, &c.address);  // a lost send is like a lost datagram
    c.last_tx_ms = now;
}

// Builds the session header for client id into s->tx.
void session_header(udp_server* s, client_slot& c, uint32_t id, Kind kind, uint16_t text_length) {
    put_session_header(s->tx, kind, 0, c.token, static_cast<uint8_t>(id), text_length);
}

void send_pending(udp_server* s, client_slot& c, uint32_t id, pending_message& m, int64_t now) {
    session_header(s, c, id, kReliable, m.length);
    put32(s->tx + kOffReliableSeq, m.reliable_seq);
    memcpy(s->tx + kReliableTextOffset, m.text, m.length);
    send_to(s, c, kReliableTextOffset + m.length, now);
    m.sent_ms = now;
}

void send_accept(udp_server* s, client_slot& c, uint32_t id, int64_t now) {
    memset(s->tx, 0, kHandshakeSize);
    put_header(s->tx, kAccept, 0);
    put64(s->tx + kOffNonce, c.nonce);
    put32(s->tx + kOffToken, c.token);
    s->tx[kOffIdOrReason] = static_cast<unsigned char>(id);
    send_to(s, c, kHandshakeSize, now);
}

// A reply to a handshake request, before any session exists: echoes the
// request's sequence number and nonce.
void send_stateless(udp_server* s, Kind kind, const unsigned char* request, uint64_t cookie, uint8_t reason,
                    const sockaddr_in& to) {
    memset(s->tx, 0, kHandshakeSize);
    put_header(s->tx, kind, get32(request + 4));
    memcpy(s->tx + kOffNonce, request + kOffNonce, 8);
    put64(s->tx + kOffCookie, cookie);
    s->tx[kOffIdOrReason] = reason;
    transmit(s->fd, s->tx, kHandshakeSize, &to);
}

uint64_t cookie_for(const udp_server* s, const sockaddr_in& from, uint64_t nonce, int64_t epoch) {
    unsigned char input[22];
    memcpy(input, &from.sin_addr.s_addr, 4);
    memcpy(input + 4, &from.sin_port, 2);
    put64(input + 6, nonce);
    put64(input + 14, static_cast<uint64_t>(epoch));
    return siphash(s->secret, input, sizeof input);
}

void free_slot(client_slot& c) {
    c.used = false;
    c.pending_count = 0;
    c.pending_head = 0;
}

void drop(uint64_t& counter, const char* reason, const sockaddr_in& from) {
    ++counter;
    log_drop("server", reason, &from);
}

void handle_join_response(udp_server* s, const sockaddr_in& from, int64_t now) {
    const unsigned char* d = s->rx;
    const uint64_t nonce = get64(d + kOffNonce);
    const uint64_t cookie = get64(d + kOffCookie);
    const int64_t epoch = now / kCookieEpochMs;
    if (cookie != cookie_for(s, from, nonce, epoch) && cookie != cookie_for(s, from, nonce, epoch - 1)) {
        drop(s->stats.dropped_bad_cookie, "join response with a challenge this server did not issue", from);
        return;
    }
    for (int i = 0; i < s->max_clients; ++i) {
        client_slot& c = s->clients[i];
        if (!c.used || !same_peer(c.address, from)) continue;
        const auto id = static_cast<uint32_t>(i + 1);
        if (c.nonce == nonce) {  // our acceptance was lost: say it again
            send_accept(s, c, id, now);
            return;
        }
        free_slot(c);  // the same address and port connect anew: the old session is over
        push_event(s, udp_event_leave, id);
    }
    for (int i = 0; i < s->max_clients; ++i) {
        client_slot& c = s->clients[i];
        if (c.used) continue;
        c.used = true;
        c.address = from;
        c.nonce = nonce;
        random_bytes(&c.token, sizeof c.token);
        c.tx_seq = 0;
        c.rx_newest = get32(d + 4);
        c.last_rx_ms = now;
        c.next_reliable = 1;
        c.pending_head = 0;
        c.pending_count = 0;
        const auto id = static_cast<uint32_t>(i + 1);
        send_accept(s, c, id, now);
        ++s->stats.joins;
        push_event(s, udp_event_join, id);
        return;
    }
    ++s->stats.refused;
    send_stateless(s, kRefuse, d, 0, kRefuseFull, from);
}

// Handles the datagram of n bytes in s->rx. Returns true when it is a message,
// with *event filled in; join and leave events go to the queue.
bool handle(udp_server* s, long n, const sockaddr_in& from, udp_event* event, int64_t now) {
    if (handle_status(s->status, s->fd, s->rx, n, from, now, udp_server_client_count(s), s->max_clients)) return false;
    const char* reason = nullptr;
    const Drop shape = check_shape(s->rx, n, &reason);
    if (shape == Drop::oversize) {
        drop(s->stats.dropped_oversize, reason, from);
        return false;
    }
    if (shape != Drop::none) {
        drop(s->stats.dropped_malformed, reason, from);
        return false;
    }
    unsigned char* d = s->rx;
    const uint8_t kind = d[3];
    switch (kind) {
        case kJoinRequest:
            send_stateless(s, kChallenge, d, cookie_for(s, from, get64(d + kOffNonce), now / kCookieEpochMs), 0,
                           from);
            return false;
        case kJoinResponse:
            handle_join_response(s, from, now);
            return false;
        case kData:
        case kAck:
        case kKeepAlive:
        case kLeave:
            break;
        default:
            drop(s->stats.dropped_malformed, "kind that a client does not send", from);
            return false;
    }
    const uint32_t id = d[kOffClientId];
    if (id < 1 || id > static_cast<uint32_t>(s->max_clients) || !s->clients[id - 1].used ||
        !same_peer(s->clients[id - 1].address, from) || s->clients[id - 1].token != get32(d + kOffSessionToken)) {
        drop(s->stats.dropped_foreign, "no session with this id, address, port and token", from);
        return false;
    }
    client_slot& c = s->clients[id - 1];
    const uint32_t seq = get32(d + 4);
    if (seq <= c.rx_newest) {
        drop(s->stats.dropped_stale, "duplicate or older than the newest seen", from);
        return false;
    }
    c.rx_newest = seq;
    c.last_rx_ms = now;
    switch (kind) {
        case kData: {
            const int length = get16(d + kOffTextLength);
            d[kDataTextOffset + length] = 0;
            *event = udp_event{udp_event_message, id, reinterpret_cast<char*>(d + kDataTextOffset), length};
            ++s->stats.received;
            return true;
        }
        case kAck: {
            const uint32_t acked = get32(d + kOffReliableSeq);
            while (c.pending_count > 0 && c.pending[c.pending_head].reliable_seq <= acked) {
                c.pending_head = (c.pending_head + 1) % kReliableQueue;
                --c.pending_count;
            }
            return false;
        }
        case kLeave:
            free_slot(c);
            push_event(s, udp_event_leave, id);
            return false;
        default:
            return false;  // a keep-alive: its arrival is all it says
    }
}

// Time-outs, resends and keep-alives due at now. Returns the next time
// something falls due.
int64_t service(udp_server* s, int64_t now) {
    int64_t next = INT64_MAX;
    auto due = [&next](int64_t at) {
        if (at < next) next = at;
    };
    for (int i = 0; i < s->max_clients; ++i) {
        client_slot& c = s->clients[i];
        if (!c.used) continue;
        const auto id = static_cast<uint32_t>(i + 1);
        if (now - c.last_rx_ms >= s->silence_ms) {
            free_slot(c);
            push_event(s, udp_event_timeout, id);
            continue;
        }
        due(c.last_rx_ms + s->silence_ms);
        for (int k = 0; k < c.pending_count; ++k) {
            pending_message& m = c.pending[(c.pending_head + k) % kReliableQueue];
            if (now - m.sent_ms >= kResendMs) {
                send_pending(s, c, id, m, now);
                ++s->stats.resent;
            }
            due(m.sent_ms + kResendMs);
        }
        if (now - c.last_tx_ms >= kKeepAliveMs) {
            session_header(s, c, id, kKeepAlive, 0);
            send_to(s, c, kSessionHeaderSize, now);
        }
        due(c.last_tx_ms + kKeepAliveMs);
    }
    return next;
}

client_slot* connected(const udp_server* s, uint32_t id) {
    if (s == nullptr || id < 1 || id > static_cast<uint32_t>(s->max_clients)) return nullptr;
    const client_slot& c = s->clients[id - 1];
    return c.used ? const_cast<client_slot*>(&c) : nullptr;
}

}  // namespace

udp_server* udp_server_open(const udp_server_config* config) {
    udp_server_config cfg{};
    if (config) cfg = *config;
    if (cfg.max_clients < 0 || cfg.max_clients > UDP_MAX_CLIENTS || cfg.silence_timeout_ms < 0) {
        errno = EINVAL;
        return nullptr;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(cfg.port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (cfg.bind_ip && inet_pton(AF_INET, cfg.bind_ip, &local.sin_addr) != 1) {
        errno = EINVAL;
        return nullptr;
    }
    read_debug_setting();
    auto* s = new (std::nothrow) udp_server;
    if (s == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    s->max_clients = cfg.max_clients == 0 ? UDP_MAX_CLIENTS : cfg.max_clients;
    s->silence_ms = cfg.silence_timeout_ms == 0 ? 10000 : cfg.silence_timeout_ms;
    random_bytes(s->secret, sizeof s->secret);
    s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = sizeof local;
    if (s->fd < 0 || bind(s->fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(s->fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        const int saved = errno;
        if (s->fd >= 0) close(s->fd);
        delete s;
        errno = saved;
        return nullptr;
    }
    s->port = ntohs(local.sin_port);
    return s;
}

void udp_server_close(udp_server* server) {
    if (server == nullptr) return;
    close(server->fd);
    delete server;
}

uint16_t udp_server_port(const udp_server* server) { return server ? server->port : 0; }

int udp_server_poll(udp_server* server, int wait_ms, udp_event* event) {
    if (server == nullptr || event == nullptr) {
        errno = EINVAL;
        return -1;
    }
    *event = udp_event{udp_event_none, 0, nullptr, 0};
    const int64_t deadline = wait_ms < 0 ? INT64_MAX : now_ms() + wait_ms;
    int budget = kDrainBudget;
    for (;;) {
        if (pop_event(server, event)) return 1;
        int64_t now = now_ms();
        int64_t until = service(server, now);
        if (pop_event(server, event)) return 1;
        if (until > deadline) until = deadline;
        const int64_t wait = until > now ? until - now : 0;
        pollfd p{server->fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(wait < INT_MAX ? wait : INT_MAX));
        if (r < 0 && errno != EINTR) return -1;
        if (r > 0) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t n = recvfrom(server->fd, server->rx, sizeof server->rx, MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &from_length);
            if (n >= 0) {
                if (handle(server, n, from, event, now_ms())) return 1;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED) {
                return -1;
            }
        }
        if (now_ms() >= deadline && (r <= 0 || --budget <= 0) && server->event_count == 0) return 0;
    }
}

int udp_server_send(udp_server* server, uint32_t client_id, const char* text, int reliable) {
    client_slot* c = connected(server, client_id);
    if (c == nullptr || text == nullptr) {
        errno = c == nullptr ? ENOTCONN : EINVAL;
        return -1;
    }
    const size_t length = strnlen(text, UDP_MAX_TEXT + 1);
    if (length > static_cast<size_t>(UDP_MAX_TEXT)) {
        errno = EMSGSIZE;
        return -1;
    }
    const int64_t now = now_ms();
    if (reliable) {
        if (c->pending_count == kReliableQueue) {
            errno = ENOBUFS;
            return -1;
        }
        pending_message& m = c->pending[(c->pending_head + c->pending_count) % kReliableQueue];
        ++c->pending_count;
        m.reliable_seq = c->next_reliable++;
        m.length = static_cast<uint16_t>(length);
        memcpy(m.text, text, length);
        send_pending(server, *c, client_id, m, now);
        return 0;
    }
    session_header(server, *c, client_id, kData, static_cast<uint16_t>(length));
    memcpy(server->tx + kDataTextOffset, text, length);
    put32(server->tx + 4, ++c->tx_seq);
    c->last_tx_ms = now;
    return transmit(server->fd, server->tx, kDataTextOffset + static_cast<int>(length), &c->address) == 0 ? 0 : -1;
}

int udp_server_broadcast(udp_server* server, const char* text, int reliable) {
    if (server == nullptr) return UDP_MAX_CLIENTS;
    int failed = 0;
    for (int i = 0; i < server->max_clients; ++i)
        if (server->clients[i].used && udp_server_send(server, static_cast<uint32_t>(i + 1), text, reliable) != 0)
            ++failed;
    return failed;
}

int udp_server_connected(const udp_server* server, uint32_t client_id) {
    return connected(server, client_id) != nullptr;
}

int udp_server_client_count(const udp_server* server) {
    if (server == nullptr) return 0;
    int count = 0;
    for (int i = 0; i < server->max_clients; ++i) count += server->clients[i].used ? 1 : 0;
    return count;
}

int udp_server_pending_reliable(const udp_server* server, uint32_t client_id) {
    const client_slot* c = connected(server, client_id);
    return c ? c->pending_count : 0;
}

void udp_server_get_stats(const udp_server* server, udp_server_stats* stats) {
    if (stats == nullptr) return;
    *stats = server ? server->stats : udp_server_stats{};
}

int udp_server_disconnect(udp_server* server, uint32_t client_id) {
    client_slot* c = connected(server, client_id);
    if (c == nullptr) {
        errno = ENOTCONN;
        return -1;
    }
    session_header(server, *c, client_id, kLeave, 0);
    send_to(server, *c, kSessionHeaderSize, now_ms());
    free_slot(*c);
    return 0;
}
