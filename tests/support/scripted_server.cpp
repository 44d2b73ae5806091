/*
 * Runs the transport's server on a background thread and keeps what happens there as a growing
 * list of events. run() moves events from the transport into events_, while the test's waits look
 * through that list and its sends call the transport directly, all under mutex_. Events are only
 * ever appended, so an index returned by one wait stays valid and can serve as the starting point
 * of the next.
 */
#include "scripted_server.h"

#include <cerrno>
#include <cstring>

#include "network/udp_protocol.h"

namespace test_support {

namespace {

udp_server_config configFor(uint16_t port, int silenceTimeoutMs) {
    udp_server_config config{};
    config.port = port;
    config.max_clients = kUdpMaxClients;
    config.max_per_address = kUdpMaxClients;  // every client of a test is on 127.0.0.1
    config.silence_timeout_ms = silenceTimeoutMs;
    return config;
}

}  // namespace

ScriptedServer::ScriptedServer(uint16_t port, milliseconds bindWait, int silenceTimeoutMs)
    : ScriptedServer(configFor(port, silenceTimeoutMs), bindWait) {}

ScriptedServer::ScriptedServer(udp_server_config config, milliseconds bindWait) {
    if (config.bind_ip == nullptr) config.bind_ip = "127.0.0.1";
    const uint16_t port = config.port;
    auto deadline = Clock::now() + bindWait;
    // The first attempt comes before the deadline test, so a bindWait of zero still tries once;
    // later attempts follow 100 ms apart.
    for (;;) {
        server_ = udp_server_open(&config);
        if (server_ || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (!server_) {
        error_ = "cannot bind UDP 127.0.0.1:" + std::to_string(port) + " within " + std::to_string(bindWait.count()) +
                 " ms: " + strerror(errno);
        return;
    }
    // Started last, once server_ is set, because run() uses it at once. After a failed bind there
    // is no thread, which is why the destructor asks joinable().
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    // The order matters: run() sees the flag within a round, the join waits for its last poll, and
    // only then can the server be closed without the thread still using it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (server_) udp_server_close(server_);
}

uint16_t ScriptedServer::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_ ? udp_server_port(server_) : 0;
}

void ScriptedServer::run() {
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // At most 64 events are taken per round, so a flood of traffic cannot hold the lock
            // against the test's calls; the rest wait for the next round.
            for (int i = 0; i < 64; ++i) {
                udp_event ev{};
                if (udp_server_poll(server_, 0, &ev) != 1) break;
                ServerEvent e{ServerEvent::Message, Clock::now(), ev.client_id, {}};
                switch (ev.kind) {
                    case udp_event_join: e.kind = ServerEvent::Join; break;
                    case udp_event_leave: e.kind = ServerEvent::Leave; break;
                    case udp_event_timeout: e.kind = ServerEvent::Timeout; break;
                    case udp_event_message: e.text.assign(ev.text, static_cast<size_t>(ev.length)); break;
                    // This continues the for loop, not the switch, so an event of another kind is
                    // skipped without being recorded.
                    default: continue;
                }
                events_.push_back(std::move(e));
                // Grows in step with events_ under the same lock, so that take() can use one index
                // for both.
                taken_.push_back(false);
            }
        }
        // Polling without a wait and pausing outside the lock keeps the test's
        // sends from starving; a message is stamped within about half a millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// next survives from round to round, so each event is tested once however long the wait. match
// runs with mutex_ held, which is not recursive: it must not call this object's methods, or the
// thread would block on itself. A from beyond the end waits until that many events exist.
int ScriptedServer::waitFor(const std::function<bool(const ServerEvent&)>& match, milliseconds timeout, size_t from) {
    auto deadline = Clock::now() + timeout;
    size_t next = from;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (; next < events_.size(); ++next)
                if (match(events_[next])) return static_cast<int>(next);
        }
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

uint32_t ScriptedServer::waitForJoin(milliseconds timeout, size_t from) {
    int i = waitFor([](const ServerEvent& e) { return e.kind == ServerEvent::Join; }, timeout, from);
    if (i < 0) return 0;
    // waitFor has released the lock by now, but the index still names the same event because
    // nothing is removed from events_.
    std::lock_guard<std::mutex> lock(mutex_);
    return events_[static_cast<size_t>(i)].client;
}

int ScriptedServer::waitForMessage(const std::string& text, milliseconds timeout, size_t from) {
    return waitFor([&](const ServerEvent& e) { return e.kind == ServerEvent::Message && e.text == text; }, timeout,
                   from);
}

// Scans from the start each round, since an event passed over for one kind may be wanted by a
// later call for another. Two joins are thus handed out oldest first by two calls. The waitFor
// family ignores these marks and can still find a taken event.
std::optional<ServerEvent> ScriptedServer::take(ServerEvent::Kind kind, milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < events_.size(); ++i) {
                if (events_[i].kind == kind && !taken_[i]) {
                    taken_[i] = true;
                    return events_[i];
                }
            }
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

std::vector<ServerEvent> ScriptedServer::events(ServerEvent::Kind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ServerEvent> out;
    for (auto& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Returns a copy made under the lock, so the caller can walk it while the thread goes on
// recording.
std::vector<ServerEvent> ScriptedServer::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t ScriptedServer::eventCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

std::vector<ServerEvent> ScriptedServer::messages(const std::string& text) const {
    std::vector<ServerEvent> out = events(ServerEvent::Message);
    // Filters the copy, leaving the recorded list whole. An empty text means no filter, so it
    // cannot be used to pick out empty messages.
    if (!text.empty()) std::erase_if(out, [&](const ServerEvent& e) { return e.text != text; });
    return out;
}

// Runs on the caller's thread, waiting for the lock until the current polling round ends. The text
// is passed as a C string, so it ends at its first zero byte.
int ScriptedServer::send(uint32_t client, const std::string& text, bool reliable) {
    std::lock_guard<std::mutex> lock(mutex_);
    return udp_server_send(server_, client, text.c_str(), reliable ? 1 : 0);
}

int ScriptedServer::broadcast(const std::string& text, bool reliable) {
    std::lock_guard<std::mutex> lock(mutex_);
    return udp_server_broadcast(server_, text.c_str(), reliable ? 1 : 0);
}

udp_server_stats ScriptedServer::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    udp_server_stats st{};
    udp_server_get_stats(server_, &st);
    return st;
}

int ScriptedServer::pendingReliable(uint32_t client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return udp_server_pending_reliable(server_, client);
}

}  // namespace test_support
