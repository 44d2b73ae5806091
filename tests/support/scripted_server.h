// The one in-test server, on the transport's server side: for the transport's
// own tests, the client's receive tests, the process, end-to-end and fault tests
// and the client benchmark. It admits clients, records every join, leave,
// time-out and message with a time stamp, and sends what the test tells it to.
// A thread of its own polls the transport; the test's calls take the same lock,
// so the transport (single-threaded) never sees two callers at once, and every
// call here is safe from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "network/udp_protocol.h"

namespace test_support {

struct ServerEvent {
    enum Kind { Join, Leave, Timeout, Message } kind;
    Clock::time_point at;
    uint32_t client;
    std::string text;  // for Message
};

class ScriptedServer {
public:
    // Binds 127.0.0.1:port. The game's port 1025 may still be held by a test
    // that just ended: the bind is retried until bindWait has passed.
    // Port 0 lets the system pick one (see port()).
    explicit ScriptedServer(uint16_t port = 1025, milliseconds bindWait = milliseconds(15000),
                            int silenceTimeoutMs = 0);
    // The transport's server as config says; 127.0.0.1 unless config names a bind address.
    explicit ScriptedServer(udp_server_config config, milliseconds bindWait = milliseconds(15000));
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool ok() const { return server_ != nullptr; }
    const std::string& error() const { return error_; }
    uint16_t port() const;

    // Index of the first event at or after from that matches, or -1 on time-out.
    int waitFor(const std::function<bool(const ServerEvent&)>& match, milliseconds timeout, size_t from = 0);
    // The id of the next client to join (at or after event from), or 0 on time-out.
    uint32_t waitForJoin(milliseconds timeout, size_t from = 0);
    // Index of the first message equal to text, or -1 on time-out.
    int waitForMessage(const std::string& text, milliseconds timeout, size_t from = 0);

    // The first event of kind not yet taken by an earlier take, within timeout.
    std::optional<ServerEvent> take(ServerEvent::Kind kind, milliseconds timeout);

    std::vector<ServerEvent> events() const;
    std::vector<ServerEvent> events(ServerEvent::Kind kind) const;
    size_t eventCount() const;
    // The messages only, optionally those equal to text.
    std::vector<ServerEvent> messages(const std::string& text = {}) const;

    int send(uint32_t client, const std::string& text, bool reliable);
    int broadcast(const std::string& text, bool reliable);
    int pendingReliable(uint32_t client) const;
    udp_server_stats stats() const;
    // Runs f(server) under the lock, for the transport's calls that have no method here.
    template <class F>
    auto call(F f) -> decltype(f(static_cast<udp_server*>(nullptr))) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(server_);
    }

private:
    void run();

    udp_server* server_ = nullptr;
    std::string error_;
    mutable std::mutex mutex_;  // guards server_ calls and events_
    std::vector<ServerEvent> events_;
    std::vector<bool> taken_;  // beside events_: handed out by take()
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
