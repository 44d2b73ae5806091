// The game's UDP transport: sessions between one server and up to six clients,
// carrying text messages of at most kUdpMaxText bytes, with a join handshake,
// sequence numbers, keep-alives and reliable delivery of the server's control
// messages. The wire format is written down in docs/protocol.md.
#pragma once

#include <netinet/in.h>
#include <stdint.h>
#include <string.h>  // strsep: the platform's BSD strsep splits fields in place

#include <cstddef>

constexpr int kUdpMaxText = 1200;  // longest message text in bytes, without terminator
constexpr int kUdpMaxClients = 6;  // client ids are 1..6

// ---------------------------------------------------------------------------
// Client side

struct connection_data {
    struct sockaddr_in* destination;  // the server's address; owned by the library
    int sock_fd;
    uint32_t client_id;         // the id the server assigned, 1..6, once connected
    char* client_ip;            // owned by the library
    uint16_t client_port;       // the local port actually bound
    uint32_t last_seen_pkt[7];  // newest sequence number seen; index 0 is the server
};

static_assert(offsetof(connection_data, destination) == 0 && offsetof(connection_data, sock_fd) == 8 &&
              offsetof(connection_data, client_id) == 12 && offsetof(connection_data, client_ip) == 16 &&
              offsetof(connection_data, client_port) == 24 && offsetof(connection_data, last_seen_pkt) == 28 &&
              sizeof(connection_data) == 56);

// Opens a session with the server at server_ip:server_port (dotted IPv4). The record
// may be uninitialised. Binds client_port on all local addresses, or the next free
// port in 1026..4999 when it is taken, and records the port in client_port. Returns 0
// once the server admitted the client (client_id is then 1..6), non-zero when the
// address is not an IPv4 address, the server refused (full), or nothing answered in
// about 2 s; it never takes longer than 3 s.
// Details: a client_port outside 1026..4999 is tried alone, and 0 lets the system
// pick a free port. The search for a free port wraps from 4999 to 1026. On failure
// errno is EINVAL (not a dotted IPv4 address, or port 0 for the server), EUSERS (the
// server is full, or holds as many sessions of this address as it allows),
// ECONNREFUSED (refused for another reason), ETIMEDOUT (no answer) or the socket's error, and the record holds
// no session (destination is null). On success client_ip points at the local
// address in dotted form, and last_seen_pkt[0] holds the newest sequence number seen
// from the server; indexes 1..6 stay 0 on a client. The session's state lives in a
// library-owned block that destination points at.
int connect_session(connection_data* connection, char* server_ip, uint16_t server_port, uint16_t client_port);

// Sends text (NUL-terminated, at most kUdpMaxText bytes) as one unreliable message;
// the caller keeps its buffer. Returns 0 once the datagram went out, non-zero when the
// text is too long or holds a control character (below 0x20, or 0x7f: errno EINVAL),
// the session is not open or is being restored (below), or the socket reported an
// error (such as ECONNREFUSED after the server went away). May run on another thread
// than recv_data.
int send_data(connection_data* connection, char* text);

// Waits up to wait_ms milliseconds (0 or less: only what has arrived) for one message
// from the server and returns its text, NUL-terminated and writable, in storage owned
// by the session that stays valid until the next recv_data on it. Returns null when
// nothing came within the wait and always after end_session. Keep-alives,
// acknowledgements and bad datagrams are handled inside and never returned; after a
// second of sending nothing it sends a keep-alive. A text never holds a control
// character (a datagram with one is dropped). One thread at a time may call it.
char* recv_data(connection_data* connection, int wait_ms);

// Sends a leave datagram and closes the session. A recv_data pending on another
// thread returns null promptly; later calls on the record return null or non-zero.
// The session's block (and so the last text recv_data returned) stays allocated
// until the process ends, so that a late call on the record is always safe; a
// second end_session does nothing.
void end_session(connection_data* connection);

// The client id (1..6) of the session that connect_session opened last in this
// process, while that session is open; 0 before the first, after its end_session,
// and while no connect_session has succeeded. The drawing library asks it to mark
// the local player. Safe on any thread.
uint32_t udp_client_local_id(void);

// Counters of a client session, for tests and benchmarks.
struct udp_client_stats {
    uint64_t received;           // messages returned by recv_data
    uint64_t dropped_malformed;  // too short, bad magic, unknown kind, bad length
    uint64_t dropped_stale;      // duplicate or older than the newest seen
    uint64_t dropped_foreign;    // not from the server's address and port
    uint64_t dropped_oversize;   // larger than any valid datagram
    uint64_t dropped_early;      // a reliable message ahead of the next one due (it is resent)
};
// Safe on any thread while the session is open or after end_session; all zero
// for a record without a session.
void udp_client_get_stats(const connection_data* connection, udp_client_stats* stats);

// Restoring a session. When the server answers that it knows no session of this
// client (it restarted, or timed the client out), recv_data runs the join
// handshake again, asking for the client's id: the server gives that id when it
// is free, and client_id never changes. Until then send_data returns non-zero
// (errno EAGAIN) without sending. When the server refuses (the id is another
// client's now, or it is full), the session is over: recv_data returns null and
// send_data non-zero (errno ENOTCONN), as after end_session, which the caller
// still calls to release the socket.

// Milliseconds since the last datagram of the session came from the server (the
// acceptance counts); -1 without an open session. Any thread.
int udp_client_quiet_ms(const connection_data* connection);
// Non-zero while the session is being restored (its join handshake runs). Any thread.
int udp_client_rejoining(const connection_data* connection);
// For a caller without the session record (the drawing library): non-zero when
// the client session opened last in this process is open and is being restored,
// or has heard nothing from its server for more than quiet_limit_ms. Any thread.
int udp_client_restoring(int quiet_limit_ms);

// ---------------------------------------------------------------------------
// Server side: one socket, one thread. Everything (resends, keep-alives,
// time-outs) is driven from udp_server_poll, which the owner calls at least
// every few tens of milliseconds.

struct udp_server;

struct udp_server_config {
    uint16_t port;           // 0 picks a free port (see udp_server_port)
    const char* bind_ip;     // null binds all local addresses
    int max_clients;         // 1..6; 0 means 6
    int silence_timeout_ms;  // a client silent this long is gone; 0 means 15000
    int max_per_address;     // sessions one source address may hold, 1..6; 0 means 2
};

// A join is reported when the server admits a client that echoed its challenge,
// at the moment it sends the acceptance: from then on messages to client_id are
// accepted. A leave or a time-out ends the session at once and frees client_id for
// the next join (ids are given lowest free first); nothing more from or to that
// session is delivered. A client that connects again from the same address and
// port with a new attempt ends its old session with a leave first; a replayed
// answer of an attempt that a newer one superseded is dropped.
// A refusal is reported when a client that echoed its challenge is turned away;
// its text is "<reason> <A.B.C.D>:<PORT>", the reason one of "full" (every slot
// is taken), "per-address limit" (its address holds max_per_address sessions)
// or "id taken" (it joined again asking for its former id, and another session
// has that id), e.g. "full 127.0.0.2:4242". Join attempts and challenges are
// rate-limited per source address, so at most a few refusals a second come
// from one address.
enum udp_event_kind : int {
    udp_event_none = 0,
    udp_event_join = 1,     // client_id was admitted
    udp_event_leave = 2,    // client_id sent a leave datagram
    udp_event_timeout = 3,  // client_id was silent too long and was dropped
    udp_event_message = 4,  // client_id sent text
    udp_event_refused = 5,  // a verified join was turned away; client_id is 0, text says why and who
};

struct udp_event {
    udp_event_kind kind;
    uint32_t client_id;  // 1..6; 0 for udp_event_refused
    char* text;          // udp_event_message, udp_event_refused: NUL-terminated, valid until the next poll
    int length;          // bytes of text, without terminator
};

// Opens the server socket; null on failure (errno says why).
udp_server* udp_server_open(const udp_server_config* config);
void udp_server_close(udp_server* server);
uint16_t udp_server_port(const udp_server* server);

// Waits up to wait_ms milliseconds (negative: until an event) for the next event and
// fills *event. Returns 1 with an event, 0 when the wait ended without one, -1 on a
// socket error. Resends, keep-alives and time-outs run inside. Every call first reads
// what is waiting on the socket (in batches: the datagrams of sessions in play are
// handled before the handshakes of the same batch), and only then expires silent
// sessions. Silence is measured by the server's own polls: a gap of more than a
// second between two polls (the process was stopped or starved) is not counted as
// any client's silence. With wait_ms 0 a call never sleeps: a loop of such calls
// until 0 drains everything queued.
int udp_server_poll(udp_server* server, int wait_ms, udp_event* event);

// Sends text to one client (reliable: acknowledged, resent until acknowledged,
// delivered exactly once and in order with the other reliable messages) or
// unreliably. Returns 0 when sent or queued, non-zero for an unknown client, a
// text over kUdpMaxText, a text holding a control character (below 0x20, or
// 0x7f: errno EINVAL) or a full resend queue.
int udp_server_send(udp_server* server, uint32_t client_id, const char* text, int reliable);
// The same to every connected client; returns the number of clients it failed for.
int udp_server_broadcast(udp_server* server, const char* text, int reliable);

int udp_server_connected(const udp_server* server, uint32_t client_id);  // non-zero when in session
// Writes the session's peer as "A.B.C.D:PORT" (NUL-terminated, at most size bytes in
// all; 22 always suffice) into out. Returns the length written, or -1 (out untouched)
// for a client_id without a session or a null or too small buffer.
int udp_server_peer_address(const udp_server* server, uint32_t client_id, char* out, size_t size);
int udp_server_client_count(const udp_server* server);
// Reliable messages to client_id still waiting for their acknowledgement.
int udp_server_pending_reliable(const udp_server* server, uint32_t client_id);

// Counters of a server, for tests and benchmarks. Every datagram the server drops
// is counted here; with the environment variable UDP_PROTOCOL_DEBUG set, it also
// logs a one-line reason on stderr (at most 20 lines a second).
struct udp_server_stats {
    uint64_t received;              // udp_event_message events
    uint64_t joins;                 // udp_event_join events
    uint64_t refused;               // verified joins refused (full, per-address limit, id taken)
    uint64_t resent;                // reliable messages sent again for want of an acknowledgement
    uint64_t dropped_malformed;     // too short, bad magic, unknown kind, bad length, wrong direction
    uint64_t dropped_stale;         // duplicate or older than the newest seen from that client
    uint64_t dropped_foreign;       // no session with that id, address, port and token
    uint64_t dropped_oversize;      // larger than any valid datagram
    uint64_t dropped_bad_cookie;    // a join response whose challenge the server did not issue
    uint64_t dropped_rate_limited;  // handshakes beyond their source address's rate, left unanswered
    uint64_t dropped_superseded;    // a join response of an attempt that a newer one (or a leave) ended
    uint64_t unknown_replies;       // "unknown session" answers sent to datagrams of no session
    uint64_t datagrams;             // every datagram read from the socket, good or bad
};
void udp_server_get_stats(const udp_server* server, udp_server_stats* stats);

// Ends client_id's session by the server's own decision (an idle player let go):
// sends the client a LEAVE so that it knows, drops what is still queued for it and
// frees the id at once. No event is reported for it. Returns 0, or non-zero
// (errno ENOTCONN) for an id that is not in session.
int udp_server_disconnect(udp_server* server, uint32_t client_id);

// ---------------------------------------------------------------------------
// Test seam: a process-wide filter over every datagram either side sends. It returns
// how many copies go out: 0 loses it, 1 sends it, 2 duplicates it. Null removes it.
typedef int (*udp_send_filter)(void* user, const unsigned char* datagram, int length);
void udp_set_send_filter(udp_send_filter filter, void* user);

// ---------------------------------------------------------------------------
// Status query: any host may ask a server for its name, its players and whether a
// round runs, without opening a session (docs/protocol.md, "Status query"). An
// answer is never larger than its request; a server answers one source address at
// most 5 times a second (10 at once) and all sources together 100 times a second.

constexpr int UDP_STATUS_NAME = 32;  // longest server name in bytes

// Sets what the server answers from now on: name (printable ASCII; cut to
// UDP_STATUS_NAME bytes, any other byte becomes '?'; null is ""), the players in
// the game and whether a round is running (non-zero) or the game waits for players.
// Until it is first called the server answers with no name, its own count of
// sessions and "waiting". Server thread only.
void udp_server_set_status(udp_server* server, const char* name, int players, int running);

struct udp_status_stats {
    uint64_t answered;  // status requests answered
    uint64_t limited;   // status requests left unanswered by the rate limit
};
void udp_server_get_status_stats(const udp_server* server, udp_status_stats* stats);

// One server's answer.
struct udp_status {
    char address[16];                // the answering server's IPv4 address, dotted
    uint16_t port;                   // and its port
    char name[UDP_STATUS_NAME + 1];  // printable ASCII, NUL-terminated, possibly empty
    int players;                     // players in the game, 0..capacity
    int capacity;                    // the server's places, 1..6
    int running;                     // 1: a round is being played; 0: waiting for players
};

// The asking side: one non-blocking UDP socket on a port the system picks, allowed
// to broadcast. Requests go out at once and answers are read when they come, so a
// caller that must not block (the start menu, once a frame) polls with wait_ms 0.
// A probe belongs to one thread at a time.
struct udp_status_probe;
// Null on failure (errno says why). Close with udp_status_probe_close.
udp_status_probe* udp_status_probe_open(void);
void udp_status_probe_close(udp_status_probe* probe);
// Asks the server at address:port (dotted IPv4). 0 when the request went out;
// non-zero with errno EINVAL for an address that is not dotted IPv4 (or port 0),
// or the socket's error.
int udp_status_ask(udp_status_probe* probe, const char* address, uint16_t port);
// Asks every server on the local networks: one request to the broadcast address of
// each IPv4 interface that is up and has one. Returns the number of networks asked
// (0 when there is none), or -1 when the interfaces cannot be listed.
int udp_status_ask_lan(udp_status_probe* probe, uint16_t port);
// Waits up to wait_ms milliseconds (0: only what has arrived) for one answer to
// this probe's requests and fills *answer. 1 with an answer, 0 without, -1 on a
// socket error. Datagrams that are not a well-formed answer to this probe are
// dropped inside; after 64 of them in one call it returns 0, whatever is left.
int udp_status_receive(udp_status_probe* probe, int wait_ms, udp_status* answer);
