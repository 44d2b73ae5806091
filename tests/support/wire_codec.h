// The transport's datagrams read and written byte by byte, for tests and fuzz
// targets, as docs/protocol.md lays them out. This is kept apart from the
// library's own encoder and decoder on purpose: it is an independent reading of
// the document, so that a test built on it catches the library and the document
// drifting apart. Never include the library's private headers here.
//
// Header only, with no dependency, so that the fuzz build (without the other
// tests) uses it too.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace test_wire {

using Bytes = std::vector<uint8_t>;

// ---- the layout ---------------------------------------------------------------
// The session token's width is written here only: the offsets after it follow.
using Token = uint64_t;
constexpr size_t kTokenSize = sizeof(Token);

// Every datagram: magic "CS", version 1, kind, sequence.
constexpr uint8_t kMagic[2] = {0x43, 0x53};
constexpr uint8_t kVersion = 1;
constexpr size_t kKindAt = 3;
constexpr size_t kSeqAt = 4;
constexpr size_t kHeaderSize = 8;

// Handshake kinds (1 to 5): nonce, cookie, token (ACCEPT), client id or refusal reason.
constexpr size_t kNonceAt = kHeaderSize;
constexpr size_t kCookieAt = kNonceAt + 8;
constexpr size_t kHandshakeTokenAt = kCookieAt + 8;
constexpr size_t kHandshakeIdAt = kHandshakeTokenAt + kTokenSize;
constexpr size_t kHandshakeSize = kHandshakeIdAt + 8;  // the id, then seven zero bytes

// Session kinds (6 to 11): token, client id, a zero byte, text length, then by kind.
constexpr size_t kSessionTokenAt = kHeaderSize;
constexpr size_t kSessionIdAt = kSessionTokenAt + kTokenSize;
constexpr size_t kLengthAt = kSessionIdAt + 2;
constexpr size_t kSessionHeaderSize = kLengthAt + 2;
constexpr size_t kReliableSeqAt = kSessionHeaderSize;  // RELIABLE and ACK
constexpr size_t kAckSize = kReliableSeqAt + 4;

constexpr size_t kMaxText = 1200;
constexpr size_t kMaxDatagram = kAckSize + kMaxText;  // a RELIABLE with the longest text

enum Kind : uint8_t {
    kJoinRequest = 1,
    kChallenge = 2,
    kJoinResponse = 3,
    kAccept = 4,
    kRefuse = 5,
    kData = 6,
    kReliable = 7,
    kAck = 8,
    kKeepAlive = 9,
    kLeave = 10,
    kUnknown = 11,  // server -> client: no session with this token and id here
};

// Where the text of a DATA or RELIABLE datagram begins; 0 for other kinds.
constexpr size_t textOffset(uint8_t kind) {
    return kind == kData ? kSessionHeaderSize : kind == kReliable ? kReliableSeqAt + 4 : 0;
}

// ---- big-endian fields ----------------------------------------------------------
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t get64(const uint8_t* p) { return (uint64_t{get32(p)} << 32) | get32(p + 4); }
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
    put32(p, static_cast<uint32_t>(v >> 32));
    put32(p + 4, static_cast<uint32_t>(v));
}
// The token at p, in its width.
inline Token getToken(const uint8_t* p) {
    Token v = 0;
    for (size_t i = 0; i < kTokenSize; ++i) v = static_cast<Token>((v << 8) | p[i]);
    return v;
}
inline void putToken(uint8_t* p, Token v) {
    for (size_t i = 0; i < kTokenSize; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (kTokenSize - 1 - i)));
}

// ---- whole datagrams ------------------------------------------------------------
// size zero bytes with the common header filled in.
inline Bytes header(size_t size, uint8_t kind, uint32_t seq) {
    Bytes d(size, 0);
    d[0] = kMagic[0];
    d[1] = kMagic[1];
    d[2] = kVersion;
    d[kKindAt] = kind;
    put32(&d[kSeqAt], seq);
    return d;
}

// A handshake datagram (kinds 1 to 5); token and id matter in ACCEPT (id is the
// refusal reason in REFUSE).
inline Bytes handshake(uint8_t kind, uint32_t seq, uint64_t nonce, uint64_t cookie, Token token = 0, uint8_t id = 0) {
    Bytes d = header(kHandshakeSize, kind, seq);
    put64(&d[kNonceAt], nonce);
    put64(&d[kCookieAt], cookie);
    putToken(&d[kHandshakeTokenAt], token);
    d[kHandshakeIdAt] = id;
    return d;
}

// A session datagram (kinds 6 to 11): DATA carries text; RELIABLE carries
// reliableSeq and text; ACK carries reliableSeq as the acknowledged number.
inline Bytes session(uint8_t kind, uint32_t seq, Token token, uint8_t id, const std::string& text = {},
                     uint32_t reliableSeq = 0) {
    const bool hasText = kind == kData || kind == kReliable;
    const size_t size = hasText ? textOffset(kind) + text.size() : kind == kAck ? kAckSize : kSessionHeaderSize;
    Bytes d = header(size, kind, seq);
    putToken(&d[kSessionTokenAt], token);
    d[kSessionIdAt] = id;
    if (hasText) {
        put16(&d[kLengthAt], static_cast<uint16_t>(text.size()));
        memcpy(&d[textOffset(kind)], text.data(), text.size());
    }
    if (kind == kReliable || kind == kAck) put32(&d[kReliableSeqAt], reliableSeq);
    return d;
}

// What a well-formed session datagram says.
struct SessionFields {
    Kind kind;
    uint32_t seq;
    Token token;
    uint8_t clientId;
    uint32_t reliableSeq;  // RELIABLE and ACK
    std::string text;      // DATA and RELIABLE
};

// Reads a session datagram whose size fits its kind and text length; false for anything else.
inline bool parseSession(const uint8_t* d, size_t n, SessionFields* out) {
    if (n < kSessionHeaderSize || d[0] != kMagic[0] || d[1] != kMagic[1] || d[2] != kVersion || d[kKindAt] < kData ||
        d[kKindAt] > kUnknown)
        return false;
    SessionFields f{
        static_cast<Kind>(d[kKindAt]), get32(d + kSeqAt), getToken(d + kSessionTokenAt), d[kSessionIdAt], 0, {}};
    const size_t length = get16(d + kLengthAt);
    if (f.kind == kData || f.kind == kReliable) {
        if (n != textOffset(f.kind) + length) return false;
        f.text.assign(reinterpret_cast<const char*>(d + textOffset(f.kind)), length);
    } else if (n != (f.kind == kAck ? kAckSize : kSessionHeaderSize)) {
        return false;
    }
    if (f.kind == kReliable || f.kind == kAck) f.reliableSeq = get32(d + kReliableSeqAt);
    *out = f;
    return true;
}

}  // namespace test_wire
