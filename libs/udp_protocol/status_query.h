// Private to the transport library: the server's side of the status query
// (kinds 16 and 17, docs/protocol.md "Status query"). The server holds one
// status_state and hands it every datagram before its session checks; the
// query's client side lives in status_query.cpp as well.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "network/udp_protocol.h"

namespace udp_detail {

constexpr int kStatusBuckets = 64;  // source addresses remembered by the rate limiter

struct status_bucket {
    uint32_t address = 0;  // IPv4 address as on the wire; 0 marks an unused entry
    double tokens = 0;     // answers this address may still have now
    int64_t at_ms = 0;     // when tokens was last brought up to date
};

// What the server answers and whom it answered: owned by one server, used on its thread.
struct status_state {
    bool set = false;  // false until udp_server_set_status: then the transport's own count is shown
    char name[UDP_STATUS_NAME + 1] = {};
    int players = 0;
    int running = 0;
    status_bucket buckets[kStatusBuckets];
    double global_tokens = -1;  // answers to all sources together; -1 until the first request
    int64_t global_at_ms = 0;
    udp_status_stats stats{};
};

// Answers the datagram of n bytes at d when it is a status request: true when it
// was one (answered, or refused by the rate limit and counted), false when the
// caller should go on with its own checks. players and capacity stand in the
// answer until the game sets its own status.
bool handle_status(status_state& st, int fd, const unsigned char* d, long n, const sockaddr_in& from, int64_t now,
                   int players, int capacity);

// The status_state of a server (defined in server.cpp, which owns the record).
status_state* status_of(udp_server* server);
const status_state* status_of(const udp_server* server);

}  // namespace udp_detail
