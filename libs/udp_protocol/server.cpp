// The server side of the transport: one unconnected UDP socket, up to six
// sessions, driven by udp_server_poll on the owner's thread (nothing here is
// thread-safe, and nothing needs to be: one thread owns a server).
//
// All storage is allocated once in udp_server_open: the sessions with their
// reliable queues (64 messages each), a batch of receive buffers, the send
// buffer, a queue of events, the rate-limit records of recent source addresses
// and the ring of join attempts that are over. The join handshake keeps no
// state before the client has echoed its cookie (see udp_protocol.cpp) besides
// the token buckets of its source address.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <new>

#include "internal.h"
#include "status_query.h"

using namespace udp_detail;

namespace {

constexpr int kBatch = 64;         // datagrams read by one recvmmsg
constexpr int kDrainLimit = 4096;  // datagrams one poll still reads once its wait has ended
// A batch yields at most one message per datagram, two events (a leave and a
// join or refusal) per handshake, and a time-out per client.
constexpr int kEventQueue = 2 * kBatch + kUdpMaxClients + 8;
constexpr int kEventText = 48;           // "per-address limit 255.255.255.255:65535" and its NUL fit
constexpr int64_t kStallMs = 1000;       // a gap between polls longer than this is the server's own stall
constexpr int kSources = 256;            // rate-limit records, one per source address seen lately
constexpr int kSourceProbe = 4;          // records looked at for one address
constexpr int kSpent = 256;              // join attempts remembered as over (superseded or ended)
constexpr int kReceiveBuffer = 1 << 20;  // asked-for socket receive buffer: a tick's worth of a flood

// A token bucket: burst tokens at most, per_second added back each second.
struct bucket_rule {
    double burst;
    double per_second;
};
// Each JOIN_REQUEST takes a token: a client sends one every 250 ms until its
// challenge comes, and the six bots of one process join at once.
constexpr bucket_rule kChallengeRule{10, 5};
// Each JOIN_RESPONSE that opens, or is refused, a session takes a token.
constexpr bucket_rule kJoinRule{8, 4};
// Each "unknown session" answer takes a token: a client needs one to join again.
constexpr bucket_rule kUnknownRule{8, 4};

struct source_record {
    bool used = false;
    uint32_t address = 0;  // network order
    int64_t seen_ms = 0;
    int64_t refilled_ms = 0;
    double challenge = 0;
    double join = 0;
    double unknown = 0;
};

struct spent_attempt {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // network order
    uint64_t nonce = 0;
    int64_t at_ms = INT64_MIN;
};

struct queued_event {
    udp_event event;
    char text[kEventText];  // udp_event_refused
};

struct pending_message {
    uint32_t reliable_seq;
    int64_t sent_ms;  // when it last went out
    uint16_t length;
    char text[kUdpMaxText];
};

struct client_slot {
    bool used = false;
    sockaddr_in address{};
    uint64_t nonce = 0;      // of the join attempt that opened the session
    uint64_t token = 0;      // the session's only secret once the handshake is over
    uint32_t tx_seq = 0;     // last sequence number sent to the client
    uint32_t rx_newest = 0;  // newest sequence number accepted from the client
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
    int max_clients = kUdpMaxClients;
    int max_per_address = 2;
    int64_t silence_ms = kSilenceMs;
    int64_t last_poll_ms = 0;       // when a poll last returned (0: never)
    unsigned char secret[16] = {};  // key of the join cookie
    uint32_t source_salt = 0;       // spreads addresses over the rate-limit records
    client_slot clients[kUdpMaxClients];
    queued_event events[kEventQueue] = {};
    int event_head = 0;
    int event_count = 0;
    char event_text[kEventText] = {};  // the text of the refusal last returned
    // The batch last read: message texts point in here until the next batch.
    unsigned char rx[kBatch][kMaxDatagram + 1];
    long rx_length[kBatch] = {};
    sockaddr_in rx_from[kBatch] = {};
    unsigned char tx[kMaxDatagram];
    source_record sources[kSources];
    spent_attempt spent[kSpent];
    int spent_next = 0;
    udp_server_stats stats{};
    status_state status;
};

status_state* udp_detail::status_of(udp_server* server) { return &server->status; }
const status_state* udp_detail::status_of(const udp_server* server) { return &server->status; }

namespace {

bool same_peer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void format_peer(const sockaddr_in& peer, char* out, size_t size) {
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    snprintf(out, size, "%s:%u", address, static_cast<unsigned>(ntohs(peer.sin_port)));
}

queued_event* push_event(udp_server* s, udp_event_kind kind, uint32_t id) {
    if (s->event_count == kEventQueue) return nullptr;  // cannot happen: see kEventQueue
    queued_event& q = s->events[(s->event_head + s->event_count) % kEventQueue];
    q.event = udp_event{kind, id, nullptr, 0};
    q.text[0] = 0;
    ++s->event_count;
    return &q;
}

void push_message(udp_server* s, uint32_t id, char* text, int length) {
    if (queued_event* q = push_event(s, udp_event_message, id)) {
        q->event.text = text;
        q->event.length = length;
    }
}

void push_refused(udp_server* s, const char* reason, const sockaddr_in& from) {
    queued_event* q = push_event(s, udp_event_refused, 0);
    if (q == nullptr) return;
    char peer[32];
    format_peer(from, peer, sizeof peer);
    const int n = snprintf(q->text, sizeof q->text, "%s %s", reason, peer);
    q->event.length = n < 0 ? 0 : (n < kEventText ? n : kEventText - 1);
}

bool pop_event(udp_server* s, udp_event* event) {
    if (s->event_count == 0) return false;
    queued_event& q = s->events[s->event_head];
    *event = q.event;
    if (q.event.kind == udp_event_refused) {
        memcpy(s->event_text, q.text, sizeof s->event_text);
        event->text = s->event_text;
    }
    s->event_head = (s->event_head + 1) % kEventQueue;
    --s->event_count;
    return true;
}

// The rate-limit record of a source address, its buckets refilled up to now. A
// new address takes a free record or the one seen longest ago among those its
// hash points at (so that spoofed addresses cannot fill a table without bound).
source_record& source_of(udp_server* s, uint32_t address, int64_t now) {
    const uint32_t h = (address ^ s->source_salt) * 0x9e3779b1u;
    const int first = static_cast<int>(h >> 24) % kSources;
    source_record* pick = nullptr;
    for (int k = 0; k < kSourceProbe; ++k) {
        source_record& r = s->sources[(first + k) % kSources];
        if (r.used && r.address == address) {
            pick = &r;
            break;
        }
        if (pick == nullptr || !r.used || (pick->used && r.seen_ms < pick->seen_ms)) pick = &r;
    }
    source_record& r = *pick;
    if (!r.used || r.address != address) {
        r = source_record{true, address, now, now, kChallengeRule.burst, kJoinRule.burst, kUnknownRule.burst};
    }
    const double elapsed = static_cast<double>(now - r.refilled_ms) / 1000.0;
    if (elapsed > 0) {
        auto refill = [elapsed](double& tokens, const bucket_rule& rule) {
            tokens += elapsed * rule.per_second;
            if (tokens > rule.burst) tokens = rule.burst;
        };
        refill(r.challenge, kChallengeRule);
        refill(r.join, kJoinRule);
        refill(r.unknown, kUnknownRule);
        r.refilled_ms = now;
    }
    r.seen_ms = now;
    return r;
}

bool take(double& tokens) {
    if (!rate_limits()) return true;
    if (tokens < 1.0) return false;
    tokens -= 1.0;
    return true;
}

void remember_spent(udp_server* s, const client_slot& c, int64_t now) {
    spent_attempt& a = s->spent[s->spent_next];
    a = spent_attempt{c.address.sin_addr.s_addr, c.address.sin_port, c.nonce, now};
    s->spent_next = (s->spent_next + 1) % kSpent;
}

bool is_spent(const udp_server* s, const sockaddr_in& from, uint64_t nonce, int64_t now) {
    for (const spent_attempt& a : s->spent)
        if (a.nonce == nonce && a.address == from.sin_addr.s_addr && a.port == from.sin_port &&
            now - a.at_ms <= 2 * kCookieEpochMs)
            return true;
    return false;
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
    put64(s->tx + kOffToken, c.token);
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

void refuse(udp_server* s, const unsigned char* d, const sockaddr_in& from, RefuseReason reason, const char* text) {
    ++s->stats.refused;
    send_stateless(s, kRefuse, d, 0, reason, from);
    push_refused(s, text, from);
}

void handle_join_response(udp_server* s, const unsigned char* d, const sockaddr_in& from, int64_t now) {
    const uint64_t nonce = get64(d + kOffNonce);
    const uint64_t cookie = get64(d + kOffCookie);
    const int64_t epoch = now / kCookieEpochMs;
    if (cookie != cookie_for(s, from, nonce, epoch) && cookie != cookie_for(s, from, nonce, epoch - 1)) {
        drop(s->stats.dropped_bad_cookie, "join response with a challenge this server did not issue", from);
        return;
    }
    for (int i = 0; i < s->max_clients; ++i) {
        client_slot& c = s->clients[i];
        if (c.used && same_peer(c.address, from) && c.nonce == nonce) {  // our acceptance was lost: say it again
            send_accept(s, c, static_cast<uint32_t>(i + 1), now);
            return;
        }
    }
    if (is_spent(s, from, nonce, now)) {
        drop(s->stats.dropped_superseded, "join response of an attempt that is already over", from);
        return;
    }
    if (!take(source_of(s, from.sin_addr.s_addr, now).join)) {
        drop(s->stats.dropped_rate_limited, "join attempts from this address over its rate", from);
        return;
    }
    for (int i = 0; i < s->max_clients; ++i) {
        client_slot& c = s->clients[i];
        if (!c.used || !same_peer(c.address, from)) continue;
        remember_spent(s, c, now);  // the same address and port connect anew: the old session is over
        free_slot(c);
        push_event(s, udp_event_leave, static_cast<uint32_t>(i + 1));
    }
    const int wanted = d[kOffIdOrReason];
    int slot = -1;
    if (wanted >= 1 && wanted <= kUdpMaxClients) {
        if (wanted > s->max_clients || s->clients[wanted - 1].used) {
            refuse(s, d, from, kRefuseIdTaken, "id taken");
            return;
        }
        slot = wanted - 1;
    } else {
        for (int i = 0; i < s->max_clients && slot < 0; ++i)
            if (!s->clients[i].used) slot = i;
    }
    if (slot < 0) {
        refuse(s, d, from, kRefuseFull, "full");
        return;
    }
    int from_address = 0;
    for (int i = 0; i < s->max_clients; ++i)
        if (s->clients[i].used && s->clients[i].address.sin_addr.s_addr == from.sin_addr.s_addr) ++from_address;
    if (from_address >= s->max_per_address) {
        refuse(s, d, from, kRefusePerAddress, "per-address limit");
        return;
    }
    client_slot& c = s->clients[slot];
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
    const auto id = static_cast<uint32_t>(slot + 1);
    send_accept(s, c, id, now);
    ++s->stats.joins;
    push_event(s, udp_event_join, id);
}

void handle_handshake(udp_server* s, const unsigned char* d, const sockaddr_in& from, int64_t now) {
    if (d[3] == kJoinResponse) {
        handle_join_response(s, d, from, now);
        return;
    }
    if (!take(source_of(s, from.sin_addr.s_addr, now).challenge)) {
        drop(s->stats.dropped_rate_limited, "join requests from this address over its rate", from);
        return;
    }
    send_stateless(s, kChallenge, d, cookie_for(s, from, get64(d + kOffNonce), now / kCookieEpochMs), 0, from);
}

// Tells the sender of a session datagram that names no session here: echoes its
// sequence number, token and id in 16 bytes (never more than the datagram).
void answer_unknown(udp_server* s, const unsigned char* d, const sockaddr_in& from, int64_t now) {
    if (!take(source_of(s, from.sin_addr.s_addr, now).unknown)) {
        ++s->stats.dropped_rate_limited;
        return;
    }
    put_session_header(s->tx, kUnknown, get32(d + 4), get64(d + kOffSessionToken), d[kOffClientId], 0);
    transmit(s->fd, s->tx, kSessionHeaderSize, &from);
    ++s->stats.unknown_replies;
}

// What a datagram of the batch is, once its shape was checked.
enum class Sort { dropped, handled, handshake };

// Handles the datagram of n bytes in d, unless it is a handshake, which the
// caller answers after the batch's session datagrams. A message goes to the
// event queue with its text in place.
Sort handle(udp_server* s, unsigned char* d, long n, const sockaddr_in& from, int64_t now) {
    if (handle_status(s->status, s->fd, d, n, from, now, udp_server_client_count(s), s->max_clients))
        return Sort::handled;
    const char* reason = nullptr;
    const Drop shape = check_shape(d, n, &reason);
    if (shape == Drop::oversize) {
        drop(s->stats.dropped_oversize, reason, from);
        return Sort::dropped;
    }
    if (shape != Drop::none) {
        drop(s->stats.dropped_malformed, reason, from);
        return Sort::dropped;
    }
    const uint8_t kind = d[3];
    switch (kind) {
        case kJoinRequest:
        case kJoinResponse: return Sort::handshake;
        case kData:
        case kAck:
        case kKeepAlive:
        case kLeave: break;
        default: drop(s->stats.dropped_malformed, "kind that a client does not send", from); return Sort::dropped;
    }
    const uint32_t id = d[kOffClientId];
    const uint64_t token = get64(d + kOffSessionToken);
    const bool known_id = id >= 1 && id <= static_cast<uint32_t>(s->max_clients) && s->clients[id - 1].used;
    if (!known_id || s->clients[id - 1].token != token || !same_peer(s->clients[id - 1].address, from)) {
        drop(s->stats.dropped_foreign, "no session with this id, address, port and token", from);
        // A session this server does not know (it restarted, or timed the client
        // out): say so, so that the client joins again. Not for a leave, and not
        // when the id and token are right but the sender is not the session's.
        if (kind != kLeave && id >= 1 && id <= kUdpMaxClients && (!known_id || s->clients[id - 1].token != token))
            answer_unknown(s, d, from, now);
        return Sort::dropped;
    }
    client_slot& c = s->clients[id - 1];
    const uint32_t seq = get32(d + 4);
    if (seq <= c.rx_newest) {
        drop(s->stats.dropped_stale, "duplicate or older than the newest seen", from);
        return Sort::dropped;
    }
    c.rx_newest = seq;
    c.last_rx_ms = now;
    switch (kind) {
        case kData: {
            const int length = get16(d + kOffTextLength);
            d[kDataTextOffset + length] = 0;
            push_message(s, id, reinterpret_cast<char*>(d + kDataTextOffset), length);
            ++s->stats.received;
            return Sort::handled;
        }
        case kAck: {
            const uint32_t acked = get32(d + kOffReliableSeq);
            while (c.pending_count > 0 && c.pending[c.pending_head].reliable_seq <= acked) {
                c.pending_head = (c.pending_head + 1) % kReliableQueue;
                --c.pending_count;
            }
            return Sort::handled;
        }
        case kLeave:
            remember_spent(s, c, now);
            free_slot(c);
            push_event(s, udp_event_leave, id);
            return Sort::handled;
        default: return Sort::handled;  // a keep-alive: its arrival is all it says
    }
}

// Reads one batch of what is waiting (without waiting) and handles it: first
// every session datagram, in order, then the handshakes, so that a flood of
// handshakes delays no player. Returns the number of datagrams read, or -1 on a
// socket error.
int read_batch(udp_server* s) {
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        vectors[i] = iovec{s->rx[i], sizeof s->rx[i]};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &s->rx_from[i];
        messages[i].msg_hdr.msg_namelen = sizeof s->rx_from[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        n = recvmmsg(s->fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED ? 0 : -1;
    s->stats.datagrams += static_cast<uint64_t>(n);
    const int64_t now = now_ms();
    int handshakes[kBatch];
    int waiting = 0;
    for (int i = 0; i < n; ++i) {
        s->rx_length[i] = static_cast<long>(messages[i].msg_len);
        if (handle(s, s->rx[i], s->rx_length[i], s->rx_from[i], now) == Sort::handshake) handshakes[waiting++] = i;
    }
    for (int k = 0; k < waiting; ++k) handle_handshake(s, s->rx[handshakes[k]], s->rx_from[handshakes[k]], now);
    return n;
}

// A gap since the last poll longer than kStallMs was the server's own stall (a
// stopped or starved process): it is not counted as anybody's silence.
void forgive_stall(udp_server* s, int64_t since, int64_t now) {
    if (since == 0 || now - since <= kStallMs) return;
    for (client_slot& c : s->clients)
        if (c.used) c.last_rx_ms += now - since;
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
            remember_spent(s, c, now);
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
    if (cfg.max_clients < 0 || cfg.max_clients > kUdpMaxClients || cfg.silence_timeout_ms < 0 ||
        cfg.max_per_address < 0 || cfg.max_per_address > kUdpMaxClients) {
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
    s->max_clients = cfg.max_clients == 0 ? kUdpMaxClients : cfg.max_clients;
    s->max_per_address = cfg.max_per_address == 0 ? 2 : cfg.max_per_address;
    s->silence_ms = cfg.silence_timeout_ms == 0 ? kSilenceMs : cfg.silence_timeout_ms;
    random_bytes(s->secret, sizeof s->secret);
    random_bytes(&s->source_salt, sizeof s->source_salt);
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
    const int buffer = kReceiveBuffer;  // the kernel caps it at net.core.rmem_max
    setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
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
    udp_server* s = server;
    forgive_stall(s, s->last_poll_ms, now_ms());
    const int64_t deadline = wait_ms < 0 ? INT64_MAX : now_ms() + wait_ms;
    int read_total = 0;
    auto finish = [s](int result) {
        s->last_poll_ms = now_ms();
        return result;
    };
    for (;;) {
        if (pop_event(s, event)) return finish(1);
        // What is waiting is read before anything is expired.
        const int n = read_batch(s);
        if (n < 0) return finish(-1);
        read_total += n;
        int64_t now = now_ms();
        const int64_t until = service(s, now);
        if (pop_event(s, event)) return finish(1);
        if (n == kBatch && (now < deadline || read_total < kDrainLimit)) continue;  // more may be waiting
        if (now >= deadline) return finish(0);
        const int64_t wake = until < deadline ? until : deadline;
        const int64_t wait = wake > now ? wake - now : 0;
        pollfd p{s->fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(wait < INT_MAX ? wait : INT_MAX));
        if (r < 0 && errno != EINTR) return finish(-1);
        forgive_stall(s, wake, now_ms());  // stopped inside the wait: no client's silence either
        read_total = 0;
    }
}

int udp_server_send(udp_server* server, uint32_t client_id, const char* text, int reliable) {
    client_slot* c = connected(server, client_id);
    if (c == nullptr || text == nullptr) {
        errno = c == nullptr ? ENOTCONN : EINVAL;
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
    if (server == nullptr) return kUdpMaxClients;
    int failed = 0;
    for (int i = 0; i < server->max_clients; ++i)
        if (server->clients[i].used && udp_server_send(server, static_cast<uint32_t>(i + 1), text, reliable) != 0)
            ++failed;
    return failed;
}

int udp_server_connected(const udp_server* server, uint32_t client_id) {
    return connected(server, client_id) != nullptr;
}

int udp_server_peer_address(const udp_server* server, uint32_t client_id, char* out, size_t size) {
    const client_slot* c = connected(server, client_id);
    if (c == nullptr || out == nullptr) return -1;
    char text[32];
    format_peer(c->address, text, sizeof text);
    const size_t length = strlen(text);
    if (length + 1 > size) return -1;
    memcpy(out, text, length + 1);
    return static_cast<int>(length);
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
