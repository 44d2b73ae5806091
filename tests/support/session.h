// A client session in a test process: the transport's client side connected to a
// server on 127.0.0.1, with a thread of its own that keeps every text it
// receives and when it came. For tests that watch what a server sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "network/udp_protocol.h"

namespace test_support {

class Session {
public:
    Session() = default;
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects from a port the system picks; false when the server did not admit it.
    bool open(uint16_t serverPort);
    // Ends the session and joins the receive thread; nothing when not open.
    void close();
    int id() const { return static_cast<int>(connection_.client_id); }
    connection_data* connection() { return &connection_; }
    // send_data's result for text.
    int say(const std::string& text);

    struct Message {
        Clock::time_point at;  // when the receive thread had it
        std::string text;
    };
    // Snapshots of what came so far, in order; any thread.
    std::vector<Message> messages() const;
    std::vector<std::string> texts() const;
    // Index of the first message equal to text, -1 when none came within timeout.
    int waitFor(const std::string& text, milliseconds timeout) const;
    // Index of the first message that match accepts, -1 when none came within timeout.
    int waitFor(const std::function<bool(const Message&)>& match, milliseconds timeout) const;

private:
    connection_data connection_{};
    bool open_ = false;
    std::atomic<bool> stop_{false};
    std::thread receiver_;
    mutable std::mutex mutex_;  // guards got_
    std::vector<Message> got_;
};

}  // namespace test_support
