// The status query over real sockets on loopback: the library's server side
// answered by hand-built requests (the layout written from docs/protocol.md) and
// by the library's own probe, and the probe against a hand-driven fake server.
// Every server here runs on the test's thread: pump() polls it.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "network/udp_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// The one length a request and its answer may have: below, the server ignores requests of 63 and
// 65 bytes, and the probe drops a reply of 65.
constexpr size_t kSize = 64;

// A STATUS_REQUEST, cut or padded to size bytes.
Bytes request(uint32_t seq, uint64_t nonce, size_t size = kSize) {
    // Built at full length first, so the header writes below stay in bounds even when the caller
    // wants fewer bytes; the resize at the end cuts or pads.
    Bytes b(kSize, 0);
    b[0] = 0x43;
    b[1] = 0x53;
    b[2] = 1;
    b[3] = 16;
    // Highest byte first: seq 77 becomes 0, 0, 0, 77 in bytes 4 to 7, and the nonce fills bytes 8
    // to 15 the same way.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<unsigned char>(seq >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<unsigned char>(nonce >> (56 - 8 * i));
    b.resize(size, 0);
    return b;
}

// A UDP socket bound to address (any port), speaking raw datagrams.
class Raw {
public:
    explicit Raw(const char* address = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~Raw() { close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool ok() const { return bound_; }
    uint16_t port() const { return port_; }
    void sendTo(const Bytes& b, uint16_t port, const char* address = "127.0.0.1") {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address, &to.sin_addr);
        // ASSERT_EQ returns from this function only; the calling test runs on after a failed send.
        ASSERT_EQ(sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(b.size()));
    }
    // One datagram within wait_ms (its full length: a larger one is not cut), else empty.
    Bytes receive(int wait_ms, sockaddr_in* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out and a poll error both end here, and a failed read or a datagram of no bytes
        // also comes out empty, so callers cannot tell these apart.
        if (poll(&p, 1, wait_ms) <= 0) return {};
        Bytes b(2048);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        ssize_t n = recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
        if (from) *from = source;
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// Owns the library's server handle. Tests must check server for null before using it, since the
// constructor cannot report a failed open. Pass it by reference: a copy would close the same
// handle a second time.
struct Server {
    explicit Server(int maxClients = 0) {
        udp_server_config config{};
        config.bind_ip = "127.0.0.1";
        config.max_clients = maxClients;
        server = udp_server_open(&config);
    }
    ~Server() { udp_server_close(server); }
    uint16_t port() const { return udp_server_port(server); }
    // Polls for ms milliseconds; returns the events it got.
    std::vector<udp_event_kind> pump(int ms) {
        std::vector<udp_event_kind> kinds;
        const auto until = Clock::now() + milliseconds(ms);
        while (Clock::now() < until) {
            udp_event e{};
            // Only a return of 1 counts as an event, and e is cleared before each poll, so a kind
            // from an earlier round cannot be pushed again.
            if (udp_server_poll(server, 2, &e) == 1) kinds.push_back(e.kind);
        }
        return kinds;
    }
    udp_status_stats status() const {
        udp_status_stats s{};
        udp_server_get_status_stats(server, &s);
        return s;
    }
    udp_server* server;
};

// Polls the server and the raw socket until one datagram came back or wait_ms passed.
Bytes answerTo(Server& server, Raw& raw, int wait_ms = 1000) {
    const auto until = Clock::now() + milliseconds(wait_ms);
    while (Clock::now() < until) {
        server.pump(2);
        Bytes b = raw.receive(1);
        if (!b.empty()) return b;
    }
    return {};
}

TEST(StatusQuery, AnswersWithNameCountAndStateNoLargerThanTheRequestAndOpensNoSession) {
    Server server;
    ASSERT_NE(server.server, nullptr);
    // 43 characters with a tab as the sixth, so one name tests both the cut to 32 bytes and the
    // replaced control character.
    udp_server_set_status(server.server, "Attic\tLAN, the one with a name far too long", 4, 1);
    Raw raw;
    ASSERT_TRUE(raw.ok());
    const Bytes req = request(77, 0x0102030405060708ull);
    raw.sendTo(req, server.port());
    const Bytes a = answerTo(server, raw);
    ASSERT_EQ(a.size(), kSize) << "the answer is exactly as large as the request";
    // Magic and version stay as in the request; only the kind differs, 17 for the answer against
    // 16 for the question.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{0x43, 0x53, 1, 17}));
    EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 16), Bytes(req.begin() + 4, req.begin() + 16))
        << "sequence number and nonce are echoed";
    EXPECT_EQ(a[16], 4) << "players";
    // The status call above gives no capacity. The 6 comes from opening the server with
    // max_clients 0.
    EXPECT_EQ(a[17], 6) << "capacity";
    EXPECT_EQ(a[18], 1) << "a round is running";
    ASSERT_EQ(a[19], 32) << "the name is cut to 32 bytes";
    EXPECT_EQ(std::string(a.begin() + 20, a.begin() + 52), "Attic?LAN, the one with a name f")
        << "a control character becomes '?'";
    // A full name fills bytes 20 to 51, so 64 - 52 = 12 bytes of zero padding are left.
    EXPECT_EQ(Bytes(a.begin() + 52, a.end()), Bytes(12, 0));

    EXPECT_TRUE(server.pump(50).empty()) << "a query reports no event";
    EXPECT_EQ(udp_server_client_count(server.server), 0);
    udp_server_stats stats{};
    udp_server_get_stats(server.server, &stats);
    EXPECT_EQ(stats.joins, 0u);
    EXPECT_EQ(server.status().answered, 1u);
}

TEST(StatusQuery, IgnoresRequestsOfAnotherShape) {
    Server server;
    ASSERT_NE(server.server, nullptr);
    Raw raw;
    Bytes wrongVersion = request(1, 9);
    wrongVersion[2] = 2;
    Bytes badMagic = request(1, 9);
    badMagic[0] = 0x44;
    // Lengths just beside 64, far below and far above it, then two requests of the right length
    // with one header byte changed.
    for (const Bytes& b : {request(1, 9, 63), request(1, 9, 65), request(1, 9, 8), request(1, 9, 1220),
                           request(1, 9, 1400), wrongVersion, badMagic}) {
        raw.sendTo(b, server.port());
        // The wait also polls the server, so each request has been handled before the next goes
        // out and the counters below are complete.
        EXPECT_TRUE(answerTo(server, raw, 150).empty()) << "a request of " << b.size() << " bytes";
    }
    EXPECT_EQ(server.status().answered, 0u);
    udp_server_stats stats{};
    udp_server_get_stats(server.server, &stats);
    // The sum is checked because the test leaves open which of the two counters takes the longer
    // requests.
    EXPECT_EQ(stats.dropped_malformed + stats.dropped_oversize, 7u) << "each one dropped and counted";
}

TEST(StatusQuery, BeforeTheGameSetsItTheTransportCountsItsSessions) {
    Server server;
    ASSERT_NE(server.server, nullptr);
    connection_data client{};
    char loopback[] = "127.0.0.1";
    // connect_session blocks until the handshake is over, and this server moves only when pumped,
    // so connecting needs a thread of its own while this one pumps.
    std::thread joiner([&] { EXPECT_EQ(connect_session(&client, loopback, server.port(), 0), 0); });
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (udp_server_client_count(server.server) == 0 && Clock::now() < until) server.pump(5);
    joiner.join();
    Raw raw;
    raw.sendTo(request(1, 5), server.port());
    const Bytes a = answerTo(server, raw);
    ASSERT_EQ(a.size(), kSize);
    // Nobody called udp_server_set_status, so the 1 is the session joined above.
    EXPECT_EQ(a[16], 1);
    EXPECT_EQ(a[18], 0) << "waiting";
    EXPECT_EQ(a[19], 0) << "no name";
    end_session(&client);
}

TEST(StatusQuery, RateLimitsEachSourceAddressAndRecovers) {
    Server server;
    ASSERT_NE(server.server, nullptr);
    Raw noisy;
    // A second source address is needed, not just a second port, because the limit is kept per
    // address.
    Raw other("127.0.0.2");
    ASSERT_TRUE(other.ok());
    const auto start = Clock::now();
    constexpr int kSent = 40;
    // Sent before the first poll, so the requests wait in the server's socket and are judged as
    // one burst.
    for (int i = 0; i < kSent; ++i) noisy.sendTo(request(static_cast<uint32_t>(i + 1), 1), server.port());
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (server.status().answered + server.status().limited < kSent && Clock::now() < until) server.pump(5);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The loop below also empties the socket, so a late answer cannot be taken for a reply to a
    // later request.
    int answers = 0;
    while (!noisy.receive(50).empty()) ++answers;
    EXPECT_GE(answers, 10) << "a burst of ten is answered";
    // With 0.4 s elapsed the bound is 10 + 2 + 1 = 13; the extra 1 covers the part of a second
    // that the cast cuts off.
    EXPECT_LE(answers, 10 + static_cast<int>(5 * seconds) + 1) << "then five a second";
    // Each request is either answered or limited: 12 answers mean 28 limited.
    EXPECT_EQ(server.status().limited, static_cast<uint64_t>(kSent - answers));

    other.sendTo(request(1, 2), server.port());
    EXPECT_EQ(answerTo(server, other).size(), kSize) << "another address has its own allowance";

    // The noisy address gets answers again once its bucket refilled (one every 200 ms).
    bool answered = false;
    // Each try waits up to 300 ms, longer than one refill, so an early try should succeed; 20
    // tries bound the loop at about six seconds.
    for (int i = 0; i < 20 && !answered; ++i) {
        noisy.sendTo(request(100 + static_cast<uint32_t>(i), 1), server.port());
        answered = !answerTo(server, noisy, 300).empty();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(udp_server_client_count(server.server), 0);
}

TEST(StatusProbe, AsksAServerAndReadsItsAnswer) {
    Server server;
    ASSERT_NE(server.server, nullptr);
    udp_server_set_status(server.server, "kitchen", 2, 0);
    udp_status_probe* probe = udp_status_probe_open();
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(udp_status_ask(probe, "127.0.0.1", server.port()), 0);
    udp_status got{};
    int r = 0;
    const auto until = Clock::now() + std::chrono::seconds(2);
    // 0 means nothing has come yet. Any other result ends the loop, so an error fails the check
    // for 1 below instead of being retried until the deadline.
    while (r == 0 && Clock::now() < until) {
        server.pump(2);
        r = udp_status_receive(probe, 1, &got);
    }
    ASSERT_EQ(r, 1);
    EXPECT_STREQ(got.address, "127.0.0.1");
    EXPECT_EQ(got.port, server.port());
    EXPECT_STREQ(got.name, "kitchen");
    EXPECT_EQ(got.players, 2);
    EXPECT_EQ(got.capacity, 6);
    EXPECT_EQ(got.running, 0);
    EXPECT_EQ(udp_status_receive(probe, 0, &got), 0) << "one request, one answer";
    udp_status_probe_close(probe);
}

TEST(StatusProbe, RefusesAnAddressThatIsNotDottedIPv4) {
    udp_status_probe* probe = udp_status_probe_open();
    ASSERT_NE(probe, nullptr);
    for (const char* bad : {"192.168.777", "192.168.7", "", "localhost", "1.2.3.4.5"}) {
        // Cleared each round, so EINVAL left by the previous address cannot satisfy the check.
        errno = 0;
        EXPECT_NE(udp_status_ask(probe, bad, 1025), 0) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    EXPECT_NE(udp_status_ask(probe, "127.0.0.1", 0), 0) << "port 0";
    udp_status_probe_close(probe);
}

// A fake server that answers the probe's request with a list of replies: only a
// well-formed answer that echoes the probe's nonce is returned.
TEST(StatusProbe, DropsAnswersThatAreNotWellFormedAnswersToIt) {
    Raw fake;
    udp_status_probe* probe = udp_status_probe_open();
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(udp_status_ask(probe, "127.0.0.1", fake.port()), 0);
    sockaddr_in asker{};
    const Bytes req = fake.receive(2000, &asker);
    ASSERT_EQ(req.size(), kSize);
    ASSERT_EQ(req[3], 16);
    EXPECT_EQ(Bytes(req.begin() + 16, req.end()), Bytes(48, 0)) << "the padding is zero";

    // Starts from the request, so magic, version, sequence number and nonce are already right, and
    // the state byte stays 0 from the padding. The result is a valid answer (1 of 6 players, name
    // "ok") until change alters it.
    auto answer = [&](auto change) {
        Bytes a = req;
        a[3] = 17;
        a[16] = 1;
        a[17] = 6;
        a[19] = 2;
        a[20] = 'o';
        a[21] = 'k';
        change(a);
        return a;
    };
    // Each entry breaks a valid answer in one place, so a check missing from the probe would let
    // that entry through as the first result.
    const std::vector<Bytes> bad = {
        answer([](Bytes& a) { a[15] ^= 1; }),      // another nonce
        answer([](Bytes& a) { a[3] = 16; }),       // a request, not an answer
        answer([](Bytes& a) { a.push_back(0); }),  // 65 bytes
        answer([](Bytes& a) { a[16] = 7; }),       // more players than places
        answer([](Bytes& a) { a[17] = 0; }),       // no places
        answer([](Bytes& a) { a[18] = 2; }),       // an unknown state
        answer([](Bytes& a) { a[19] = 33; }),      // a name too long
        answer([](Bytes& a) { a[21] = '\n'; }),    // a control character in the name
    };
    const uint16_t askerPort = ntohs(asker.sin_port);
    for (const Bytes& b : bad) fake.sendTo(b, askerPort);
    fake.sendTo(answer([](Bytes&) {}), askerPort);
    udp_status got{};
    ASSERT_EQ(udp_status_receive(probe, 2000, &got), 1);
    EXPECT_STREQ(got.name, "ok") << "the one good answer, after every bad one was dropped";
    EXPECT_EQ(got.port, fake.port());
    EXPECT_EQ(udp_status_receive(probe, 0, &got), 0);

    // A stream of junk does not hold a caller that must not wait: one call looks
    // at a bounded number of datagrams, and the good answer behind them comes later.
    for (int i = 0; i < 100; ++i) fake.sendTo(bad[static_cast<size_t>(i) % bad.size()], askerPort);
    fake.sendTo(answer([](Bytes&) {}), askerPort);
    // The calls below do not wait, so they would miss datagrams that had not arrived yet.
    std::this_thread::sleep_for(milliseconds(100));  // all of it is in the socket's queue
    // 101 datagrams are queued. The first call uses up 64 of the junk; the second goes through the
    // other 36 and reaches the answer.
    EXPECT_EQ(udp_status_receive(probe, 0, &got), 0) << "64 datagrams looked at, none an answer";
    EXPECT_EQ(udp_status_receive(probe, 0, &got), 1) << "the rest, and the answer";
    udp_status_probe_close(probe);
}

}  // namespace
