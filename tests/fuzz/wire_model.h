// The transport's datagram rules as docs/protocol.md writes them, for the two
// transport fuzz targets: a second reading of the format, kept apart from the
// library's own check, so that each target can predict what a datagram must do.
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

namespace wire {

constexpr int kHeader = 8;
constexpr int kHandshake = 32;
constexpr int kSessionHeader = 16;
constexpr int kAck = 20;
constexpr int kMaxText = 1200;
constexpr int kMaxDatagram = 1220;

enum Kind : uint8_t {
    joinRequest = 1,
    challenge = 2,
    joinResponse = 3,
    acceptance = 4,
    refuse = 5,
    data = 6,
    reliable = 7,
    ack = 8,
    keepAlive = 9,
    leave = 10,
};

inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t get64(const unsigned char* p) { return (uint64_t{get32(p)} << 32) | get32(p + 4); }
inline void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void put64(unsigned char* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}

// Where the text of a DATA or RELIABLE datagram begins; 0 for other kinds.
inline int textOffset(uint8_t kind) { return kind == data ? 16 : kind == reliable ? 20 : 0; }

enum class Shape { good, oversize, malformed };

// Size, magic "CS", version 1, a known kind, and the size each kind must have:
// 32 for the handshake, 16 + L for DATA and 20 + L for RELIABLE with a text of L
// (at most 1200) bytes holding no NUL, 20 for ACK, 16 for KEEPALIVE and LEAVE.
inline Shape shapeOf(const unsigned char* d, long n) {
    if (n > kMaxDatagram) return Shape::oversize;
    if (n < kHeader || d[0] != 0x43 || d[1] != 0x53 || d[2] != 1) return Shape::malformed;
    const uint8_t kind = d[3];
    if (kind >= joinRequest && kind <= refuse) return n == kHandshake ? Shape::good : Shape::malformed;
    if (kind < data || kind > leave || n < kSessionHeader) return Shape::malformed;
    const long length = get16(d + 14);
    if (kind == ack) return n == kAck && length == 0 ? Shape::good : Shape::malformed;
    if (kind == keepAlive || kind == leave) return n == kSessionHeader && length == 0 ? Shape::good : Shape::malformed;
    const int offset = textOffset(kind);
    if (length > kMaxText || n != offset + length) return Shape::malformed;
    if (memchr(d + offset, 0, static_cast<size_t>(length)) != nullptr) return Shape::malformed;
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
