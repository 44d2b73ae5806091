// The transport's server side on loopback, driven by a thread of its own (the
// server is single-threaded: every call on it happens on that thread). Tests queue
// texts to send and read the events it saw.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/udp_protocol.h"

class LoopbackServer {
public:
    // port 0 picks a free port; the server binds 127.0.0.1 only.
    explicit LoopbackServer(uint16_t port) {
        udp_server_config config{};
        config.port = port;
        config.bind_ip = "127.0.0.1";
        config.max_clients = UDP_MAX_CLIENTS;
        server_ = udp_server_open(&config);
        if (server_ != nullptr) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~LoopbackServer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (server_ != nullptr) {
            udp_server_close(server_);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ok() const { return server_ != nullptr; }
    uint16_t port() const { return udp_server_port(server_); }

    // Sends text to the first client that joined, reliably (in order, exactly once).
    void send(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        outgoing_.push_back(text);
    }

    // The id of the first client that joined, or 0 when none joined within timeout.
    uint32_t waitForJoin(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return client_ != 0; });
        return client_;
    }

    // Waits until the texts received from clients hold one that match accepts.
    bool waitForMessage(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const std::string& text : received_) {
                if (match(text)) return true;
            }
            return false;
        });
    }
    bool waitForMessage(const std::string& exact, std::chrono::milliseconds timeout) {
        return waitForMessage([&](const std::string& text) { return text == exact; }, timeout);
    }

    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    // True once every queued text went out and the client acknowledged the reliable ones.
    bool allDelivered(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return outgoing_.empty() && pending_ == 0; });
    }

private:
    void run() {
        while (!stop_) {
            udp_event event{};
            int got = udp_server_poll(server_, 10, &event);
            std::lock_guard<std::mutex> lock(mutex_);
            if (got == 1) {
                if (event.kind == udp_event_join && client_ == 0) {
                    client_ = event.client_id;
                } else if (event.kind == udp_event_message) {
                    received_.emplace_back(event.text, static_cast<size_t>(event.length));
                }
            }
            if (client_ != 0) {
                while (!outgoing_.empty()) {
                    udp_server_send(server_, client_, outgoing_.front().c_str(), 1);
                    outgoing_.pop_front();
                }
                pending_ = udp_server_pending_reliable(server_, client_);
            }
            changed_.notify_all();
        }
    }

    udp_server* server_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t client_ = 0;
    int pending_ = 0;
    std::deque<std::string> outgoing_;
    std::vector<std::string> received_;
};
