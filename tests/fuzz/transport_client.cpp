// The transport's client side against hostile datagrams from its server: a real
// session (connect_session, recv_data) over loopback, with this program as the
// server. Every datagram of the input goes to the client's socket from the
// server's address; once it has arrived, recv_data(connection, 0) handles it.
//
// A second reading of the wire rules (wire_model.h, docs/protocol.md) predicts
// what each datagram must do: be delivered as a text (exactly its bytes), be
// dropped under the right counter (oversize, malformed, stale, foreign, early),
// or be taken silently (a keep-alive); which RELIABLE is acknowledged, and with
// what; and the newest sequence number in last_seen_pkt[0]. A mismatch aborts.
//
// The session lives across inputs, so sequence numbers are mostly written
// relative to what the client has seen: the client state that an input meets
// does not change what it does. A session whose numbers ran far up is replaced
// before the next input.
//
// Input: records until the input ends, each
//   flags (1 byte), size (2 bytes, big-endian, % 1232), that many datagram bytes
// and the flags stamp fields over the bytes:
//   0x01 magic "CS" and version 1          0x02 the session's token and client id
//   0x04 sequence = newest seen + the signed 16 bits at offset 4
//   0x08 text length = what the size leaves for the text of the kind
//   0x10 reliable number = next one due + the signed byte at offset 16 (RELIABLE)
//   0x20 control bytes of the text turned into 'x'
//   0x40 kind = byte 3 % 11 + 1 (11: UNKNOWN, after which the server side of this
//        program serves the restoring handshake)
// A record with flag 0x80 is no datagram: its bytes up to the first NUL go out with
// send_data, which must send them as one DATA datagram when they fit in 1200 bytes
// and refuse them with EMSGSIZE when not.
//
// An input that starts with 0xff instead replaces the session by a join against
// hostile replies: up to 8 records of flags, size (1 byte, % 48) and that many
// bytes, sent to the join request before this program answers it; flags 0x01
// magic and version, 0x02 the request's nonce at offset 8, 0x40 kind = byte 3 %
// 10 + 1. A well-formed REFUSE, or ACCEPT with an id of 1 to 6, that echoes the
// nonce must decide the join (connect_session fails with EUSERS or ECONNREFUSED,
// or the session takes that id, token and sequence number); every other reply
// must change nothing.
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "network/udp_protocol.h"
#include "wire_model.h"

using namespace wire;

namespace {

constexpr const char* kName = "transport_client";
constexpr uint32_t kRenewAbove = 1u << 30;  // a session whose numbers passed this is replaced
constexpr int kArrivalMs = 5000;            // loopback delivers at once; this only bounds a hang

[[noreturn]] void fail(const std::string& what) { wire::fail(kName, what); }

int g_server = -1;  // this program's server socket
uint16_t g_serverPort = 0;
sockaddr_in g_client{};  // the client's address, from its join request
connection_data g_connection{};
int g_sessions = 0;                     // sessions opened so far
bool g_open = false;                    // whether g_connection holds a session
constexpr uint8_t kHostileJoin = 0xff;  // first byte of an input that runs a join

// What the client must hold.
using test_wire::Token;

struct Model {
    Token token = 0;
    uint8_t id = 0;
    uint32_t newest = 0;        // newest server sequence number accepted
    uint32_t nextReliable = 1;  // reliable number due
    uint32_t clientSeq = 0;     // newest sequence number seen from the client
};
Model g_model;

void sendToClient(const unsigned char* d, size_t n) {
    if (sendto(g_server, d, n, 0, reinterpret_cast<const sockaddr*>(&g_client), sizeof g_client) !=
        static_cast<ssize_t>(n))
        fail(std::string("cannot send to the client: ") + strerror(errno));
}

// A reply the server side of this program sends to a join request before it
// answers it properly; with stampNonce, the request's nonce is written in.
struct HostileReply {
    std::vector<unsigned char> bytes;
    bool stampNonce;
};

// Serves one join on g_server. It waits for the join request and sends the
// hostile replies; then, when finish is set, a CHALLENGE and, for the response,
// an ACCEPT with id and token, the server's sequence starting at start_seq. The
// client must echo the cookie of a challenge it was sent. Runs on its own thread
// while connect_session waits.
void serveJoin(const std::vector<HostileReply>* hostile, bool finish, uint8_t id, Token token, uint32_t start_seq,
               std::atomic<bool>* done) {
    constexpr uint64_t kCookie = 0x0123456789abcdefull;
    std::vector<uint64_t> cookies{kCookie};
    unsigned char d[kMaxDatagram + 1];
    bool requested = false;
    for (int turns = 0; turns < 100 && !done->load(); ++turns) {
        if (!waitReadable(g_server, 100)) continue;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(g_server, d, sizeof d, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n != kHandshake || shapeOf(d, n) != Shape::good) continue;
        const uint64_t nonce = get64(d + 8);
        unsigned char reply[kHandshake] = {0x43, 0x53, 1};
        put64(reply + 8, nonce);
        if (d[3] == joinRequest && !requested) {
            requested = true;
            g_client = from;
            for (const HostileReply& h : *hostile) {
                std::vector<unsigned char> bytes = h.bytes;
                if (h.stampNonce && bytes.size() >= 16) put64(bytes.data() + 8, nonce);
                if (bytes.size() >= 24 && bytes[3] == challenge && h.stampNonce)
                    cookies.push_back(get64(bytes.data() + 16));
                sendToClient(bytes.data(), bytes.size());
            }
            if (!finish) return;
            reply[3] = challenge;
            memcpy(reply + 4, d + 4, 4);
            put64(reply + 16, kCookie);
        } else if (d[3] == joinResponse && requested && finish) {
            bool echoed = false;
            for (uint64_t c : cookies) echoed = echoed || c == get64(d + 16);
            if (!echoed) fail("the join response echoes no cookie the client was sent");
            reply[3] = acceptance;
            put32(reply + 4, start_seq);
            putToken(reply + kHandshakeTokenAt, token);
            reply[kHandshakeIdAt] = id;
        } else {
            continue;
        }
        sendto(g_server, reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        if (reply[3] == acceptance) return;
    }
}

// Replaces the session with a new one, joined against the hostile replies. A
// reply decides the join when it is a well-formed REFUSE, or ACCEPT with an id of
// 1 to 6, for this attempt; the replies after the first one that decides are not
// sent. Returns whether a session is open.
bool openSession(const std::vector<HostileReply>& hostile = {}) {
    if (g_sessions > 0) end_session(&g_connection);
    ++g_sessions;
    auto id = static_cast<uint8_t>(g_sessions % 6 + 1);
    Token token = 0x5eed00005eed0000ull + static_cast<Token>(g_sessions);
    uint32_t start = 1 + static_cast<uint32_t>(g_sessions % 3) * 1000;

    std::vector<HostileReply> sent;
    bool decided = false;
    int refusedErrno = 0;
    for (const HostileReply& h : hostile) {
        sent.push_back(h);
        const unsigned char* b = h.bytes.data();
        const long n = static_cast<long>(h.bytes.size());
        if (!h.stampNonce || shapeOf(b, n) != Shape::good || n != kHandshake) continue;
        if (b[3] == refuse) {
            // full (1) and the per-address limit (2) are EUSERS, any other reason ECONNREFUSED
            refusedErrno = b[kHandshakeIdAt] == 1 || b[kHandshakeIdAt] == 2 ? EUSERS : ECONNREFUSED;
        } else if (b[3] == acceptance && b[kHandshakeIdAt] >= 1 && b[kHandshakeIdAt] <= 6) {
            id = b[kHandshakeIdAt];
            token = getToken(b + kHandshakeTokenAt);
            start = get32(b + 4);
        } else {
            continue;
        }
        decided = true;
        break;
    }

    std::atomic<bool> done{false};
    std::thread server(serveJoin, &sent, !decided, id, token, start, &done);
    char address[] = "127.0.0.1";
    const int result = connect_session(&g_connection, address, g_serverPort, 0);
    const int error = errno;
    done = true;
    server.join();
    if (refusedErrno != 0) {
        if (result == 0) fail("the client joined although its join was refused");
        if (error != refusedErrno) fail("a refused join failed with another errno than the refusal gives");
        if (g_connection.destination != nullptr) fail("a refused join left a session in the record");
        return false;
    }
    if (result != 0) fail(std::string("connect_session failed: ") + strerror(error));
    if (g_connection.client_id != id) fail("the session took another client id than the acceptance gave");
    if (g_connection.last_seen_pkt[0] != start) fail("last_seen_pkt[0] is not the acceptance's sequence number");
    g_model = Model{token, id, start, 1, 0};
    // What the handshake left behind (a resent request) is not part of any input.
    unsigned char d[kMaxDatagram + 1];
    while (recv(g_server, d, sizeof d, MSG_DONTWAIT) >= 0) {
    }
    return true;
}

// What one datagram must do.
enum class Outcome { deliver, keepAlive, oversize, malformed, stale, foreign, early, restore };
struct Expected {
    Outcome outcome = Outcome::malformed;
    bool acknowledged = false;  // the client sends an ACK ...
    uint32_t ackValue = 0;      // ... of this reliable number
    std::string text;           // for deliver
};

Expected predict(const unsigned char* d, long n) {
    Expected e;
    const Shape shape = shapeOf(d, n);
    if (shape == Shape::oversize) {
        e.outcome = Outcome::oversize;
        return e;
    }
    if (shape == Shape::malformed) return e;
    const uint8_t kind = d[3];
    if (kind <= refuse) {  // a handshake datagram after the session opened
        e.outcome = Outcome::stale;
        return e;
    }
    if (getToken(d + kSessionTokenAt) != g_model.token || d[kSessionIdAt] != g_model.id) {
        e.outcome = Outcome::foreign;
        return e;
    }
    if (kind == ack || kind == leave) return e;  // kinds a server does not send
    if (kind == unknownSession) {                // the server knows no such session: the client joins again
        e.outcome = Outcome::restore;
        return e;
    }
    // DATA and KEEPALIVE must be newer than the newest seen; a RELIABLE is judged
    // by its reliable number alone.
    const uint32_t seq = get32(d + 4);
    if (kind != reliable && seq <= g_model.newest) {
        e.outcome = Outcome::stale;
        return e;
    }
    if (seq > g_model.newest) g_model.newest = seq;
    const int offset = textOffset(kind);
    const std::string text(reinterpret_cast<const char*>(d + offset), offset ? get16(d + kLengthAt) : 0);
    if (kind == keepAlive) {
        e.outcome = Outcome::keepAlive;
    } else if (kind == data) {
        e.outcome = Outcome::deliver;
        e.text = text;
    } else {
        const uint32_t r = get32(d + kReliableSeqAt);
        e.acknowledged = true;
        if (r == g_model.nextReliable) {
            e.outcome = Outcome::deliver;
            e.text = text;
            e.ackValue = g_model.nextReliable++;
        } else {
            e.outcome = r < g_model.nextReliable ? Outcome::stale : Outcome::early;
            e.ackValue = g_model.nextReliable - 1;
        }
    }
    return e;
}

// What the client sent: ACK values and DATA texts, in order.
struct FromClient {
    std::vector<uint32_t> acks;
    std::vector<std::string> texts;
};

// Reads what the client sent since the last call, waiting until at least
// acks ACKs and texts DATA datagrams are in; keep-alives are checked and skipped.
FromClient takeClientDatagrams(size_t acks, size_t texts) {
    FromClient got;
    unsigned char d[kMaxDatagram + 1];
    for (;;) {
        const ssize_t n = recv(g_server, d, sizeof d, MSG_DONTWAIT);
        if (n < 0) {
            if (got.acks.size() >= acks && got.texts.size() >= texts) return got;
            if (!waitReadable(g_server, kArrivalMs)) fail("the client did not send what it had to");
            continue;
        }
        if (shapeOf(d, n) != Shape::good) fail("the client sent a malformed datagram");
        const uint8_t kind = d[3];
        if (kind != ack && kind != keepAlive && kind != data)
            fail("the client sent an unexpected kind " + std::to_string(kind));
        if (getToken(d + kSessionTokenAt) != g_model.token || d[kSessionIdAt] != g_model.id || d[kSessionIdAt + 1] != 0)
            fail("the client sent another session's token or id");
        const uint32_t seq = get32(d + 4);
        if (seq <= g_model.clientSeq) fail("the client's sequence numbers did not rise");
        g_model.clientSeq = seq;
        if (kind == ack) got.acks.push_back(get32(d + kReliableSeqAt));
        if (kind == data)
            got.texts.emplace_back(reinterpret_cast<const char*>(d + textOffset(data)), get16(d + kLengthAt));
    }
}

udp_client_stats stats() {
    udp_client_stats s{};
    udp_client_get_stats(&g_connection, &s);
    return s;
}

void checkCounters(const udp_client_stats& before, const udp_client_stats& after, Outcome outcome) {
    const uint64_t delivered = after.received - before.received;
    const uint64_t oversize = after.dropped_oversize - before.dropped_oversize;
    const uint64_t malformed = after.dropped_malformed - before.dropped_malformed;
    const uint64_t stale = after.dropped_stale - before.dropped_stale;
    const uint64_t foreign = after.dropped_foreign - before.dropped_foreign;
    const uint64_t early = after.dropped_early - before.dropped_early;
    const bool right = delivered == (outcome == Outcome::deliver) && oversize == (outcome == Outcome::oversize) &&
                       malformed == (outcome == Outcome::malformed) && stale == (outcome == Outcome::stale) &&
                       foreign == (outcome == Outcome::foreign) && early == (outcome == Outcome::early);
    if (!right) fail("the datagram was counted under another outcome than predicted");
}

// send_data of the record's bytes up to the first NUL: a DATA datagram with exactly
// that text when it is at most 1200 bytes long and holds no control character,
// else a refusal and nothing sent.
void sendOne(const unsigned char* bytes, size_t n) {
    std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), n));
    const bool longer = text.size() > static_cast<size_t>(kMaxText);
    bool control = false;
    for (unsigned char c : text) control = control || c < 0x20 || c == 0x7f;
    const bool fits = !longer && !control;
    errno = 0;
    const int result = send_data(&g_connection, text.data());
    if (fits != (result == 0))
        fail(fits ? "send_data refused a text that fits" : "send_data took a text it must refuse");
    if (longer && errno != EMSGSIZE) fail("send_data refused an over-long text without EMSGSIZE");
    if (!longer && control && errno != EINVAL) fail("send_data refused a text with a control character without EINVAL");
    const FromClient sent = takeClientDatagrams(0, fits ? 1 : 0);
    if (!sent.acks.empty()) fail("the client sent an acknowledgement while sending");
    if (sent.texts.size() != (fits ? 1u : 0u) || (fits && sent.texts[0] != text))
        fail("the datagram send_data sent does not carry the text exactly once");
}

// Reads the client's next datagram, calling recv_data meanwhile (the restoring
// handshake runs inside it); it must be a handshake datagram of kind asking for
// the session's id.
std::vector<unsigned char> nextHandshake(uint8_t kind) {
    unsigned char d[kMaxDatagram + 1];
    for (int turns = 0; turns < 200; ++turns) {
        const ssize_t n = recv(g_server, d, sizeof d, MSG_DONTWAIT);
        if (n < 0) {
            if (recv_data(&g_connection, 10) != nullptr)
                fail("recv_data delivered a text while the session was restored");
            continue;
        }
        if (n != kHandshake || shapeOf(d, n) != Shape::good)
            fail("the client sent a malformed datagram while restoring");
        if (d[3] != kind) continue;  // a resent request
        if (d[kHandshakeIdAt] != g_model.id) fail("the restoring handshake does not ask for the session's id");
        const uint32_t seq = get32(d + 4);
        if (seq <= g_model.clientSeq) fail("the client's sequence numbers did not rise");
        g_model.clientSeq = seq;
        return std::vector<unsigned char>(d, d + n);
    }
    fail("the client did not run the restoring handshake");
}

// The server side of the restoring handshake: the same id, a new token, a new
// sequence; afterwards the client is in session again with that token.
void restoreSession() {
    if (!udp_client_rejoining(&g_connection))
        fail("an UNKNOWN with the session's token did not start a restoring handshake");
    if (send_data(&g_connection, const_cast<char*>("1,up")) == 0) fail("send_data sent while the session was restored");
    const std::vector<unsigned char> request = nextHandshake(joinRequest);
    unsigned char reply[kHandshake] = {0x43, 0x53, 1, challenge};
    memcpy(reply + 4, request.data() + 4, 4);
    memcpy(reply + 8, request.data() + 8, 8);
    put64(reply + 16, 0xc0ffee00c0ffee00ull);
    sendToClient(reply, sizeof reply);
    const std::vector<unsigned char> response = nextHandshake(joinResponse);
    if (get64(response.data() + 16) != 0xc0ffee00c0ffee00ull) fail("the restoring join response echoes another cookie");
    const Token token = g_model.token ^ 0x0101010101010101ull;
    const uint32_t start = 7;
    unsigned char accept[kHandshake] = {0x43, 0x53, 1, acceptance};
    put32(accept + 4, start);
    memcpy(accept + 8, request.data() + 8, 8);
    putToken(accept + kHandshakeTokenAt, token);
    accept[kHandshakeIdAt] = g_model.id;
    sendToClient(accept, sizeof accept);
    for (int turns = 0; turns < 100 && udp_client_rejoining(&g_connection); ++turns)
        if (recv_data(&g_connection, 10) != nullptr) fail("recv_data delivered a text while the session was restored");
    if (udp_client_rejoining(&g_connection)) fail("the acceptance did not end the restoring handshake");
    if (g_connection.client_id != g_model.id) fail("the client id changed when the session was restored");
    if (g_connection.last_seen_pkt[0] != start) fail("last_seen_pkt[0] is not the new acceptance's sequence number");
    g_model.token = token;
    g_model.newest = start;
    g_model.nextReliable = 1;
    unsigned char d[kMaxDatagram + 1];
    while (recv(g_server, d, sizeof d, MSG_DONTWAIT) >= 0) {  // resent responses
    }
}

void handleOne(wire::Reader& in) {
    const uint8_t flags = in.byte();
    const size_t wanted = in.u16() % 1232;
    unsigned char d[1232] = {};
    const size_t n = in.bytes(d, wanted);
    if (flags & 0x80) {
        sendOne(d, n);
        return;
    }

    if ((flags & 0x01) && n >= 3) {
        d[0] = 0x43;
        d[1] = 0x53;
        d[2] = 1;
    }
    if ((flags & 0x40) && n >= 4) d[3] = static_cast<unsigned char>(d[3] % 11 + 1);
    const uint8_t kind = n >= 4 ? d[3] : 0;
    if ((flags & 0x02) && n > kSessionIdAt) {
        putToken(d + kSessionTokenAt, g_model.token);
        d[kSessionIdAt] = g_model.id;
    }
    if ((flags & 0x04) && n >= 8)
        put32(d + 4, g_model.newest + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(get16(d + 4)))));
    const int offset = textOffset(kind);
    if ((flags & 0x08) && n >= static_cast<size_t>(kSessionHeader))
        put16(d + kLengthAt, static_cast<uint16_t>(offset && n >= static_cast<size_t>(offset) ? n - offset : 0));
    if ((flags & 0x10) && kind == reliable && n >= kReliableSeqAt + 4)
        put32(d + kReliableSeqAt, g_model.nextReliable + static_cast<uint32_t>(static_cast<int32_t>(
                                                             static_cast<int8_t>(d[kReliableSeqAt]))));
    if ((flags & 0x20) && offset)
        for (size_t i = static_cast<size_t>(offset); i < n; ++i)
            if (d[i] < 0x20 || d[i] == 0x7f) d[i] = 'x';

    compareShapeCheck(kName, d, static_cast<long>(n));
    const Expected expected = predict(d, static_cast<long>(n));
    const udp_client_stats before = stats();
    sendToClient(d, n);
    if (!waitReadable(g_connection.sock_fd, kArrivalMs)) fail("a datagram sent over loopback never arrived");
    char* text = recv_data(&g_connection, 0);
    const udp_client_stats after = stats();

    if (expected.outcome == Outcome::deliver) {
        if (text == nullptr) fail("a datagram that carries a text for the game was not delivered");
        if (std::string(text) != expected.text) fail("the delivered text differs from the one sent");
    } else if (text != nullptr) {
        fail("recv_data returned a text for a datagram that must not deliver one");
    }
    checkCounters(before, after, expected.outcome);
    if (g_connection.last_seen_pkt[0] != g_model.newest) fail("last_seen_pkt[0] is not the newest sequence number");
    if (expected.outcome == Outcome::restore) {
        restoreSession();
        return;
    }

    const FromClient sent = takeClientDatagrams(expected.acknowledged ? 1 : 0, 0);
    if (!sent.texts.empty()) fail("the client sent a text of its own while receiving");
    if (expected.acknowledged) {
        if (sent.acks.size() != 1 || sent.acks[0] != expected.ackValue)
            fail("the acknowledgement is not the one predicted");
    } else if (!sent.acks.empty()) {
        fail("the client acknowledged a datagram that needs no acknowledgement");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_server = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (g_server < 0 || bind(g_server, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(g_server, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        fail(std::string("cannot open the server socket: ") + strerror(errno));
    g_serverPort = ntohs(local.sin_port);
    g_open = openSession();
    return 0;
}

// A join against hostile replies: up to 8 records of flags, size (% 48) and bytes.
void hostileJoin(wire::Reader& in) {
    std::vector<HostileReply> replies;
    while (!in.done() && replies.size() < 8) {
        const uint8_t flags = in.byte();
        std::vector<unsigned char> bytes(in.byte() % (kHandshake + 8));
        bytes.resize(in.bytes(bytes.data(), bytes.size()));
        if ((flags & 0x01) && bytes.size() >= 3) {
            bytes[0] = 0x43;
            bytes[1] = 0x53;
            bytes[2] = 1;
        }
        if ((flags & 0x40) && bytes.size() >= 4) bytes[3] = static_cast<unsigned char>(bytes[3] % 11 + 1);
        replies.push_back(HostileReply{bytes, (flags & 0x02) != 0});
    }
    g_open = openSession(replies);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_open || g_model.newest > kRenewAbove || g_model.nextReliable > kRenewAbove) g_open = openSession();
    wire::Reader in{data, size};
    if (size > 0 && data[0] == kHostileJoin) {
        in.byte();
        hostileJoin(in);
        return 0;
    }
    while (!in.done()) handleOne(in);
    return 0;
}
