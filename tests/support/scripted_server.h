// A scripted game server for process and end-to-end tests, on the transport's
// server side: it admits clients, records every message they send with a time
// stamp, and sends what the test tells it to. A thread of its own drives the
// transport; every call here is safe from the test's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

struct udp_server;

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
    explicit ScriptedServer(uint16_t port = 1025, milliseconds bindWait = milliseconds(15000),
                            int silenceTimeoutMs = 0);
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

    std::vector<ServerEvent> events() const;
    size_t eventCount() const;
    // The messages only, optionally those equal to text.
    std::vector<ServerEvent> messages(const std::string& text = {}) const;

    int send(uint32_t client, const std::string& text, bool reliable);
    int broadcast(const std::string& text, bool reliable);
    int pendingReliable(uint32_t client) const;

private:
    void run();

    udp_server* server_ = nullptr;
    std::string error_;
    mutable std::mutex mutex_;  // guards server_ calls and events_
    std::vector<ServerEvent> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace test_support
