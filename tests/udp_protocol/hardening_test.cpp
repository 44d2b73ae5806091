// The transport on a public network: slots per source address, rate limits of
// the handshake, the server's own stalls, a restarted server ("unknown session"
// and the restoring handshake), replayed join responses and control characters
// in texts. Raw sockets on 127.0.0.x speak the documented wire format byte by
// byte; the server runs on a thread of its own (ServerLoop).
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/udp_protocol.h"
#include "udp_peer.h"
#include "wire_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

// ---- the wire format: the tests' own reading of docs/protocol.md -------------

using test_wire::Bytes;
using test_wire::Token;
using enum test_wire::Kind;
using test_wire::kHandshakeIdAt;
using test_wire::kHandshakeSize;
using test_wire::kHandshakeTokenAt;

uint32_t get32(const Bytes& b, size_t at) { return test_wire::get32(&b[at]); }
uint64_t get64(const Bytes& b, size_t at) { return test_wire::get64(&b[at]); }
// The token an ACCEPT gives, and the id (or, in a REFUSE, the reason).
Token tokenOf(const Bytes& accept) { return test_wire::getToken(&accept[kHandshakeTokenAt]); }
uint8_t idOf(const Bytes& reply) { return reply[kHandshakeIdAt]; }

// A handshake datagram; wanted_id is the id a client asks for when it restores a session.
Bytes handshake(test_wire::Kind kind, uint32_t seq, uint64_t nonce, uint64_t cookie, uint8_t wanted_id = 0) {
    return test_wire::handshake(kind, seq, nonce, cookie, 0, wanted_id);
}
Bytes session(test_wire::Kind kind, uint32_t seq, Token token, uint8_t id, const std::string& text = {}) {
    return test_wire::session(kind, seq, token, id, text, 1);
}

// A UDP socket on 127.0.0.<host>, a port of its own.
class Peer : public test_support::UdpPeer {
public:
    explicit Peer(int host = 1, uint16_t port = 0) : UdpPeer(port, "127.0.0." + std::to_string(host)) {}

    void send(uint16_t server_port, const Bytes& b) { sendTo(server_port, b); }
    std::optional<Bytes> receive_kind(test_wire::Kind kind, int timeout_ms) {
        return receiveKind(static_cast<uint8_t>(kind), timeout_ms);
    }
    // Datagrams that come within timeout_ms.
    std::vector<Bytes> drain(int timeout_ms) {
        std::vector<Bytes> all;
        while (auto b = receive(timeout_ms)) all.push_back(*b);
        return all;
    }

    // The join handshake by hand: returns the ACCEPT or REFUSE (or nothing).
    std::optional<Bytes> join(uint16_t server_port, uint64_t nonce, uint8_t wanted_id = 0) {
        send(server_port, handshake(kJoinRequest, 1, nonce, 0, wanted_id));
        auto challenge = receive_kind(kChallenge, 2000);
        if (!challenge) return std::nullopt;
        last_response_ = handshake(kJoinResponse, 2, nonce, get64(*challenge, 16), wanted_id);
        send(server_port, last_response_);
        const auto start = Clock::now();
        while (ms_since(start) < 2000) {
            auto reply = receive(static_cast<int>(2000 - ms_since(start)));
            if (reply && reply->size() == kHandshakeSize && ((*reply)[3] == kAccept || (*reply)[3] == kRefuse))
                return reply;
        }
        return std::nullopt;
    }
    const Bytes& last_response() const { return last_response_; }

private:
    Bytes last_response_;
};

struct Event {
    udp_event_kind kind;
    uint32_t id;
    std::string text;
};

// The server side on a thread of its own that polls every few milliseconds and
// records every event; call() runs a udp_server_* call between two polls, and
// stall() holds the thread up as a stopped process would be.
class ServerLoop {
public:
    explicit ServerLoop(udp_server_config config = {}) { open(config); }
    ~ServerLoop() { close_now(); }

    void open(udp_server_config config) {
        if (config.bind_ip == nullptr) config.bind_ip = "127.0.0.1";
        server_ = udp_server_open(&config);
        events_.clear();  // a server opened again starts with no events
        stop_ = false;
        if (server_) thread_ = std::thread([this] { run(); });
    }
    void close_now() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        udp_server_close(server_);
        server_ = nullptr;
    }
    bool ok() const { return server_ != nullptr; }
    uint16_t port() const { return udp_server_port(server_); }

    template <class F>
    auto call(F f) {
        std::lock_guard<std::mutex> hold(lock_);
        return f(server_);
    }
    udp_server_stats stats() {
        return call([](udp_server* s) {
            udp_server_stats st{};
            udp_server_get_stats(s, &st);
            return st;
        });
    }
    void stall(int ms) {
        std::lock_guard<std::mutex> hold(lock_);
        std::this_thread::sleep_for(milliseconds(ms));
    }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    std::vector<Event> events(udp_event_kind kind) {
        std::vector<Event> some;
        for (const Event& e : events())
            if (e.kind == kind) some.push_back(e);
        return some;
    }
    // Waits up to timeout_ms for the count-th event of kind (1 = the first).
    std::optional<Event> wait_for(udp_event_kind kind, int timeout_ms, size_t count = 1) {
        const auto start = Clock::now();
        for (;;) {
            auto some = events(kind);
            if (some.size() >= count) return some[count - 1];
            if (ms_since(start) >= timeout_ms) return std::nullopt;
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

private:
    void run() {
        while (!stop_) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                udp_event e{};
                while (udp_server_poll(server_, 0, &e) == 1)
                    events_.push_back(Event{e.kind, e.client_id, e.text ? std::string(e.text, e.length) : ""});
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    udp_server* server_ = nullptr;
    std::mutex lock_;  // guards server_ calls and events_
    std::vector<Event> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

udp_server_config with(int max_clients, int max_per_address, int silence_ms = 0) {
    udp_server_config c{};
    c.max_clients = max_clients;
    c.max_per_address = max_per_address;
    c.silence_timeout_ms = silence_ms;
    return c;
}

// ---- slots per source address ---------------------------------------------

struct PerAddressCase {
    int configured;  // max_per_address as given
    int allowed;     // sessions one address gets
};

class PerAddress : public ::testing::TestWithParam<PerAddressCase> {};

TEST_P(PerAddress, OneAddressHoldsItsLimitAndIsRefusedBeyondIt) {
    ServerLoop server(with(6, GetParam().configured));
    ASSERT_TRUE(server.ok());
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < GetParam().allowed; ++i) {
        peers.push_back(std::make_unique<Peer>(2));
        auto reply = peers.back()->join(server.port(), 100 + i);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[3], kAccept) << "session " << i + 1;
    }
    Peer squatter(2);
    auto refused = squatter.join(server.port(), 99);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[3], kRefuse);
    EXPECT_EQ(idOf(*refused), 2) << "the reason: the address holds its limit";
    auto event = server.wait_for(udp_event_refused, 1000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->text, "per-address limit " + squatter.name());
    EXPECT_EQ(event->id, 0u);
    // Another address still gets in, and the operator can name every session's peer.
    Peer other(3);
    auto accepted = other.join(server.port(), 7);
    ASSERT_TRUE(accepted);
    EXPECT_EQ((*accepted)[3], kAccept);
    char text[32];
    const int id = idOf(*accepted);
    EXPECT_EQ(server.call([&](udp_server* s) { return udp_server_peer_address(s, id, text, sizeof text); }),
              static_cast<int>(other.name().size()));
    EXPECT_EQ(std::string(text), other.name());
}

INSTANTIATE_TEST_SUITE_P(Limits, PerAddress,
                         ::testing::Values(PerAddressCase{0, 2}, PerAddressCase{1, 1}, PerAddressCase{3, 3}));

TEST(Refusal, AFullServerSaysFullWithThePeerAndPeerAddressChecksItsArguments) {
    ServerLoop server(with(1, 0));
    ASSERT_TRUE(server.ok());
    Peer first(2), second(3);
    ASSERT_TRUE(first.join(server.port(), 1));
    auto refused = second.join(server.port(), 2);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[3], kRefuse);
    EXPECT_EQ(idOf(*refused), 1);
    auto event = server.wait_for(udp_event_refused, 1000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->text, "full " + second.name());

    char text[32] = "untouched";
    server.call([&](udp_server* s) {
        EXPECT_EQ(udp_server_peer_address(s, 2, text, sizeof text), -1);          // no such session
        EXPECT_EQ(udp_server_peer_address(s, 1, text, first.name().size()), -1);  // no room for the NUL
        EXPECT_EQ(udp_server_peer_address(s, 1, nullptr, 32), -1);
        return 0;
    });
    EXPECT_STREQ(text, "untouched");

    udp_server_config bad = with(6, 7);
    EXPECT_EQ(udp_server_open(&bad), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// ---- rate limits of the handshake -----------------------------------------

TEST(RateLimit, ChallengesAndJoinsFromOneAddressAreLimitedAndOthersAreServed) {
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    Peer attacker(2);
    const auto start = Clock::now();
    constexpr int kTries = 60;
    for (int i = 0; i < kTries; ++i) attacker.send(server.port(), handshake(kJoinRequest, 1, 1000 + i, 0));
    std::vector<Bytes> challenges;
    for (const Bytes& b : attacker.drain(300))
        if (b[3] == kChallenge) challenges.push_back(b);
    const double seconds = ms_since(start) / 1000.0;
    EXPECT_LE(challenges.size(), static_cast<size_t>(10 + 5 * seconds + 1)) << "a burst of 10, then 5 a second";
    EXPECT_GE(challenges.size(), 10u);

    // Every challenge answered at once, each a new attempt from the same port:
    // a burst of 8 joins, the rest left unanswered.
    const auto answered = Clock::now();
    for (const Bytes& c : challenges)
        attacker.send(server.port(), handshake(kJoinResponse, 2, get64(c, 8), get64(c, 16)));
    attacker.drain(300);
    const double later = ms_since(answered) / 1000.0;
    const size_t joins = server.events(udp_event_join).size();
    EXPECT_LE(joins, static_cast<size_t>(8 + 4 * later + 1));
    EXPECT_GE(joins, 8u);
    EXPECT_GT(server.stats().dropped_rate_limited, 0u);

    // Another address is not held up by it.
    Peer honest(3);
    auto reply = honest.join(server.port(), 5);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[3], kAccept);
}

// ---- the server's own stall -----------------------------------------------

TEST(Stall, TheServersOwnStallTimesNoSessionOutAndWhatWaitedIsRead) {
    ServerLoop server(with(6, 6, 1500));
    ASSERT_TRUE(server.ok());
    Peer quiet(2), talker(3);
    auto a = quiet.join(server.port(), 1);
    auto b = talker.join(server.port(), 2);
    ASSERT_TRUE(a && b);
    const Token talker_token = tokenOf(*b);
    const uint8_t talker_id = idOf(*b);
    // The server is stopped for twice its silence limit; the talker's message waits in the socket.
    std::thread held([&server] { server.stall(3000); });
    std::this_thread::sleep_for(milliseconds(2500));
    talker.send(server.port(), session(kData, 3, talker_token, talker_id, "2,right"));
    held.join();
    auto message = server.wait_for(udp_event_message, 1000);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "2,right");
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(server.events(udp_event_timeout).empty()) << "a stall of the server is nobody's silence";
    EXPECT_TRUE(server.call([](udp_server* s) { return udp_server_connected(s, 1) && udp_server_connected(s, 2); }));
    // Silence counted by the server's own polls still ends a session.
    auto timeout = server.wait_for(udp_event_timeout, 4000);
    ASSERT_TRUE(timeout);
}

// ---- a session the server does not know -----------------------------------

TEST(UnknownSession, AStaleDatagramIsAnsweredSmallEchoingItsTokenAndRateLimited) {
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    Peer stale(2);
    const Token stale_token = 0xfeedbeefu;
    const Bytes data = session(kData, 77, stale_token, 2, "2,left");
    stale.send(server.port(), data);
    auto reply = stale.receive(1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, session(kUnknown, 77, stale_token, 2)) << "the header of a session datagram, no more";
    EXPECT_LE(reply->size(), data.size());
    // A keep-alive (16 bytes) too; a leave is not answered.
    stale.send(server.port(), session(kKeepAlive, 78, stale_token, 2));
    auto small = stale.receive(1000);
    ASSERT_TRUE(small);
    EXPECT_EQ((*small)[3], kUnknown);
    stale.send(server.port(), session(kLeave, 79, stale_token, 2));
    EXPECT_FALSE(stale.receive(200));

    // The right id and token from another port: no session of the sender's, but
    // not an unknown one either: nothing is said.
    Peer player(3), thief(3);
    auto accepted = player.join(server.port(), 1);
    ASSERT_TRUE(accepted);
    thief.send(server.port(), session(kKeepAlive, 5, tokenOf(*accepted), idOf(*accepted)));
    EXPECT_FALSE(thief.receive(200));

    // Sixty in a row get a burst of eight answers and a few more as the bucket fills.
    Peer flood(4);
    const auto start = Clock::now();
    for (uint32_t i = 0; i < 60; ++i) flood.send(server.port(), session(kKeepAlive, i + 1, 1, 1));
    const size_t answers = flood.drain(300).size();
    EXPECT_GE(answers, 8u);
    EXPECT_LE(answers, static_cast<size_t>(8 + 4 * (ms_since(start) / 1000.0) + 1));
}

TEST(UnknownSession, AJoinAskingForAnIdGetsItWhenFreeAndIsRefusedWhenTaken) {
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    Peer first(2), second(3), third(4);
    auto a = first.join(server.port(), 1, 4);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[3], kAccept);
    EXPECT_EQ(idOf(*a), 4);
    auto b = second.join(server.port(), 2, 4);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)[3], kRefuse);
    EXPECT_EQ(idOf(*b), 3) << "the reason: the id is taken";
    auto event = server.wait_for(udp_event_refused, 1000);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->text, "id taken " + second.name());
    auto c = third.join(server.port(), 3);
    ASSERT_TRUE(c);
    EXPECT_EQ(idOf(*c), 1) << "without a wish, the lowest free id";
}

// ---- replayed join responses ------------------------------------------------

TEST(Replay, AJoinResponseOfASupersededAttemptChangesNothing) {
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    Peer victim(2);
    ASSERT_TRUE(victim.join(server.port(), 111));
    const Bytes old_response = victim.last_response();
    // The victim starts anew from the same port: its old session ends.
    auto renewed = victim.join(server.port(), 222);
    ASSERT_TRUE(renewed);
    ASSERT_EQ((*renewed)[3], kAccept);
    ASSERT_TRUE(server.wait_for(udp_event_join, 1000, 2));
    ASSERT_EQ(server.events(udp_event_leave).size(), 1u);
    const Token token = tokenOf(*renewed);
    const uint8_t id = idOf(*renewed);

    victim.send(server.port(), old_response);  // the replay, from the victim's own address and port
    EXPECT_FALSE(victim.receive(300)) << "no acceptance for an attempt that is over";
    EXPECT_EQ(server.events(udp_event_leave).size(), 1u) << "the new session did not end";
    EXPECT_EQ(server.events(udp_event_join).size(), 2u);
    EXPECT_EQ(server.stats().dropped_superseded, 1u);
    victim.send(server.port(), session(kData, 3, token, id, "1,up"));
    auto message = server.wait_for(udp_event_message, 1000);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "1,up");

    // After a leave, the attempt that opened the session is over too.
    const Bytes last = victim.last_response();
    victim.send(server.port(), session(kLeave, 4, token, id));
    ASSERT_TRUE(server.wait_for(udp_event_leave, 1000, 2));
    victim.send(server.port(), last);
    EXPECT_FALSE(victim.receive(300));
    EXPECT_EQ(server.events(udp_event_join).size(), 2u);
    EXPECT_EQ(server.stats().dropped_superseded, 2u);
}

// ---- control characters in texts -------------------------------------------

// A one-client server by hand, for the client's decoding: answers the handshake
// of connect_session with token and id.
class HandServer {
public:
    HandServer() : thread_([this] { accept(); }) {}
    ~HandServer() {
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return socket_.port(); }
    void send(const Bytes& b) { socket_.send_to(client_port_, b); }

    static constexpr Token kToken = 0x0badf00du;

private:
    struct Sock {
        Peer peer{1};
        uint16_t port() const { return peer.port(); }
        void send_to(uint16_t port, const Bytes& b) { peer.send(port, b); }
    };
    void accept() {
        for (int i = 0; i < 20 && client_port_ == 0; ++i) {
            uint16_t from = 0;
            auto b = socket_.peer.receive(200, &from);
            if (!b || b->size() != kHandshakeSize) continue;
            if ((*b)[3] == kJoinRequest) {
                Bytes c = handshake(kChallenge, get32(*b, 4), get64(*b, 8), 0x1234);
                socket_.peer.send(from, c);
            } else if ((*b)[3] == kJoinResponse) {
                Bytes a = test_wire::handshake(kAccept, 1, get64(*b, 8), 0, kToken, 1);
                client_port_ = from;  // before the acceptance: the test sends once connect_session returned
                socket_.peer.send(from, a);
            }
        }
    }
    Sock socket_;
    std::atomic<uint16_t> client_port_{0};
    std::thread thread_;
};

struct TextCase {
    std::string text;
    bool allowed;
};

class ControlCharacters : public ::testing::TestWithParam<TextCase> {};

TEST_P(ControlCharacters, ATextWithOneIsRefusedBothWaysOnBothSides) {
    const TextCase& tc = GetParam();
    // The server's side: sending it, and receiving it.
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    Peer player(2);
    auto accepted = player.join(server.port(), 9);
    ASSERT_TRUE(accepted);
    const int id = idOf(*accepted);
    errno = 0;
    const int sent = server.call([&](udp_server* s) { return udp_server_send(s, id, tc.text.c_str(), 1); });
    EXPECT_EQ(sent == 0, tc.allowed);
    if (!tc.allowed) {
        EXPECT_EQ(errno, EINVAL);
    }
    const udp_server_stats before = server.stats();
    player.send(server.port(), session(kData, 5, tokenOf(*accepted), static_cast<uint8_t>(id), tc.text));
    if (tc.allowed) {
        auto message = server.wait_for(udp_event_message, 1000);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text, tc.text);
    } else {
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_TRUE(server.events(udp_event_message).empty());
        EXPECT_EQ(server.stats().dropped_malformed, before.dropped_malformed + 1);
    }

    // The client's side.
    HandServer hand;
    connection_data c{};
    char loopback[] = "127.0.0.1";
    ASSERT_EQ(connect_session(&c, loopback, hand.port(), 0), 0);
    std::string copy = tc.text;
    errno = 0;
    const int rc = send_data(&c, copy.data());
    EXPECT_EQ(rc == 0, tc.allowed);
    if (!tc.allowed) {
        EXPECT_EQ(errno, EINVAL);
    }
    hand.send(session(kData, 2, HandServer::kToken, 1, tc.text));
    hand.send(session(kData, 3, HandServer::kToken, 1, "1,1,10,10"));
    char* first = recv_data(&c, 1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first), tc.allowed ? tc.text : "1,1,10,10");
    udp_client_stats st{};
    udp_client_get_stats(&c, &st);
    EXPECT_EQ(st.dropped_malformed, tc.allowed ? 0u : 1u);
    end_session(&c);
}

INSTANTIATE_TEST_SUITE_P(Texts, ControlCharacters,
                         ::testing::Values(TextCase{"3,1,win\n3,2,win", false}, TextCase{"a\rb", false},
                                           TextCase{"\x1b[2J", false}, TextCase{"tab\there", false},
                                           TextCase{"\x1f", false}, TextCase{"del\x7f", false},
                                           TextCase{" ~ all printable ~ ", true},
                                           TextCase{"p\xc3\xa5 svenska \xff", true}));

// ---- a restarted server ------------------------------------------------------

// Calls recv_data until pred holds or timeout_ms passed; returns the texts received.
std::vector<std::string> receive_until(connection_data* c, const std::function<bool()>& pred, int timeout_ms) {
    std::vector<std::string> texts;
    const auto start = Clock::now();
    while (!pred() && ms_since(start) < timeout_ms)
        if (char* t = recv_data(c, 20)) texts.emplace_back(t);
    return texts;
}

TEST(Restart, AClientGetsItsIdBackFromARestartedServerAndHearsItAgain) {
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    const uint16_t port = server.port();
    char loopback[] = "127.0.0.1";
    connection_data first{}, second{};
    ASSERT_EQ(connect_session(&first, loopback, port, 0), 0);
    ASSERT_EQ(connect_session(&second, loopback, port, 0), 0);
    ASSERT_EQ(first.client_id, 1u);
    ASSERT_EQ(second.client_id, 2u);
    end_session(&first);  // id 1 is free on the new server, id 2's owner comes back for it

    server.close_now();
    receive_until(
        &second, [] { return false; }, 300);
    EXPECT_GE(udp_client_quiet_ms(&second), 250);
    EXPECT_TRUE(udp_client_restoring(250)) << "the session opened last heard nothing";
    udp_server_config config = with(6, 6);
    config.port = port;
    server.open(config);
    ASSERT_TRUE(server.ok());

    // Its next keep-alive meets the new server, which knows no such session.
    receive_until(
        &second, [&] { return !server.events(udp_event_join).empty(); }, 3000);
    auto join = server.wait_for(udp_event_join, 100);
    ASSERT_TRUE(join) << "the client did not join again";
    EXPECT_EQ(join->id, 2u);
    EXPECT_EQ(second.client_id, 2u);
    EXPECT_FALSE(udp_client_rejoining(&second));
    server.call([](udp_server* s) { return udp_server_send(s, 2, "3,2,noplayers", 1); });
    auto texts = receive_until(
        &second, [] { return false; }, 300);
    ASSERT_EQ(texts, std::vector<std::string>{"3,2,noplayers"});
    EXPECT_LT(udp_client_quiet_ms(&second), 1000);
    EXPECT_FALSE(udp_client_restoring(2000));
    char move[] = "2,right";
    EXPECT_EQ(send_data(&second, move), 0);
    auto message = server.wait_for(udp_event_message, 1000);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "2,right");
    end_session(&second);
    EXPECT_EQ(udp_client_quiet_ms(&second), -1);
}

TEST(Restart, WhenItsFormerIdIsTakenTheSessionEndsCleanly) {
    ServerLoop server(with(6, 6));
    ASSERT_TRUE(server.ok());
    const uint16_t port = server.port();
    char loopback[] = "127.0.0.1";
    connection_data old{};
    ASSERT_EQ(connect_session(&old, loopback, port, 0), 0);
    ASSERT_EQ(old.client_id, 1u);
    server.close_now();
    udp_server_config config = with(6, 6);
    config.port = port;
    server.open(config);
    ASSERT_TRUE(server.ok());
    connection_data newcomer{};
    ASSERT_EQ(connect_session(&newcomer, loopback, port, 0), 0);
    ASSERT_EQ(newcomer.client_id, 1u);

    bool ended = false;
    receive_until(
        &old, [&] { return ended = (udp_client_quiet_ms(&old) == -1); }, 3000);
    ASSERT_TRUE(ended) << "the session should be over once its id was refused";
    EXPECT_EQ(recv_data(&old, 50), nullptr);
    char move[] = "1,left";
    errno = 0;
    EXPECT_NE(send_data(&old, move), 0);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(old.client_id, 1u) << "the id never changes under the caller";
    end_session(&old);  // still safe, and releases the socket
    EXPECT_TRUE(server.call([](udp_server* s) { return udp_server_connected(s, 1); })) << "the newcomer stays";
    EXPECT_EQ(server.events(udp_event_leave).size(), 0u);
    end_session(&newcomer);
}

}  // namespace
