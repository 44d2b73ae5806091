// Private to the transport library: the wire constants and byte codec shared by
// the client and server sides, and the helpers both use (clock, randomness, the
// keyed hash behind the join cookie, the send path with the test filter, and the
// rate-limited debug log). The datagram layout itself is described at the top of
// udp_protocol.cpp and in docs/protocol.md.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "network/udp_protocol.h"

namespace udp_detail {

// ---- wire constants --------------------------------------------------------

constexpr uint8_t kMagic0 = 0x43;  // 'C'
constexpr uint8_t kMagic1 = 0x53;  // 'S'
constexpr uint8_t kVersion = 1;

enum Kind : uint8_t {
    kJoinRequest = 1,   // client -> server
    kChallenge = 2,     // server -> client
    kJoinResponse = 3,  // client -> server
    kAccept = 4,        // server -> client
    kRefuse = 5,        // server -> client
    kData = 6,          // both ways, unreliable text
    kReliable = 7,      // server -> client, reliable text
    kAck = 8,           // client -> server
    kKeepAlive = 9,     // both ways
    kLeave = 10,        // client -> server
    kUnknown = 11,      // server -> client: "no session of yours here", the answer to a stale session
};

enum RefuseReason : uint8_t {
    kRefuseFull = 1,        // every slot is taken
    kRefusePerAddress = 2,  // the source address holds as many sessions as it may
    kRefuseIdTaken = 3,     // a re-join asked for its former id, and another session has it
};

constexpr int kHeaderSize = 8;      // magic, version, kind, sequence
constexpr int kHandshakeSize = 40;  // every handshake datagram, request or reply
constexpr int kSessionHeaderSize = 20;
constexpr int kDataTextOffset = 20;
constexpr int kReliableTextOffset = 24;
constexpr int kAckSize = 24;
constexpr int kMaxDatagram = kReliableTextOffset + kUdpMaxText;  // 1224 bytes

// Handshake field offsets.
constexpr int kOffNonce = 8;
constexpr int kOffCookie = 16;
constexpr int kOffToken = 24;  // 8 bytes
constexpr int kOffIdOrReason = 32;
// Session field offsets.
constexpr int kOffSessionToken = 8;  // 8 bytes
constexpr int kOffClientId = 16;
constexpr int kOffTextLength = 18;
constexpr int kOffReliableSeq = 20;

// Timings in milliseconds.
constexpr int64_t kKeepAliveMs = 1000;     // send a keep-alive after this much send silence
constexpr int64_t kResendMs = 100;         // resend an unacknowledged reliable message
constexpr int64_t kJoinResendMs = 250;     // resend a join request or response
constexpr int64_t kJoinGiveUpMs = 2000;    // connect_session gives up
constexpr int64_t kCookieEpochMs = 10000;  // a cookie is valid for one to two epochs
constexpr int64_t kSilenceMs = 15000;      // the server's default silence limit (docs/protocol.md says why)

constexpr int kReliableQueue = 64;  // reliable messages per client awaiting acknowledgement

// ---- byte codec (big-endian) -----------------------------------------------

inline void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t get64(const unsigned char* p) { return (uint64_t{get32(p)} << 32) | get32(p + 4); }

// Writes the common 8-byte header.
inline void put_header(unsigned char* p, Kind kind, uint32_t seq) {
    p[0] = kMagic0;
    p[1] = kMagic1;
    p[2] = kVersion;
    p[3] = kind;
    put32(p + 4, seq);
}

// Writes the 20-byte session header; text_length is 0 for kinds without text.
inline void put_session_header(unsigned char* p, Kind kind, uint32_t seq, uint64_t token, uint8_t client_id,
                               uint16_t text_length) {
    put_header(p, kind, seq);
    put64(p + kOffSessionToken, token);
    p[kOffClientId] = client_id;
    p[kOffClientId + 1] = 0;
    put16(p + kOffTextLength, text_length);
}

// Why a received datagram was not accepted.
enum class Drop { none, oversize, malformed, stale, foreign, early, bad_cookie };

// True when text[0 .. length-1] holds a byte that a text may not hold: a
// control character (below 0x20, NUL included) or DEL (0x7f). Such a text could
// forge a line in a log that prints it.
bool has_control_byte(const unsigned char* text, size_t length);

// Checks size, magic, version, kind and the length rules of every kind (the
// handshake size, the session header, the text length against the datagram
// size, no control character inside a text). Returns Drop::none when the datagram is well
// formed, else Drop::oversize or Drop::malformed, with a reason for the log.
Drop check_shape(const unsigned char* datagram, long length, const char** reason);

// ---- helpers ---------------------------------------------------------------

// Milliseconds from a monotonic clock.
int64_t now_ms();

// Fills buffer with random bytes from the kernel (a time and address mix when
// the kernel has none to give).
void random_bytes(void* buffer, size_t length);

// SipHash-2-4 of data under a 128-bit key.
uint64_t siphash(const unsigned char key[16], const unsigned char* data, size_t length);

// Sends one datagram through the process-wide send filter: the filter decides
// how many copies go out (0, 1 or 2). to is null on a connected socket. Returns
// 0 when the datagram went out (or the filter dropped it), else -1 with errno.
int transmit(int fd, const unsigned char* datagram, int length, const sockaddr_in* to);

// Fuzzing seam: off lifts the server's token buckets (challenges, join
// attempts, "unknown session" answers), so that a model of the wire rules can
// predict every reply without a clock. On by default; the library never turns
// it off itself.
void set_rate_limits(bool on);
bool rate_limits();

// Reads the variable UDP_PROTOCOL_DEBUG (set, and not "0", turns the drop log
// on). Called when a session or a server opens, before its threads run.
void read_debug_setting();

// A one-line reason on stderr for a dropped datagram, only when the debug log
// is on, and at most 20 lines a second (the rest are counted and summed up in
// the next line written). side is "client" or "server".
void log_drop(const char* side, const char* reason, const sockaddr_in* from);

// ---- what a client session tells the drawing library ---------------------

// Written by a session's own threads, read by anyone (status.cpp). A session's
// record lives as long as the process, like the session block that holds it.
struct client_status {
    std::atomic<bool> open{false};
    std::atomic<bool> rejoining{false};  // the restoring handshake runs
    std::atomic<int64_t> heard_ms{0};    // now_ms() of the last datagram from the server
};

// Makes status the one that udp_client_restoring reports on: the session opened
// last in the process.
void publish_status(const client_status* status);

}  // namespace udp_detail
