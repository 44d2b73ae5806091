// The transport's server side against hostile clients: a real udp_server on
// loopback, fresh for every input, and seven client sockets of this program that
// send it handshake and session datagrams, well-formed or not, from their own
// address or claiming another socket's session. udp_server_poll handles each
// datagram once it has arrived at the server's socket.
//
// A second reading of the wire rules (wire_model.h, docs/protocol.md) predicts
// every effect: the events (join, leave, message with its exact text), the
// counters (received, joins, refused, oversize, malformed, stale, foreign, bad
// cookie), the sessions that exist and their queues of unacknowledged reliable
// messages, and every datagram the server sends back to each socket: a CHALLENGE
// of the request's size for every well-formed join request, ACCEPT or REFUSE for
// a response with a cookie the server issued, nothing for a forged one, and the
// DATA and RELIABLE messages udp_server_send queues, to the session's socket only,
// and an UNKNOWN echoing token and id for a session datagram that names no
// session. Replayed join responses of attempts that are over change nothing. The
// token buckets are lifted for the model (it has no clock); their rates are the
// unit tests' business.
// Besides these only keep-alives and resends of queued reliable messages may come,
// each for a session of that socket. A mismatch aborts.
//
// Input: one byte with the number of client slots (% 6 + 1), then steps until the
// input ends:
//   0 k n           join request from socket k (% 7) with nonce n
//   1 k n c [8]     join response from socket k with nonce n: the cookie the server
//                   issued for it when c is odd, else the 8 bytes that follow
//   2 k s f z [z]   a datagram of z (2 bytes, % 1232) bytes from socket k, with the
//                   flags f stamping fields of session s (% 8; 0 has none):
//                   0x01 magic and version, 0x02 token and id, 0x04 sequence =
//                   newest seen + the signed 16 bits at offset 4, 0x08 text length
//                   from the size, 0x10 ACK value = newest reliable number queued +
//                   the signed byte at the ACK value, 0x20 control bytes of the text
//                   turned into 'x', 0x40 kind = byte 3 % 11 + 1
//   3 s r z         udp_server_send to session s (% 8), reliable when r is odd, of a
//                   text of z bytes (% 64; 250 and up: 1196 to 1201 bytes)
//   4 r z           udp_server_broadcast of such a text
//   5 k n           a whole join from socket k with nonce n (request, then the
//                   response with the issued cookie)
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "network/udp_protocol.h"
#include "wire_model.h"

using namespace wire;

namespace {

constexpr const char* kName = "transport_server";
constexpr int kSockets = 7;
constexpr int kArrivalMs = 5000;  // loopback delivers at once; this only bounds a hang
constexpr int kQueue = 64;        // reliable messages a session holds unacknowledged

[[noreturn]] void fail(const std::string& what) { wire::fail(kName, what); }

int g_sock[kSockets];  // the client sockets, bound on 127.0.0.1 for the whole run

struct Pending {
    uint32_t number;
    std::string text;
};

using test_wire::Token;

struct Session {
    bool used = false;
    int sock = -1;
    uint64_t nonce = 0;
    Token token = 0;
    uint32_t rxNewest = 0;      // newest sequence number the server accepted from it
    uint32_t nextReliable = 1;  // reliable number of the next message queued
    std::deque<Pending> pending;
};

// A datagram the server must send to a socket.
struct Want {
    uint8_t kind;
    uint32_t seq = 0;         // CHALLENGE, REFUSE, UNKNOWN: the request's, echoed
    uint64_t nonce = 0;       // handshake
    int id = 0;               // ACCEPT, DATA, RELIABLE, UNKNOWN; REFUSE: the reason
    bool newSession = false;  // ACCEPT: sequence 1 and a token to learn
    uint32_t reliableNumber = 0;
    std::string text;
    Token token = 0;  // UNKNOWN: the token echoed
};

struct SentReliable {
    Token token;
    int id;
    uint32_t number;
    std::string text;
};

struct Counters {
    uint64_t received = 0, joins = 0, refused = 0, malformed = 0, stale = 0, foreign = 0, oversize = 0, badCookie = 0,
             superseded = 0, unknownReplies = 0, rateLimited = 0;
};

struct Event {
    udp_event_kind kind;
    uint32_t id;
    std::string text;
    bool operator==(const Event&) const = default;
};

// The state of one input.
struct World {
    udp_server* server = nullptr;
    int fd = -1;
    int maxClients = 6;
    Session sessions[kUdpMaxClients + 1];                // by client id; 0 unused
    std::map<uint64_t, uint64_t> cookies[kSockets];      // nonce -> cookie issued to that socket
    uint32_t seq[kSockets] = {};                         // the socket's own sequence counter
    std::vector<std::pair<Token, int>> bound[kSockets];  // (token, id) of every session the socket had
    std::map<Token, uint32_t> serverSeq;                 // token -> newest sequence number the server sent
    std::vector<std::pair<int, uint64_t>> spent;         // (socket, nonce) of attempts that are over
    std::vector<SentReliable> reliables;                 // every reliable message sent
    std::vector<Want> wants[kSockets];
    std::vector<Event> events;
    Counters counters;
};
World g;

Counters countersOf(const udp_server_stats& s) {
    return Counters{s.received,
                    s.joins,
                    s.refused,
                    s.dropped_malformed,
                    s.dropped_stale,
                    s.dropped_foreign,
                    s.dropped_oversize,
                    s.dropped_bad_cookie,
                    s.dropped_superseded,
                    s.unknown_replies,
                    s.dropped_rate_limited};
}

int sessionOfSocket(int k) {
    for (int id = 1; id <= g.maxClients; ++id)
        if (g.sessions[id].used && g.sessions[id].sock == k) return id;
    return 0;
}

// The server's socket: the lowest free descriptor when it opened, or found by its port.
int findServerSocket(int guess) {
    const uint16_t port = udp_server_port(g.server);
    auto isIt = [port](int fd) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        return fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
               local.sin_family == AF_INET && ntohs(local.sin_port) == port;
    };
    if (isIt(guess)) return guess;
    for (int fd = 0; fd < 4096; ++fd) {
        bool mine = false;
        for (int s : g_sock) mine = mine || s == fd;
        if (!mine && isIt(fd)) return fd;
    }
    fail("cannot find the server's socket");
}

void sendFrom(int k, const unsigned char* d, size_t n) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(udp_server_port(g.server));
    if (sendto(g_sock[k], d, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != static_cast<ssize_t>(n))
        fail(std::string("cannot send to the server: ") + strerror(errno));
}

// ---- predictions -------------------------------------------------------------

void expectJoinResponse(int k, uint32_t seq, uint64_t nonce, uint64_t cookie, int wantedId) {
    const auto issued = g.cookies[k].find(nonce);
    if (issued == g.cookies[k].end() || issued->second != cookie) {
        ++g.counters.badCookie;
        return;
    }
    if (const int id = sessionOfSocket(k)) {
        Session& s = g.sessions[id];
        if (s.nonce == nonce) {  // the acceptance was lost: sent again
            g.wants[k].push_back(Want{acceptance, 0, nonce, id, false, 0, ""});
            return;
        }
    }
    for (const auto& [sock, over] : g.spent)
        if (sock == k && over == nonce) {  // a replay of an attempt that is over
            ++g.counters.superseded;
            return;
        }
    if (const int id = sessionOfSocket(k)) {
        g.spent.emplace_back(k, g.sessions[id].nonce);
        g.sessions[id] = Session{};  // a new attempt from the same address ends the old session
        g.events.push_back(Event{udp_event_leave, static_cast<uint32_t>(id), ""});
    }
    // Every socket is on 127.0.0.1, and the server lets that address hold every slot.
    auto refuseWith = [&](uint8_t reason) {
        ++g.counters.refused;
        g.wants[k].push_back(Want{refuse, seq, nonce, reason, false, 0, ""});
        g.events.push_back(Event{udp_event_refused, 0, ""});
    };
    if (wantedId >= 1 && wantedId <= kUdpMaxClients && (wantedId > g.maxClients || g.sessions[wantedId].used)) {
        refuseWith(3);
        return;
    }
    for (int id = 1; id <= g.maxClients; ++id) {
        Session& s = g.sessions[id];
        if (s.used || (wantedId >= 1 && wantedId <= kUdpMaxClients && id != wantedId)) continue;
        s = Session{};
        s.used = true;
        s.sock = k;
        s.nonce = nonce;
        s.rxNewest = seq;
        g.wants[k].push_back(Want{acceptance, 0, nonce, id, true, 0, ""});
        g.events.push_back(Event{udp_event_join, static_cast<uint32_t>(id), ""});
        ++g.counters.joins;
        return;
    }
    refuseWith(1);
}

void expectDatagram(int k, const unsigned char* d, long n) {
    const Shape shape = shapeOf(d, n);
    if (shape == Shape::oversize) {
        ++g.counters.oversize;
        return;
    }
    if (shape == Shape::malformed) {
        ++g.counters.malformed;
        return;
    }
    const uint8_t kind = d[3];
    if (kind == joinRequest) {
        g.wants[k].push_back(Want{challenge, get32(d + 4), get64(d + 8), 0, false, 0, ""});
        return;
    }
    if (kind == joinResponse) {
        expectJoinResponse(k, get32(d + 4), get64(d + 8), get64(d + 16), d[kHandshakeIdAt]);
        return;
    }
    if (kind != data && kind != ack && kind != keepAlive && kind != leave) {
        ++g.counters.malformed;  // a kind that a client does not send
        return;
    }
    const int id = d[kSessionIdAt];
    const Token token = getToken(d + kSessionTokenAt);
    const bool knownId = id >= 1 && id <= g.maxClients && g.sessions[id].used;
    if (!knownId || g.sessions[id].sock != k || g.sessions[id].token != token) {
        ++g.counters.foreign;
        // No session with this id and token at all: "unknown session", echoing them.
        if (kind != leave && id >= 1 && id <= kUdpMaxClients && (!knownId || g.sessions[id].token != token)) {
            Want w{unknownSession, get32(d + 4), 0, id, false, 0, ""};
            w.token = token;
            g.wants[k].push_back(w);
            ++g.counters.unknownReplies;
        }
        return;
    }
    Session& s = g.sessions[id];
    const uint32_t seq = get32(d + 4);
    if (seq <= s.rxNewest) {
        ++g.counters.stale;
        return;
    }
    s.rxNewest = seq;
    if (kind == data) {
        g.events.push_back(
            Event{udp_event_message, static_cast<uint32_t>(id),
                  std::string(reinterpret_cast<const char*>(d + textOffset(data)), get16(d + kLengthAt))});
        ++g.counters.received;
    } else if (kind == ack) {
        const uint32_t acked = get32(d + kReliableSeqAt);
        while (!s.pending.empty() && s.pending.front().number <= acked) s.pending.pop_front();
    } else if (kind == leave) {
        g.spent.emplace_back(k, s.nonce);
        s = Session{};
        g.events.push_back(Event{udp_event_leave, static_cast<uint32_t>(id), ""});
    }
}

// Whether udp_server_send must take the text, and what it must send.
bool expectSend(int id, const std::string& text, bool isReliable) {
    if (id < 1 || id > g.maxClients || !g.sessions[id].used || text.size() > static_cast<size_t>(kMaxText))
        return false;
    Session& s = g.sessions[id];
    if (isReliable) {
        if (s.pending.size() == static_cast<size_t>(kQueue)) return false;
        const uint32_t number = s.nextReliable++;
        s.pending.push_back(Pending{number, text});
        g.reliables.push_back(SentReliable{s.token, id, number, text});
        g.wants[s.sock].push_back(Want{reliable, 0, 0, id, false, number, text});
    } else {
        g.wants[s.sock].push_back(Want{data, 0, 0, id, false, 0, text});
    }
    return true;
}

// ---- what the server does ----------------------------------------------------

void runServer(bool datagramSent) {
    if (datagramSent && !waitReadable(g.fd, kArrivalMs)) fail("a datagram sent over loopback never arrived");
    for (int turns = 0; turns < 100; ++turns) {
        udp_event e{};
        const int r = udp_server_poll(g.server, 0, &e);
        if (r < 0) fail(std::string("udp_server_poll failed: ") + strerror(errno));
        if (r == 0) return;
        std::string text;
        if (e.kind == udp_event_refused) {
            if (e.text == nullptr || std::string(e.text).find("127.0.0.1:") == std::string::npos)
                fail("a refusal does not name its peer");
        }
        if (e.kind == udp_event_message) {
            if (e.text == nullptr || e.length < 0 || e.text[e.length] != '\0') fail("a message text is not terminated");
            text.assign(e.text, static_cast<size_t>(e.length));
        }
        const Event got{e.kind, e.client_id, text};
        if (g.events.empty() || !(g.events.front() == got))
            fail("udp_server_poll reported event kind " + std::to_string(e.kind) + " for client " +
                 std::to_string(e.client_id) + ", not the one predicted");
        g.events.erase(g.events.begin());
    }
    fail("udp_server_poll kept reporting events");
}

uint32_t rising(Token token, uint32_t seq) {
    auto [at, fresh] = g.serverSeq.emplace(token, seq);
    if (!fresh) {
        if (seq <= at->second) fail("the server's sequence numbers for a session did not rise");
        at->second = seq;
    }
    return seq;
}

bool boundTo(int k, Token token, int id) {
    for (const auto& [t, i] : g.bound[k])
        if (t == token && i == id) return true;
    return false;
}

// A keep-alive or the resend of a reliable message, for a session of socket k.
bool allowedExtra(int k, const unsigned char* d, ssize_t n) {
    if (shapeOf(d, n) != Shape::good) return false;
    const Token token = getToken(d + kSessionTokenAt);
    const int id = d[kSessionIdAt];
    if (!boundTo(k, token, id)) return false;
    if (d[3] == keepAlive) {
        rising(token, get32(d + 4));
        return true;
    }
    if (d[3] != reliable) return false;
    const std::string text(reinterpret_cast<const char*>(d + textOffset(reliable)), get16(d + kLengthAt));
    for (const SentReliable& r : g.reliables) {
        if (r.token == token && r.id == id && r.number == get32(d + kReliableSeqAt) && r.text == text) {
            rising(token, get32(d + 4));
            return true;
        }
    }
    return false;
}

bool matches(int k, const Want& w, const unsigned char* d, ssize_t n) {
    if (shapeOf(d, n) != Shape::good || d[3] != w.kind) return false;
    static const unsigned char zeros[16] = {};
    const size_t tail = static_cast<size_t>(kHandshake) - kHandshakeIdAt - 1;  // zero bytes after the id
    switch (w.kind) {
        case challenge:
            if (get32(d + 4) != w.seq || get64(d + 8) != w.nonce || memcmp(d + kHandshakeTokenAt, zeros, 8) != 0 ||
                d[kHandshakeIdAt] != 0 || memcmp(d + kHandshakeIdAt + 1, zeros, tail) != 0)
                return false;
            g.cookies[k][w.nonce] = get64(d + 16);
            return true;
        case refuse:
            return get32(d + 4) == w.seq && get64(d + 8) == w.nonce && memcmp(d + 16, zeros, 16) == 0 &&
                   d[kHandshakeIdAt] == w.id && memcmp(d + kHandshakeIdAt + 1, zeros, tail) == 0;
        case unknownSession:
            return n == kSessionHeader && get32(d + 4) == w.seq && getToken(d + kSessionTokenAt) == w.token &&
                   d[kSessionIdAt] == w.id && d[kSessionIdAt + 1] == 0 && get16(d + kLengthAt) == 0;
        case acceptance: {
            Session& s = g.sessions[w.id];
            if (get64(d + 8) != w.nonce || memcmp(d + 16, zeros, 8) != 0 || d[kHandshakeIdAt] != w.id ||
                memcmp(d + kHandshakeIdAt + 1, zeros, tail) != 0)
                return false;
            if (w.newSession) {
                if (get32(d + 4) != 1) fail("the acceptance of a new session is not its sequence number 1");
                s.token = getToken(d + kHandshakeTokenAt);
                g.bound[k].emplace_back(s.token, w.id);
                g.serverSeq[s.token] = 1;
                return true;
            }
            if (getToken(d + kHandshakeTokenAt) != s.token) return false;
            rising(s.token, get32(d + 4));
            return true;
        }
        default: {
            const Session& s = g.sessions[w.id];
            const int offset = textOffset(w.kind);
            if (getToken(d + kSessionTokenAt) != s.token || d[kSessionIdAt] != w.id || d[kSessionIdAt + 1] != 0 ||
                std::string(reinterpret_cast<const char*>(d + offset), get16(d + kLengthAt)) != w.text)
                return false;
            if (w.kind == reliable && get32(d + kReliableSeqAt) != w.reliableNumber) return false;
            rising(s.token, get32(d + 4));
            return true;
        }
    }
}

void collectReplies() {
    unsigned char d[kMaxDatagram + 8];
    for (int k = 0; k < kSockets; ++k) {
        for (const Want& w : g.wants[k]) {
            for (;;) {
                if (!waitReadable(g_sock[k], kArrivalMs))
                    fail("socket " + std::to_string(k) + " never got the datagram of kind " + std::to_string(w.kind) +
                         " the server had to send");
                const ssize_t n = recv(g_sock[k], d, sizeof d, MSG_DONTWAIT);
                if (n < 0) continue;
                if (matches(k, w, d, n)) break;
                if (!allowedExtra(k, d, n))
                    fail("socket " + std::to_string(k) + " got a datagram of kind " +
                         std::to_string(n >= 4 ? d[3] : 0) + " and size " + std::to_string(n) +
                         " in place of the one predicted");
            }
        }
        g.wants[k].clear();
    }
    // Whatever else came, to any socket, must be a keep-alive or a resend.
    pollfd ready[kSockets];
    for (int k = 0; k < kSockets; ++k) ready[k] = pollfd{g_sock[k], POLLIN, 0};
    if (poll(ready, kSockets, 0) <= 0) return;
    for (int k = 0; k < kSockets; ++k) {
        if (!(ready[k].revents & POLLIN)) continue;
        for (ssize_t n; (n = recv(g_sock[k], d, sizeof d, MSG_DONTWAIT)) >= 0;)
            if (!allowedExtra(k, d, n))
                fail("socket " + std::to_string(k) + " got an unexpected datagram of kind " +
                     std::to_string(n >= 4 ? d[3] : 0) + " and size " + std::to_string(n));
    }
}

void checkState() {
    if (!g.events.empty()) fail("a predicted event was not reported");
    udp_server_stats stats{};
    udp_server_get_stats(g.server, &stats);
    const Counters c = countersOf(stats);
    const Counters& m = g.counters;
    if (c.received != m.received || c.joins != m.joins || c.refused != m.refused)
        fail("the counts of messages, joins or refusals differ from the prediction");
    if (c.malformed != m.malformed || c.stale != m.stale || c.foreign != m.foreign || c.oversize != m.oversize ||
        c.badCookie != m.badCookie || c.superseded != m.superseded || c.rateLimited != 0)
        fail("a datagram was counted under another reason than predicted");
    if (c.unknownReplies != m.unknownReplies) fail("another number of \"unknown session\" answers than predicted");
    int count = 0;
    for (int id = 1; id <= kUdpMaxClients; ++id) {
        const Session& s = g.sessions[id];
        count += s.used ? 1 : 0;
        if ((udp_server_connected(g.server, static_cast<uint32_t>(id)) != 0) != s.used)
            fail("client " + std::to_string(id) + " is in session against the prediction, or out of it");
        if (udp_server_pending_reliable(g.server, static_cast<uint32_t>(id)) != static_cast<int>(s.pending.size()))
            fail("client " + std::to_string(id) + " has another number of unacknowledged reliable messages");
    }
    if (udp_server_client_count(g.server) != count) fail("udp_server_client_count differs from the sessions");
}

// ---- the steps -----------------------------------------------------------------

uint64_t nonceOf(uint8_t n) { return 0x6e6f6e6365000000ull | n; }

void sendJoinRequest(int k, uint64_t nonce) {
    unsigned char d[kHandshake] = {0x43, 0x53, 1, joinRequest};
    put32(d + 4, ++g.seq[k]);
    put64(d + 8, nonce);
    expectDatagram(k, d, sizeof d);
    sendFrom(k, d, sizeof d);
    runServer(true);
}

void sendJoinResponse(int k, uint64_t nonce, uint64_t cookie) {
    unsigned char d[kHandshake] = {0x43, 0x53, 1, joinResponse};
    put32(d + 4, ++g.seq[k]);
    put64(d + 8, nonce);
    put64(d + 16, cookie);
    expectDatagram(k, d, sizeof d);
    sendFrom(k, d, sizeof d);
    runServer(true);
}

uint64_t issuedCookie(int k, uint64_t nonce) {
    const auto at = g.cookies[k].find(nonce);
    return at == g.cookies[k].end() ? 0 : at->second;
}

std::string textOf(uint8_t z) {
    const size_t length = z >= 250 ? 1196u + (z - 250u) : z % 64u;
    std::string text(length, 'a');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('0' + (i * 7 + z) % 43);
    return text;
}

void rawDatagram(wire::Reader& in) {
    const int k = in.byte() % kSockets;
    const int claim = in.byte() % 8;
    const uint8_t flags = in.byte();
    const size_t wanted = in.u16() % 1232;
    unsigned char d[1232] = {};
    const size_t n = in.bytes(d, wanted);
    const bool known = claim >= 1 && claim <= kUdpMaxClients;
    const Session* s = known ? &g.sessions[claim] : nullptr;

    if ((flags & 0x01) && n >= 3) {
        d[0] = 0x43;
        d[1] = 0x53;
        d[2] = 1;
    }
    if ((flags & 0x40) && n >= 4) d[3] = static_cast<unsigned char>(d[3] % 11 + 1);
    const uint8_t kind = n >= 4 ? d[3] : 0;
    if ((flags & 0x02) && n > kSessionIdAt) {
        putToken(d + kSessionTokenAt, s ? s->token : 0);
        d[kSessionIdAt] = static_cast<unsigned char>(claim);
    }
    if ((flags & 0x04) && n >= 8)
        put32(d + 4,
              (s ? s->rxNewest : 0) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(get16(d + 4)))));
    const int offset = textOffset(kind);
    if ((flags & 0x08) && n >= static_cast<size_t>(kSessionHeader))
        put16(d + kLengthAt, static_cast<uint16_t>(offset && n >= static_cast<size_t>(offset) ? n - offset : 0));
    if ((flags & 0x10) && kind == ack && n >= static_cast<size_t>(kAck))
        put32(d + kReliableSeqAt, (s ? s->nextReliable - 1 : 0) + static_cast<uint32_t>(static_cast<int32_t>(
                                                                      static_cast<int8_t>(d[kReliableSeqAt]))));
    if ((flags & 0x20) && offset)
        for (size_t i = static_cast<size_t>(offset); i < n; ++i)
            if (d[i] < 0x20 || d[i] == 0x7f) d[i] = 'x';

    compareShapeCheck(kName, d, static_cast<long>(n));
    expectDatagram(k, d, static_cast<long>(n));
    sendFrom(k, d, n);
    runServer(true);
}

void sendStep(wire::Reader& in) {
    const int id = in.byte() % 8;
    const bool isReliable = in.byte() & 1;
    const std::string text = textOf(in.byte());
    const bool taken = expectSend(id, text, isReliable);
    if ((udp_server_send(g.server, static_cast<uint32_t>(id), text.c_str(), isReliable) == 0) != taken)
        fail(taken ? "udp_server_send refused a text it had to take" : "udp_server_send took a text it had to refuse");
    runServer(false);
}

void broadcastStep(wire::Reader& in) {
    const bool isReliable = in.byte() & 1;
    const std::string text = textOf(in.byte());
    int failures = 0;
    for (int id = 1; id <= g.maxClients; ++id)
        if (g.sessions[id].used && !expectSend(id, text, isReliable)) ++failures;
    if (udp_server_broadcast(g.server, text.c_str(), isReliable) != failures)
        fail("udp_server_broadcast failed for another number of clients than predicted");
    runServer(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (int k = 0; k < kSockets; ++k) {
        g_sock[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (g_sock[k] < 0 || bind(g_sock[k], reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(g_sock[k], reinterpret_cast<sockaddr*>(&local), &length) != 0)
            fail(std::string("cannot open a client socket: ") + strerror(errno));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wire::Reader in{data, size};
    g = World();
    g.maxClients = in.byte() % kUdpMaxClients + 1;

    const int guess = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (guess >= 0) close(guess);
    udp_server_config config{};
    config.port = 0;
    config.bind_ip = "127.0.0.1";
    config.max_clients = g.maxClients;
    config.silence_timeout_ms = 1 << 30;      // no session times out during an input
    config.max_per_address = kUdpMaxClients;  // every socket is on 127.0.0.1
    udp_detail::set_rate_limits(false);       // the model has no clock: no token buckets
    g.server = udp_server_open(&config);
    if (g.server == nullptr) fail(std::string("udp_server_open failed: ") + strerror(errno));
    g.fd = findServerSocket(guess);

    while (!in.done()) {
        switch (in.byte() % 6) {
            case 0: {
                const int k = in.byte() % kSockets;
                sendJoinRequest(k, nonceOf(in.byte()));
                break;
            }
            case 1: {
                const int k = in.byte() % kSockets;
                const uint64_t nonce = nonceOf(in.byte());
                uint64_t cookie;
                if (in.byte() & 1) {
                    cookie = issuedCookie(k, nonce);
                } else {
                    unsigned char raw[8] = {};
                    in.bytes(raw, sizeof raw);
                    cookie = get64(raw);
                }
                sendJoinResponse(k, nonce, cookie);
                break;
            }
            case 2: rawDatagram(in); break;
            case 3: sendStep(in); break;
            case 4: broadcastStep(in); break;
            default: {
                const int k = in.byte() % kSockets;
                const uint64_t nonce = nonceOf(in.byte());
                sendJoinRequest(k, nonce);
                collectReplies();
                checkState();
                sendJoinResponse(k, nonce, issuedCookie(k, nonce));
                break;
            }
        }
        collectReplies();
        checkState();
    }
    udp_server_close(g.server);
    g = World();  // an input frees all it allocated, so libFuzzer sees no leak
    // What was in flight to the closed server's clients belongs to no later input.
    unsigned char d[kMaxDatagram + 8];
    for (int k = 0; k < kSockets; ++k)
        while (recv(g_sock[k], d, sizeof d, MSG_DONTWAIT) >= 0) {
        }
    return 0;
}
