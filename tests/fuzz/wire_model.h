// The transport's datagram rules as docs/protocol.md writes them, for the two
// transport fuzz targets: on the tests' own reading of the format
// (tests/support/wire_codec.h), kept apart from the library's own check, so that
// each target can predict what a datagram must do.
// Also the comparison with the library's own shape check (its private header),
// and small helpers to stamp fields into a datagram and to wait on a socket.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal.h"  // the library's own shape check, compared with shapeOf
#include "wire_codec.h"

namespace wire {

// The layout and the byte readers and writers are the tests' one wire codec.
constexpr int kHeader = static_cast<int>(test_wire::kHeaderSize);
constexpr int kHandshake = static_cast<int>(test_wire::kHandshakeSize);
constexpr int kSessionHeader = static_cast<int>(test_wire::kSessionHeaderSize);
constexpr int kAck = static_cast<int>(test_wire::kAckSize);
constexpr int kMaxText = static_cast<int>(test_wire::kMaxText);
constexpr int kMaxDatagram = static_cast<int>(test_wire::kMaxDatagram);

enum Kind : uint8_t {
    joinRequest = test_wire::kJoinRequest,
    challenge = test_wire::kChallenge,
    joinResponse = test_wire::kJoinResponse,
    acceptance = test_wire::kAccept,
    refuse = test_wire::kRefuse,
    data = test_wire::kData,
    reliable = test_wire::kReliable,
    ack = test_wire::kAck,
    keepAlive = test_wire::kKeepAlive,
    leave = test_wire::kLeave,
    unknownSession = test_wire::kUnknown,
};

using test_wire::get16;
using test_wire::get32;
using test_wire::get64;
using test_wire::getToken;
using test_wire::kHandshakeIdAt;
using test_wire::kHandshakeTokenAt;
using test_wire::kLengthAt;
using test_wire::kReliableSeqAt;
using test_wire::kSessionIdAt;
using test_wire::kSessionTokenAt;
using test_wire::put16;
using test_wire::put32;
using test_wire::put64;
using test_wire::putToken;

// Where the text of a DATA or RELIABLE datagram begins; 0 for other kinds.
inline int textOffset(uint8_t kind) { return static_cast<int>(test_wire::textOffset(kind)); }

enum class Shape { good, oversize, malformed };

// Size, magic "CS", version 1, a known kind, and the size each kind must have:
// 40 for the handshake, 20 + L for DATA and 24 + L for RELIABLE with a text of L
// (at most 1200) bytes holding no control character (below 0x20, or 0x7f), 24
// for ACK, 20 for KEEPALIVE, LEAVE and UNKNOWN.
inline Shape shapeOf(const unsigned char* d, long n) {
    if (n > kMaxDatagram) return Shape::oversize;
    if (n < kHeader || d[0] != test_wire::kMagic[0] || d[1] != test_wire::kMagic[1] || d[2] != test_wire::kVersion)
        return Shape::malformed;
    const uint8_t kind = d[3];
    if (kind >= joinRequest && kind <= refuse) return n == kHandshake ? Shape::good : Shape::malformed;
    if (kind < data || kind > unknownSession || n < kSessionHeader) return Shape::malformed;
    const long length = get16(d + test_wire::kLengthAt);
    if (kind == ack) return n == kAck && length == 0 ? Shape::good : Shape::malformed;
    if (kind == keepAlive || kind == leave || kind == unknownSession)
        return n == kSessionHeader && length == 0 ? Shape::good : Shape::malformed;
    const int offset = textOffset(kind);
    if (length > kMaxText || n != offset + length) return Shape::malformed;
    for (long i = 0; i < length; ++i)
        if (d[offset + i] < 0x20 || d[offset + i] == 0x7f) return Shape::malformed;
    return Shape::good;
}

[[noreturn]] inline void fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// The library's shape check must give the same verdict as shapeOf, with a reason
// for every datagram it refuses.
inline void compareShapeCheck(const char* target, const unsigned char* d, long n) {
    const char* reason = nullptr;
    const udp_detail::Drop drop = udp_detail::check_shape(d, n, &reason);
    const Shape want = shapeOf(d, n);
    const bool same = (want == Shape::good && drop == udp_detail::Drop::none) ||
                      (want == Shape::oversize && drop == udp_detail::Drop::oversize) ||
                      (want == Shape::malformed && drop == udp_detail::Drop::malformed);
    if (!same) fail(target, "check_shape and the wire rules disagree on a datagram of " + std::to_string(n) + " bytes");
    if (drop != udp_detail::Drop::none && (reason == nullptr || *reason == '\0'))
        fail(target, "check_shape refused a datagram without a reason");
}

// Waits until fd has something to read; false after timeout_ms.
inline bool waitReadable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0;
}

// Reads the input as a sequence of fields; past its end every byte reads as 0.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() {
        const uint16_t high = byte();
        return static_cast<uint16_t>((high << 8) | byte());
    }
    // Up to n bytes into out; returns how many there were.
    size_t bytes(unsigned char* out, size_t n) {
        const size_t left = size - at;
        if (n > left) n = left;
        if (n == 0) return 0;
        memcpy(out, data + at, n);
        at += n;
        return n;
    }
};

}  // namespace wire
