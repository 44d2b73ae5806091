// The process-wide view of the client session opened last, for a caller that
// holds no session record (the drawing library asks whether to say on the
// picture that the connection is being restored). Kept apart from client.cpp
// so that asking links none of the client's session code.
#include "internal.h"

namespace udp_detail {

namespace {

std::atomic<const client_status*> g_latest{nullptr};

}  // namespace

void publish_status(const client_status* status) { g_latest.store(status); }

}  // namespace udp_detail

int udp_client_restoring(int quiet_limit_ms) {
    const udp_detail::client_status* status = udp_detail::g_latest.load();
    if (status == nullptr || !status->open.load()) return 0;
    if (status->rejoining.load(std::memory_order_relaxed)) return 1;
    return udp_detail::now_ms() - status->heard_ms.load(std::memory_order_relaxed) > quiet_limit_ms ? 1 : 0;
}
