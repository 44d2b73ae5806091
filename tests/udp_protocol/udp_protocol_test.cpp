// Tests of the UDP transport over real sockets on 127.0.0.1: the client side
// against the library's own server side, the client's decoding against a fake
// server socket that speaks the documented wire format byte by byte, and the
// server's checks against a hand-driven raw client.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/udp_protocol.h"
#include "scripted_server.h"
#include "udp_peer.h"
#include "wire_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whole milliseconds, rounded down, so a wait can measure slightly short; lower bounds in the
// tests leave room for that.
long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

// A writable array, because connect_session takes the address as a plain char pointer and a string
// literal would not convert.
char g_loopback[] = "127.0.0.1";

// ---- the wire format: the tests' own reading of docs/protocol.md ---------------

using namespace test_wire;

// ---- sockets ------------------------------------------------------------------

// A plain UDP socket on 127.0.0.1 (a fake server, a raw client or a stranger).
class RawSocket : public test_support::UdpPeer {
public:
    explicit RawSocket(uint16_t port = 0) : UdpPeer(port) {}
    static sockaddr_in loopback(uint16_t port) { return at("127.0.0.1", port); }
    // Returns void, as ASSERT_TRUE requires. A failed send marks the test as failed but does not
    // stop the caller.
    void send_to(uint16_t port, const Bytes& b) {
        ASSERT_TRUE(sendTo(port, b)) << "a datagram of " << b.size() << " bytes";
    }
    std::optional<Bytes> receive_kind(uint8_t kind, int timeout_ms, uint16_t* from_port = nullptr) {
        return receiveKind(kind, timeout_ms, from_port);
    }
};

// ---- the in-test server (tests/support), on a port the system picks ----------

using test_support::ScriptedServer;
using test_support::ServerEvent;
constexpr uint16_t kAnyPort = 0;

// A client session that ends itself.
struct Client {
    // Must stay declared before rc: members are initialized in this order, and the initializer of
    // rc lets connect_session fill c. The other way round, c would be constructed after the
    // handshake and lose its result.
    connection_data c;
    // 0 while a session is open. A test that calls end_session itself sets it to -1, so the
    // destructor leaves the record alone.
    int rc;
    // Blocks for the whole handshake, so it needs a server that is already running by itself.
    explicit Client(uint16_t server_port, uint16_t client_port = 0)
        : rc(connect_session(&c, g_loopback, server_port, client_port)) {}
    ~Client() {
        if (rc == 0) end_session(&c);
    }
    udp_client_stats stats() const {
        udp_client_stats st{};
        udp_client_get_stats(&c, &st);
        return st;
    }
};

// The next message within wait_ms, as a string; nullopt when none came.
std::optional<std::string> receive_text(connection_data* c, int wait_ms) {
    const auto start = Clock::now();
    while (ms_since(start) < wait_ms) {
        if (char* t = recv_data(c, 20)) return std::string(t);
    }
    return std::nullopt;
}

// A deterministic lossy link for the send filter: loses loss_pct percent of
// the datagrams and duplicates dup_pct percent, from every sending thread.
struct LossyLink {
    int loss_pct;
    int dup_pct;
    // Atomic because the client and the server send from different threads through the same
    // filter.
    std::atomic<uint64_t> state{12345};
    // The return value is how many copies go out: 0 loses the datagram, 1 sends it once and 2
    // sends it twice. It is static so that it can serve as a plain callback, with the link handed
    // over through user.
    static int filter(void* user, const unsigned char*, int) {
        auto* self = static_cast<LossyLink*>(user);
        // fetch_add returns the value before the addition, so the constant is added once more to
        // get this call's own state. Two threads therefore cannot draw the same step. The sequence
        // of rolls is fixed, but which datagram gets which roll depends on how the threads
        // interleave.
        uint64_t z = self->state.fetch_add(0x9e3779b97f4a7c15ull) + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // A roll is 0 to 99. With 30 and 15, rolls 0 to 29 lose the datagram, 30 to 44 double it
        // and 45 to 99 send it once.
        const int roll = static_cast<int>((z ^ (z >> 31)) % 100);
        if (roll < self->loss_pct) return 0;
        return roll < self->loss_pct + self->dup_pct ? 2 : 1;
    }
};

class Transport : public ::testing::Test {
protected:
    // The filter is global to the process, so one left in place would go on losing datagrams in
    // the next test.
    void TearDown() override { udp_set_send_filter(nullptr, nullptr); }
};

// ---- handshake, ids, refusal --------------------------------------------------

TEST_F(Transport, IdsAreLowestFreeFirstAndAFreedIdIsReused) {
    // The clients connect one after another, which fixes the ids they should get. They are held by
    // pointer so that b alone can be ended halfway through.
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    auto a = std::make_unique<Client>(server.port());
    auto b = std::make_unique<Client>(server.port());
    auto c = std::make_unique<Client>(server.port());
    ASSERT_EQ(a->rc, 0);
    ASSERT_EQ(b->rc, 0);
    ASSERT_EQ(c->rc, 0);
    EXPECT_EQ(a->c.client_id, 1u);
    EXPECT_EQ(b->c.client_id, 2u);
    EXPECT_EQ(c->c.client_id, 3u);
    EXPECT_STREQ(a->c.client_ip, "127.0.0.1");
    EXPECT_NE(a->c.client_port, 0);
    EXPECT_GE(a->c.last_seen_pkt[0], 1u);
    for (uint32_t id : {1u, 2u, 3u}) {
        auto join = server.take(ServerEvent::Join, milliseconds(1000));
        ASSERT_TRUE(join);
        EXPECT_EQ(join->client, id);
    }

    b.reset();  // end_session: the server frees id 2 at once
    // Taking the event waits until the server has handled the departure; the two checks below
    // would otherwise race with it.
    auto leave = server.take(ServerEvent::Leave, milliseconds(1000));
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->client, 2u);
    EXPECT_FALSE(server.call([](udp_server* s) { return udp_server_connected(s, 2); }));
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_client_count(s); }), 2);

    // With 1 and 3 in use, the lowest free id is 2; once that is taken again, the next client gets
    // 4.
    Client d(server.port());
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.c.client_id, 2u);
    Client e(server.port());
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.c.client_id, 4u);
}

TEST_F(Transport, ASeventhClientIsRefusedQuickly) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    std::vector<std::unique_ptr<Client>> clients;
    // Fills each slot and keeps the sessions open, since a client that went out of scope would
    // free its id.
    for (int i = 0; i < kUdpMaxClients; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_EQ(clients.back()->rc, 0);
    }
    connection_data seventh;
    const auto start = Clock::now();
    errno = 0;
    EXPECT_NE(connect_session(&seventh, g_loopback, server.port(), 0), 0);
    // The refusal has its own errno, which tells a full server from one that does not answer
    // (ETIMEDOUT, below).
    EXPECT_EQ(errno, EUSERS);
    EXPECT_LT(ms_since(start), 1000);  // refused, not timed out
    // A failed connect leaves destination null, so the record does not look like an open session.
    EXPECT_EQ(seventh.destination, nullptr);
    EXPECT_EQ(server.stats().refused, 1u);
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_client_count(s); }), kUdpMaxClients);
}

TEST_F(Transport, ConnectFailsOnBadAddressesAtOnce) {
    for (const char* address : {"", "localhost", "1.2.3", "256.0.0.1", "::1", "127.0.0.1 ", "127.0.0.1:1025"}) {
        SCOPED_TRACE(address);
        // connect_session takes a writable pointer, so each literal is copied first.
        std::string copy = address;
        connection_data c;
        const auto start = Clock::now();
        errno = 0;
        EXPECT_NE(connect_session(&c, copy.data(), 1025, 0), 0);
        EXPECT_EQ(errno, EINVAL);
        // Far less than the 1500 ms an unanswered attempt takes, which shows that the address is
        // rejected without waiting for a server.
        EXPECT_LT(ms_since(start), 500);
        EXPECT_EQ(c.destination, nullptr);
        EXPECT_EQ(recv_data(&c, 0), nullptr);  // a failed record stays harmless
    }
}

TEST_F(Transport, ConnectWithoutAnAnsweringServerFailsWithinThreeSeconds) {
    struct Case {
        const char* name;
        bool keep_socket;  // a bound socket that never answers, or nobody on the port
    };
    // On loopback a port nobody holds can produce an immediate error, while a silent socket
    // produces nothing. Both must end in the same time-out, so an early error may not cut the
    // attempt short.
    for (const Case& k : {Case{"nobody listens", false}, Case{"silent server", true}}) {
        SCOPED_TRACE(k.name);
        auto silent = std::make_unique<RawSocket>();
        const uint16_t port = silent->port();
        // The port was bound a moment ago and is now closed, so it is very likely that nobody
        // listens there.
        if (!k.keep_socket) silent.reset();
        connection_data c;
        const auto start = Clock::now();
        errno = 0;
        EXPECT_NE(connect_session(&c, g_loopback, port, 0), 0);
        const long elapsed = ms_since(start);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_GE(elapsed, 1500);
        EXPECT_LT(elapsed, 3000);
        if (silent) {  // it kept asking every 250 ms
            // The requests queued up in the silent socket during the attempt, so reading without a
            // wait counts them afterwards. Asking each 250 ms for two seconds, for example, makes
            // about eight.
            int requests = 0;
            while (auto d = silent->receive(0)) requests += (*d)[3] == kJoinRequest ? 1 : 0;
            EXPECT_GE(requests, 5);
            EXPECT_LE(requests, 10);
        }
    }
}

TEST_F(Transport, ATakenClientPortMovesOnToTheNextFreeOne) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    // A port of the range that is free now, and the last one (the search wraps to 1026).
    uint16_t middle = 0;
    // Starting from the process id makes test runs in parallel likely to look at different ports:
    // id 12345 starts at 2000 + 345 = 2345, then goes up in steps of 7.
    for (uint16_t p = static_cast<uint16_t>(2000 + getpid() % 2000); p < 4990 && middle == 0; p += 7) {
        // The port after it must be free too, so that the client has somewhere to move on to. Both
        // sockets close at the end of the round, which releases the ports for the test itself.
        RawSocket probe(p), next(static_cast<uint16_t>(p + 1));
        if (probe.bound() && next.bound()) middle = p;
    }
    ASSERT_NE(middle, 0);
    for (uint16_t taken_port : {middle, uint16_t{4999}}) {
        SCOPED_TRACE(taken_port);
        sockaddr_in any{};
        // The address stays zero, so the socket holds the port on all local addresses and collides
        // with the client's bind whichever address that uses.
        any.sin_family = AF_INET;
        any.sin_port = htons(taken_port);
        const int taken = socket(AF_INET, SOCK_DGRAM, 0);
        if (bind(taken, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            close(taken);
            continue;  // somebody else holds it: taken all the same, but not by us
        }
        {
            // The inner block ends this session before the blocking socket is closed and the next
            // port is tried.
            Client client(server.port(), taken_port);
            ASSERT_EQ(client.rc, 0);
            EXPECT_NE(client.c.client_port, taken_port);
            // Nothing lies above 4999 in the range, so the search has to wrap and the port found
            // is a lower one. From the middle port it only moves upwards.
            if (taken_port == 4999) {
                EXPECT_GE(client.c.client_port, 1026);
                EXPECT_LT(client.c.client_port, 4999);
            } else {
                EXPECT_GT(client.c.client_port, taken_port);
                EXPECT_LE(client.c.client_port, 4999);
            }
            // Asks the system which port the socket really has, so that a wrong number in the
            // record cannot pass.
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            ASSERT_EQ(getsockname(client.c.sock_fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
            EXPECT_EQ(ntohs(bound.sin_port), client.c.client_port);
        }
        close(taken);
    }
}

// ---- messages -------------------------------------------------------------------

TEST_F(Transport, MessagesGoBothWaysUpToTheSizeLimit) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    // Declarators in one line are initialized from left to right, so a gets id 1 and b id 2; the
    // sends below rely on that.
    Client a(server.port()), b(server.port());
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);

    char left[] = "1,left";
    EXPECT_EQ(send_data(&a.c, left), 0);
    auto m = server.take(ServerEvent::Message, milliseconds(1000));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->client, 1u);
    EXPECT_EQ(m->text, "1,left");

    // The last argument selects the kind: 0 sends plain data, 1 a reliable message that is kept
    // until it is acknowledged.
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_send(s, 2, "1,3,120,400", 0); }), 0);
    EXPECT_EQ(receive_text(&b.c, 1000), "1,3,120,400");
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_send(s, 2, "3,4,noplayers", 1); }), 0);
    char* text = nullptr;
    // Up to 50 waits of 20 ms, one second in all. recv_data is called directly because the test
    // needs the returned buffer itself, not the copy receive_text makes.
    for (int i = 0; i < 50 && text == nullptr; ++i) text = recv_data(&b.c, 20);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "3,4,noplayers");
    char* cursor = text;  // writable: the caller splits it in place
    // strsep writes a NUL over each comma, so this would crash or corrupt memory if the text were
    // not the caller's to change.
    EXPECT_STREQ(strsep(&cursor, ","), "3");
    EXPECT_STREQ(strsep(&cursor, ","), "4");
    EXPECT_STREQ(cursor, "noplayers");

    // The limit is tested on both sides: kUdpMaxText characters must arrive whole, and one more
    // must be refused by the client's send as well as the server's.
    std::string longest(kUdpMaxText, 'x');
    std::string too_long(kUdpMaxText + 1, 'y');
    EXPECT_EQ(send_data(&a.c, longest.data()), 0);
    m = server.take(ServerEvent::Message, milliseconds(1000));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, longest);
    EXPECT_NE(send_data(&a.c, too_long.data()), 0);
    EXPECT_EQ(server.call([&](udp_server* s) { return udp_server_broadcast(s, longest.c_str(), 1); }), 0);
    EXPECT_EQ(receive_text(&a.c, 1000), longest);
    EXPECT_EQ(receive_text(&b.c, 1000), longest);
    EXPECT_NE(server.call([&](udp_server* s) { return udp_server_send(s, 1, too_long.c_str(), 0); }), 0);
    // Id 5 has no session and 0 is not an id, so both sends must report failure instead of
    // silently doing nothing.
    EXPECT_NE(server.call([](udp_server* s) { return udp_server_send(s, 5, "3,5,quit", 1); }), 0);
    EXPECT_NE(server.call([](udp_server* s) { return udp_server_send(s, 0, "3,5,quit", 0); }), 0);
    char empty[] = "";
    // A text of no characters is still a message: it must arrive as an event with an empty text.
    EXPECT_EQ(send_data(&a.c, empty), 0);
    m = server.take(ServerEvent::Message, milliseconds(1000));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "");
    // Coordinates, control message and broadcast: three. The refused sends add nothing.
    EXPECT_EQ(b.stats().received, 3u);
}

TEST_F(Transport, AnEmptyWaitReturnsNullAfterAboutTheWait) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    for (int wait : {0, 60, 200}) {
        SCOPED_TRACE(wait);
        const auto start = Clock::now();
        EXPECT_EQ(recv_data(&a.c, wait), nullptr);
        const long elapsed = ms_since(start);
        // The 5 ms below allow for rounding; the 400 ms above allow for a busy machine. With a
        // wait of 0 the call must return without blocking.
        EXPECT_GE(elapsed, wait - 5);
        EXPECT_LT(elapsed, wait + 400);
    }
}

TEST_F(Transport, ReliableMessagesArriveOnceAndInOrderOverALossyLink) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    LossyLink link{30, 15};
    // Set only after the join, so the handshake itself runs on a perfect link. From here on
    // acknowledgements get lost as well as messages.
    udp_set_send_filter(&LossyLink::filter, &link);

    constexpr int kCount = 60;
    server.call([](udp_server* s) {
        // 60 control messages fit the reliable queue, which holds 64, so none of these sends may
        // be refused. The coordinates in between use up packet numbers and may be lost, so their
        // result is ignored.
        for (int i = 0; i < kCount; ++i) {
            const std::string control = "3," + std::to_string(i) + ",noplayers";
            const std::string coordinates = "1,1," + std::to_string(i) + ",400";
            EXPECT_EQ(udp_server_send(s, 1, control.c_str(), 1), 0);
            udp_server_send(s, 1, coordinates.c_str(), 0);
        }
        return 0;
    });
    std::vector<int> reliable;
    const auto start = Clock::now();
    while (static_cast<int>(reliable.size()) < kCount && ms_since(start) < 20000) {
        if (char* t = recv_data(&a.c, 50)) {
            // Control texts start with '3', and atoi reads from after "3," up to the next comma:
            // "3,17,noplayers" gives 17.
            if (t[0] == '3') reliable.push_back(atoi(t + 2));
        }
    }
    std::vector<int> expected(kCount);
    for (int i = 0; i < kCount; ++i) expected[i] = i;
    // Comparing the whole list catches a lost, a repeated and a swapped message at once.
    EXPECT_EQ(reliable, expected);

    // The client keeps acknowledging resends until the server holds nothing.
    while (server.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }) > 0 &&
           ms_since(start) < 25000) {
        EXPECT_EQ(recv_data(&a.c, 50), nullptr);  // only duplicates come now
    }
    // Delivery alone is not enough: if the last acknowledgement is lost, the server goes on
    // resending until the client answers a duplicate. That is why the loop above keeps receiving.
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }), 0);
    // Resends and stale drops show that the filter really lost and doubled datagrams; without them
    // the test would have proved nothing.
    EXPECT_GT(server.stats().resent, 0u);
    EXPECT_GT(a.stats().dropped_stale, 0u);
}

TEST_F(Transport, DuplicatedClientMessagesReachTheServerOnce) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    // Rolls run from 0 to 99, so with 100 percent each of them gives 2.
    LossyLink link{0, 100};  // every datagram twice
    udp_set_send_filter(&LossyLink::filter, &link);
    for (int i = 0; i < 20; ++i) {
        std::string text = "1," + std::to_string(i);
        ASSERT_EQ(send_data(&a.c, text.data()), 0);
    }
    for (int i = 0; i < 20; ++i) {
        auto m = server.take(ServerEvent::Message, milliseconds(1000));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->text, "1," + std::to_string(i));
    }
    EXPECT_FALSE(server.take(ServerEvent::Message, milliseconds(100)));
    // Both copies carry the same packet sequence number, so the second of each pair is stale: 20
    // messages, 20 drops.
    EXPECT_EQ(server.stats().dropped_stale, 20u);
}

TEST_F(Transport, AFullReliableQueueRefusesUntilAcknowledged) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    // The client does not read, so nothing is acknowledged.
    const int accepted = server.call([](udp_server* s) {
        int n = 0;
        while (n < 100 && udp_server_send(s, 1, "3,1,win", 1) == 0) ++n;
        return n;
    });
    EXPECT_EQ(accepted, 64);
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }), 64);
    int got = 0;
    const auto start = Clock::now();
    // Waits for both ends: the client must have all 64 messages, and the acknowledgements must
    // have emptied the server's queue.
    while (ms_since(start) < 5000 &&
           (got < 64 || server.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }) > 0)) {
        if (recv_data(&a.c, 20)) ++got;
    }
    // Messages that are resent while the client catches up must not be returned again, so the
    // count stops at exactly 64.
    EXPECT_EQ(got, 64);
    // With the queue empty again, the same session accepts a reliable message as before.
    EXPECT_EQ(server.call([](udp_server* s) { return udp_server_send(s, 1, "3,0,win", 1); }), 0);
}

// ---- session end, concurrency, time-outs -------------------------------------------

TEST_F(Transport, EndSessionWakesAPendingReceiveOnAnotherThread) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    std::atomic<long> returned_at{-1};
    std::atomic<bool> got_null{false};
    const auto start = Clock::now();
    std::thread receiver([&] {
        // The wait of ten seconds is far longer than the test allows, so an early return can only
        // come from the session's end.
        got_null = recv_data(&a.c, 10000) == nullptr;
        returned_at = ms_since(start);
    });
    std::this_thread::sleep_for(milliseconds(100));  // most likely waiting by now; either way it must return
    const long ended_at = ms_since(start);
    end_session(&a.c);
    receiver.join();
    a.rc = -1;  // ended here
    EXPECT_TRUE(got_null);
    // Measured from the call of end_session, so the 100 ms of sleep before it do not count.
    EXPECT_LT(returned_at - ended_at, 1000);
    // The record stays usable after the end: receiving gives null and sending an error, with no
    // need to connect again first.
    EXPECT_EQ(recv_data(&a.c, 100), nullptr);
    char quit[] = "1,quit";
    EXPECT_NE(send_data(&a.c, quit), 0);
    end_session(&a.c);  // a second end does nothing
    // The departure still reaches the server, so ending during a pending receive does not skip the
    // LEAVE.
    auto leave = server.take(ServerEvent::Leave, milliseconds(1000));
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->client, 1u);
}

TEST_F(Transport, SendAndReceiveRunTogetherOnOneSession) {
    ScriptedServer server{kAnyPort};
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    constexpr int kCount = 200;
    std::atomic<bool> done{false};
    std::atomic<int> received{0};
    std::thread receiver([&] {
        // Loops on its own flag and not on the session, so it also calls recv_data after the
        // session has ended below.
        while (!done) {
            if (recv_data(&a.c, 20)) ++received;
        }
    });
    server.call([](udp_server* s) {
        // 50 fit into the queue of 64, so they can be sent in one go.
        for (int i = 0; i < 50; ++i) udp_server_send(s, 1, "3,2,quit", 1);
        return 0;
    });
    const auto start = Clock::now();
    // The batch wait below compares with all messages so far, not with new ones: after i = 19 it
    // waits until the server has recorded 20.
    for (int i = 0; i < kCount; ++i) {
        std::string text = "1," + std::to_string(i);
        EXPECT_EQ(send_data(&a.c, text.data()), 0);
        // In batches of ten, so that a slow (sanitized) server never overflows its socket buffer.
        while (i % 10 == 9 && server.events(ServerEvent::Message).size() < static_cast<size_t>(i + 1) &&
               ms_since(start) < 10000)
            std::this_thread::sleep_for(milliseconds(1));
    }
    while (received < 50 && ms_since(start) < 10000) std::this_thread::sleep_for(milliseconds(10));
    end_session(&a.c);  // while the receiver still loops
    // Set only after end_session, so for a moment the receiver really does run against an ended
    // session, which is the overlap this test is after.
    done = true;
    receiver.join();
    a.rc = -1;
    // Exactly 50: a resent message that came back twice would push the count higher.
    EXPECT_EQ(received, 50);
    const auto messages = server.events(ServerEvent::Message);
    ASSERT_EQ(messages.size(), static_cast<size_t>(kCount));  // loopback loses nothing; none was stale
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(messages[i].text, "1," + std::to_string(i));
}

TEST_F(Transport, ASilentClientTimesOutAndKeepAlivesPreventIt) {
    udp_server_config config{};
    // Longer than the one second between keep-alives, so a receiving client stays, yet short
    // enough to wait out in a test.
    config.silence_timeout_ms = 1500;
    ScriptedServer server(config);
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    // A client that keeps receiving sends a keep-alive after each second of silence.
    const auto start = Clock::now();
    while (ms_since(start) < 2600) recv_data(&a.c, 100);
    // 2600 ms have passed, well over the limit of 1500, so only the keep-alives can have kept the
    // session.
    EXPECT_FALSE(server.take(ServerEvent::Timeout, milliseconds(0)));
    EXPECT_TRUE(server.call([](udp_server* s) { return udp_server_connected(s, 1); }));
    // Silent from now on.
    const auto silent_since = Clock::now();
    auto timeout = server.take(ServerEvent::Timeout, milliseconds(5000));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->client, 1u);
    // The server counts from the last datagram it got, not from silent_since. A keep-alive up to
    // about a second old leaves 1500 - 1000 = 500 ms; the bound of 300 adds some slack.
    EXPECT_GE(ms_since(silent_since), 300);
    EXPECT_FALSE(server.call([](udp_server* s) { return udp_server_connected(s, 1); }));
    // After the time-out the id is free, and a send to it must fail like one to an id never given
    // out.
    EXPECT_NE(server.call([](udp_server* s) { return udp_server_send(s, 1, "1,1,0,0", 0); }), 0);
}

TEST_F(Transport, SendFailsOnceTheServerIsGone) {
    // Held by pointer so that the server can go away while the client's session is still open.
    auto server = std::make_unique<ScriptedServer>(kAnyPort);
    ASSERT_TRUE(server->ok());
    Client a(server->port());
    ASSERT_EQ(a.rc, 0);
    server.reset();
    int rc = 0;
    const auto start = Clock::now();
    char text[] = "1,up";
    // UDP reports nothing at the moment a datagram is lost, so the first sends may still succeed;
    // the error has to show within two seconds.
    while (rc == 0 && ms_since(start) < 2000) {
        rc = send_data(&a.c, text);
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_NE(rc, 0);
}

TEST_F(Transport, ServerOpenRejectsBadConfigurations) {
    udp_server_config config{};
    config.bind_ip = "127.0.0.1";
    // One below and one above what is accepted: 0 stands for the default, and six is the most.
    for (int max_clients : {-1, 7}) {
        config.max_clients = max_clients;
        errno = 0;
        EXPECT_EQ(udp_server_open(&config), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
    // Back to a valid value, so that the address is the only thing wrong in the next attempt.
    config.max_clients = 0;
    config.bind_ip = "not an address";
    EXPECT_EQ(udp_server_open(&config), nullptr);
    config.bind_ip = "127.0.0.1";
    udp_server* first = udp_server_open(&config);
    ASSERT_NE(first, nullptr);
    // Asks for the very port the first server was given, which must still be open for the clash to
    // happen.
    config.port = udp_server_port(first);
    EXPECT_EQ(udp_server_open(&config), nullptr);  // the port is taken
    EXPECT_EQ(errno, EADDRINUSE);
    udp_server_close(first);
}

TEST_F(Transport, AServerOfOneSlotRefusesTheSecond) {
    udp_server_config config{};
    config.max_clients = 1;
    ScriptedServer server(config);
    ASSERT_TRUE(server.ok());
    Client a(server.port());
    ASSERT_EQ(a.rc, 0);
    // The only slot is held by a, so this join fails although the server runs and answers.
    Client b(server.port());
    EXPECT_NE(b.rc, 0);
}

// ---- the client's decoding, against a fake server ---------------------------------

constexpr Token kToken = 0xA1B2C3D4E5F60718ull;
// Not 1, which a first client would normally get, so a client that ignored the id in the ACCEPT
// would be caught.
constexpr uint8_t kId = 3;

// A fake server socket that runs the handshake by hand and then sends crafted
// datagrams to the client.
class FakeServer : public Transport {
protected:
    void SetUp() override {
        // The future waits for connect_session also when an assertion below returns early.
        auto joined = std::async(std::launch::async,
                                 [this] { return connect_session(&c_, g_loopback, fake_.port(), 0); });
        // Also records the client's port, to which each later datagram of the fake server goes.
        auto request = fake_.receive(2000, &client_port_);
        ASSERT_TRUE(request);
        ASSERT_EQ(request->size(), kHandshakeSize);
        EXPECT_EQ((*request)[0], 0x43);
        EXPECT_EQ((*request)[1], 0x53);
        EXPECT_EQ((*request)[2], 1);
        EXPECT_EQ((*request)[3], kJoinRequest);
        // The client cannot know a cookie before the challenge, so its first request carries 0.
        EXPECT_EQ(get64(&(*request)[kCookieAt]), 0u);
        const uint64_t nonce = get64(&(*request)[kNonceAt]);
        // The challenge has to repeat the request's sequence number and nonce; the cookie is
        // arbitrary here, since the client only has to hand it back.
        fake_.send_to(client_port_, handshake(kChallenge, get32(&(*request)[kSeqAt]), nonce, 0x0123456789abcdefull));
        auto response = fake_.receive_kind(kJoinResponse, 2000);
        ASSERT_TRUE(response);
        ASSERT_EQ(response->size(), kHandshakeSize);
        EXPECT_EQ(get64(&(*response)[kNonceAt]), nonce);
        EXPECT_EQ(get64(&(*response)[kCookieAt]), 0x0123456789abcdefull);
        // The response is a new datagram and must take a higher sequence number than the request
        // it follows.
        EXPECT_GT(get32(&(*response)[kSeqAt]), get32(&(*request)[kSeqAt]));
        // The ACCEPT uses packet number 1, so a test's first datagram needs at least 2 to count as
        // new.
        fake_.send_to(client_port_, handshake(kAccept, 1, nonce, 0, kToken, kId));
        // Blocks until connect_session has returned on the other thread; c_ may be read only after
        // that.
        rc_ = joined.get();
        ASSERT_EQ(rc_, 0);
        ASSERT_EQ(c_.client_id, kId);
        ASSERT_EQ(c_.last_seen_pkt[0], 1u);
        ASSERT_EQ(c_.client_port, client_port_);
    }
    void TearDown() override {
        // rc_ is 0 only after a complete handshake, so a setup that failed early, or a test that
        // ended the session itself, skips this.
        if (rc_ == 0) end_session(&c_);
        Transport::TearDown();
    }
    // Goes out from the fake server's own port, the one the client joined, so it passes as coming
    // from the server.
    void send(const Bytes& b) { fake_.send_to(client_port_, b); }
    udp_client_stats stats() const {
        udp_client_stats st{};
        udp_client_get_stats(&c_, &st);
        return st;
    }

    RawSocket fake_;
    uint16_t client_port_ = 0;
    connection_data c_;
    int rc_ = -1;
};

TEST_F(FakeServer, BadStaleAndForeignDatagramsAreDroppedAndCounted) {
    EXPECT_EQ(receive_text(&c_, 200), std::nullopt);  // the ACCEPT is not a message
    // Number 5 and not 2 leaves room below it for the "older" case, which uses 4.
    send(session(kData, 5, kToken, kId, "1,3,120,400"));
    EXPECT_EQ(receive_text(&c_, 1000), "1,3,120,400");
    EXPECT_EQ(c_.last_seen_pkt[0], 5u);

    // The values double as indexes into expected, so their number must match the array's size.
    enum Counter { malformed, stale, foreign, oversize };
    Bytes bad_magic = session(kData, 50, kToken, kId, "x");
    bad_magic[0] = 'X';
    Bytes bad_version = session(kData, 51, kToken, kId, "x");
    bad_version[2] = 2;
    Bytes truncated = session(kData, 52, kToken, kId, "1,3,1");
    // The header promises 10 characters, but only the 5 of "1,3,1" follow.
    put16(&(truncated)[kLengthAt], 10);
    Bytes too_long_length = session(kData, 53, kToken, kId, "");
    put16(&(too_long_length)[kLengthAt], 1201);
    Bytes unknown_kind = session(kData, 54, kToken, kId, "x");
    unknown_kind[3] = 42;
    Bytes with_nul = session(kData, 55, kToken, kId, "1,3x,4");
    // Replaces the 'x' in "1,3x,4". Callers get the text as a C string, which would end there and
    // read as "1,3".
    with_nul[textOffset(kData) + 3] = 0;
    struct Case {
        const char* name;
        Bytes datagram;
        Counter counter;
    };
    const std::vector<Case> cases = {
        {"duplicate", session(kData, 5, kToken, kId, "dup"), stale},
        {"older", session(kData, 4, kToken, kId, "old"), stale},
        {"late acceptance", handshake(kAccept, 60, 0, 0, kToken, kId), stale},
        {"another token", session(kData, 61, kToken + 1, kId, "token"), foreign},
        {"another client id", session(kData, 62, kToken, kId + 1, "id"), foreign},
        {"bad magic", bad_magic, malformed},
        {"bad version", bad_version, malformed},
        {"three bytes", Bytes{0x43, 0x53, 1}, malformed},
        {"empty", Bytes{}, malformed},
        {"length beyond the datagram", truncated, malformed},
        {"length over the limit", too_long_length, malformed},
        {"unknown kind", unknown_kind, malformed},
        {"NUL in the text", with_nul, malformed},
        {"an ACK from the server", session(kAck, 63, kToken, kId, "", 1u), malformed},
        {"short handshake", Bytes(header(20, kChallenge, 64)), malformed},
        {"oversized", Bytes(2000, 0x43), oversize},
        {"one byte over the largest", Bytes(kMaxDatagram + 1, 0x43), oversize},
    };
    uint64_t expected[4] = {};
    uint32_t seq = 100;
    // After the first round the client has seen number 100, so the later cases with numbers 50 to
    // 64 are out of date as well. That they still count as malformed or foreign shows that form,
    // token and id are checked before the sequence number.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        send(k.datagram);
        ++expected[k.counter];
        // A good datagram right behind shows the bad one was consumed, not returned.
        const std::string probe = "2,0," + std::to_string(seq) + ",480";
        // The text is built from seq before this line raises it, so each probe names its own
        // packet number and cannot be confused with that of another round.
        send(session(kData, seq++, kToken, kId, probe));
        EXPECT_EQ(receive_text(&c_, 1000), probe);
    }
    const udp_client_stats st = stats();
    EXPECT_EQ(st.dropped_malformed, expected[malformed]);
    EXPECT_EQ(st.dropped_stale, expected[stale]);
    EXPECT_EQ(st.dropped_foreign, expected[foreign]);
    EXPECT_EQ(st.dropped_oversize, expected[oversize]);
    // One message before the loop plus one probe for each case; a bad datagram that was accepted
    // would raise the count.
    EXPECT_EQ(st.received, 1 + cases.size());
    // seq already holds the next unused number, so the last probe had seq - 1.
    EXPECT_EQ(c_.last_seen_pkt[0], seq - 1);

    // A message of the largest size comes back whole.
    const std::string longest(kUdpMaxText, '7');
    // Carries reliable number 1 because no reliable message has been sent in this session yet.
    send(session(kReliable, seq++, kToken, kId, longest, 1u));
    EXPECT_EQ(receive_text(&c_, 1000), longest);
}

TEST_F(FakeServer, AStrangerSendingToTheClientPortIsIgnored) {
    RawSocket stranger;
    // Correct in token, id and form, and with a higher number than the real one, so only the
    // sender's address can rule it out. Had it been accepted, number 5 would be stale and the next
    // receive would fail.
    stranger.send_to(client_port_, session(kData, 10, kToken, kId, "1,1,0,0"));
    send(session(kData, 5, kToken, kId, "1,2,0,0"));
    EXPECT_EQ(receive_text(&c_, 1000), "1,2,0,0");
    EXPECT_EQ(receive_text(&c_, 100), std::nullopt);
    EXPECT_EQ(c_.last_seen_pkt[0], 5u);
}

TEST_F(FakeServer, ReliableMessagesAreAcknowledgedAndDeliveredInOrderOnce) {
    struct Step {
        uint32_t reliable_seq;
        const char* delivered;  // null: dropped
        uint32_t acknowledged;
    };
    // Traced: 1 is delivered; 1 again is dropped; 3 is dropped because 2 is due; then 2 and 3 are
    // delivered. The third column is the highest number delivered without a gap, so the early 3 is
    // still answered with 1.
    const Step steps[] = {
        {1, "3,4,noplayers", 1}, {1, nullptr, 1},  // a resend with a fresh packet sequence number: delivered before
        {3, nullptr, 1},                           // ahead of the next one due
        {2, "3,1,win", 2},       {3, "3,5,quit", 3},
    };
    // The ACCEPT used packet number 1.
    uint32_t seq = 2;
    uint32_t last_ack_seq = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.reliable_seq);
        // A text that must not turn up stands in for dropped messages, so a wrong delivery would
        // be noticed.
        const std::string text = s.delivered ? s.delivered : "3,9,quit";
        send(session(kReliable, seq++, kToken, kId, text, s.reliable_seq));
        char* got = recv_data(&c_, 500);
        if (s.delivered) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, s.delivered);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        // An acknowledgement is due after a dropped message too: a server whose earlier ACK was
        // lost would otherwise resend forever.
        auto ack = fake_.receive_kind(kAck, 1000);
        ASSERT_TRUE(ack);
        ASSERT_EQ(ack->size(), kAckSize);
        EXPECT_EQ(getToken(&(*ack)[kSessionTokenAt]), kToken);
        EXPECT_EQ((*ack)[kSessionIdAt], kId);
        EXPECT_EQ(get16(&(*ack)[kLengthAt]), 0);
        EXPECT_EQ(get32(&(*ack)[kReliableSeqAt]), s.acknowledged);
        // Repeated acknowledgements may carry the same reliable number, but each is a datagram of
        // its own with a rising packet number.
        EXPECT_GT(get32(&(*ack)[kSeqAt]), last_ack_seq);
        last_ack_seq = get32(&(*ack)[kSeqAt]);
    }
    // The repeated 1 is stale and the premature 3 is early; the three deliveries make up the rest
    // of the five steps.
    EXPECT_EQ(stats().dropped_stale, 1u);
    EXPECT_EQ(stats().dropped_early, 1u);
    EXPECT_EQ(stats().received, 3u);
}

TEST_F(FakeServer, AReliableMessageOvertakenOnTheWayIsStillDeliveredButOldDataIsNot) {
    // Reordering: coordinates sent after a control message arrive first.
    send(session(kData, 10, kToken, kId, "1,3,120,400"));
    char* got = recv_data(&c_, 500);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "1,3,120,400");
    // Packet number 5 is behind the 10 already seen, yet the message is taken, because reliable
    // ones are judged by their reliable number, here the 1 that is due.
    send(session(kReliable, 5, kToken, kId, "3,4,noplayers", 1));
    got = recv_data(&c_, 500);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "3,4,noplayers");
    auto ack = fake_.receive_kind(kAck, 1000);
    ASSERT_TRUE(ack);
    EXPECT_EQ(get32(&(*ack)[kReliableSeqAt]), 1u);
    EXPECT_EQ(c_.last_seen_pkt[0], 10u);                  // the newest stays the newest
    send(session(kData, 7, kToken, kId, "1,3,100,400"));  // an older position
    EXPECT_EQ(recv_data(&c_, 200), nullptr);
    send(session(kReliable, 6, kToken, kId, "3,4,noplayers", 1));  // delivered before
    EXPECT_EQ(recv_data(&c_, 200), nullptr);
    // The plain datagram with number 7 and the repeated reliable message: two.
    EXPECT_EQ(stats().dropped_stale, 2u);
    EXPECT_EQ(stats().received, 2u);
}

TEST_F(FakeServer, TheClientSendsDataKeepAlivesAndALeave) {
    char text[] = "3,left";
    ASSERT_EQ(send_data(&c_, text), 0);
    auto data = fake_.receive_kind(kData, 1000);
    ASSERT_TRUE(data);
    // The header of a DATA datagram plus the 6 characters of "3,left", without a closing NUL.
    ASSERT_EQ(data->size(), textOffset(kData) + 6);
    EXPECT_EQ(getToken(&(*data)[kSessionTokenAt]), kToken);
    EXPECT_EQ((*data)[kSessionIdAt], kId);
    EXPECT_EQ(get16(&(*data)[kLengthAt]), 6);
    EXPECT_EQ(std::string(data->begin() + textOffset(kData), data->end()), "3,left");

    // Nothing sent for a second: a receiving client says it is still there.
    const auto sent = Clock::now();
    // Receives on another thread because the keep-alive is sent from within a receiving client,
    // while this thread has to watch the fake server's socket.
    auto waiting = std::async(std::launch::async, [this] { return recv_data(&c_, 1500); });
    auto keep_alive = fake_.receive_kind(kKeepAlive, 2000);
    // Taken before waiting.get(), which may block until the full 1500 ms are over and would spoil
    // the measurement.
    const long silence = ms_since(sent);
    EXPECT_EQ(waiting.get(), nullptr);
    ASSERT_TRUE(keep_alive);
    EXPECT_EQ(keep_alive->size(), kSessionHeaderSize);
    EXPECT_EQ(getToken(&(*keep_alive)[kSessionTokenAt]), kToken);
    EXPECT_EQ((*keep_alive)[kSessionIdAt], kId);
    EXPECT_GE(silence, 950);
    EXPECT_LT(silence, 1800);

    end_session(&c_);
    // Tells TearDown that the session has been ended already.
    rc_ = -1;
    auto leave = fake_.receive_kind(kLeave, 1000);
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->size(), kSessionHeaderSize);
    EXPECT_EQ(getToken(&(*leave)[kSessionTokenAt]), kToken);
    EXPECT_EQ((*leave)[kSessionIdAt], kId);
    // One sequence counter serves all kinds of datagram, so the LEAVE must come after the
    // keep-alive.
    EXPECT_GT(get32(&(*leave)[kSeqAt]), get32(&(*keep_alive)[kSeqAt]));
}

// ---- the server's checks, against a raw client -----------------------------------------

// Joins the server by hand from a raw socket.
class RawClient : public Transport {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // A failed assertion inside join returns only from join, and id_ then stays 0, so the
        // check of the id also catches a broken handshake.
        join(raw_, 0x1111222233334444ull, &token_, &id_);
        ASSERT_EQ(id_, 1);
        // Takes this join out of the server's events, so that tests waiting for a later Join do
        // not get this one.
        ASSERT_TRUE(server_.take(ServerEvent::Join, milliseconds(1000)));
    }
    // Runs the handshake; checks that no reply is larger than its request.
    void join(RawSocket& socket, uint64_t nonce, Token* token, uint8_t* id) {
        // The raw client keeps its own packet numbers in seq_, shared by both handshake steps and
        // by later datagrams. Token and id come back through pointers because a function using
        // ASSERT must return void.
        socket.send_to(server_.port(), handshake(kJoinRequest, seq_++, nonce, 0));
        auto challenge = socket.receive_kind(kChallenge, 1000);
        ASSERT_TRUE(challenge);
        ASSERT_EQ(challenge->size(), kHandshakeSize);
        ASSERT_EQ((*challenge)[3], kChallenge);
        EXPECT_EQ(get32(&(*challenge)[kSeqAt]), seq_ - 1);  // echoes the request's sequence number
        EXPECT_EQ(get64(&(*challenge)[kNonceAt]), nonce);
        const uint64_t cookie = get64(&(*challenge)[kCookieAt]);
        // The cookie proves that the client can receive at its address; only this second request
        // opens a session.
        socket.send_to(server_.port(), handshake(kJoinResponse, seq_++, nonce, cookie));
        auto accept = socket.receive_kind(kAccept, 1000);
        ASSERT_TRUE(accept);
        ASSERT_EQ(accept->size(), kHandshakeSize);
        ASSERT_EQ((*accept)[3], kAccept);
        EXPECT_EQ(get64(&(*accept)[kNonceAt]), nonce);
        *token = getToken(&(*accept)[kHandshakeTokenAt]);
        *id = (*accept)[kHandshakeIdAt];
        accepted_seq_ = get32(&(*accept)[kSeqAt]);
    }

    ScriptedServer server_{kAnyPort};
    RawSocket raw_;
    uint32_t seq_ = 1;
    Token token_ = 0;
    uint8_t id_ = 0;
    uint32_t accepted_seq_ = 0;
};

TEST_F(RawClient, JoinsNeedTheServersChallengeAndAFullSizeRequest) {
    RawSocket other;
    // Too short to be answered: no reply can be larger than what asked for it.
    Bytes short_request = handshake(kJoinRequest, 1, 7, 0);
    // 16 bytes is less than a full handshake, so even a challenge would be larger than the
    // request.
    short_request.resize(16);
    other.send_to(server_.port(), short_request);
    EXPECT_FALSE(other.receive(200));
    // A made-up cookie admits nobody.
    other.send_to(server_.port(), handshake(kJoinResponse, 2, 7, 0xdeadbeefull));
    EXPECT_FALSE(other.receive(200));
    EXPECT_FALSE(server_.take(ServerEvent::Join, milliseconds(0)));
    const udp_server_stats st = server_.stats();
    // Each attempt has its own counter: the short request is malformed, while the made-up cookie
    // arrives in a well-formed response.
    EXPECT_EQ(st.dropped_bad_cookie, 1u);
    EXPECT_EQ(st.dropped_malformed, 1u);
    // The single join is the one from SetUp, so neither attempt opened a session.
    EXPECT_EQ(st.joins, 1u);
    EXPECT_EQ(accepted_seq_, 1u);
}

TEST_F(RawClient, DataCountsOnlyFromTheSessionsAddressAndInSequence) {
    RawSocket stranger;
    const uint16_t port = server_.port();
    stranger.send_to(port, session(kData, 50, token_, id_, "1,right"));  // the session's id and token, another port
    stranger.send_to(port, session(kLeave, 51, token_, id_));
    raw_.send_to(port, session(kData, 52, token_ + 1, id_, "1,up"));  // another token
    raw_.send_to(port, session(kData, 53, token_, 2, "1,up"));        // an id with no session
    stranger.send_to(port, Bytes(2000, 0x43));
    stranger.send_to(port, Bytes{0x43, 0x53, 1, kData});
    Bytes truncated = session(kData, 54, token_, id_, "1,le");
    // Promises 6 characters although only the 4 of "1,le" follow.
    put16(&(truncated)[kLengthAt], 6);
    raw_.send_to(port, truncated);
    raw_.send_to(port, session(kReliable, 55, token_, id_, "1,up", 1u));  // a kind clients do not send
    raw_.send_to(port, session(kData, 60, token_, id_, "1,left"));
    raw_.send_to(port, session(kData, 60, token_, id_, "1,again"));  // duplicate
    raw_.send_to(port, session(kData, 59, token_, id_, "1,older"));  // older
    raw_.send_to(port, session(kData, 61, token_, id_, "1,last"));

    auto first = server_.take(ServerEvent::Message, milliseconds(1000));
    auto second = server_.take(ServerEvent::Message, milliseconds(1000));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->text, "1,left");
    EXPECT_EQ(first->client, 1u);
    EXPECT_EQ(second->text, "1,last");
    EXPECT_FALSE(server_.take(ServerEvent::Message, milliseconds(100)));
    // The stranger's LEAVE had the right token and id but must not end somebody else's session.
    EXPECT_FALSE(server_.take(ServerEvent::Leave, milliseconds(0)));
    // "1,last" was sent last, so by now the server has gone through everything before it and the
    // counters are final.
    const udp_server_stats st = server_.stats();
    // Foreign are the stranger's two, the wrong token and the unused id. Malformed are the bare
    // four bytes, the cut text and the reliable kind. Stale are the second 60 and the 59.
    EXPECT_EQ(st.dropped_foreign, 4u);
    EXPECT_EQ(st.dropped_oversize, 1u);
    EXPECT_EQ(st.dropped_malformed, 3u);
    EXPECT_EQ(st.dropped_stale, 2u);
    EXPECT_EQ(st.received, 2u);
    EXPECT_TRUE(server_.call([](udp_server* s) { return udp_server_connected(s, 1); }));
}

TEST_F(RawClient, AnUnacknowledgedReliableMessageIsResentUntilAcknowledged) {
    ASSERT_EQ(server_.call([](udp_server* s) { return udp_server_send(s, 1, "3,1,win", 1); }), 0);
    auto first = raw_.receive_kind(kReliable, 1000);
    // Timed from the arrival of the first copy, so the gap measured is the resend interval alone.
    const auto start = Clock::now();
    auto again = raw_.receive_kind(kReliable, 1000);
    ASSERT_TRUE(first);
    ASSERT_TRUE(again);
    EXPECT_GE(ms_since(start), 50);  // about 100 ms later
    EXPECT_EQ(first->size(), textOffset(kReliable) + 7);
    EXPECT_EQ(get32(&(*first)[kReliableSeqAt]), 1u);
    EXPECT_EQ(get32(&(*again)[kReliableSeqAt]), 1u);                // the same reliable sequence number
    EXPECT_GT(get32(&(*again)[kSeqAt]), get32(&(*first)[kSeqAt]));  // in a fresh datagram
    EXPECT_EQ(std::string(again->begin() + textOffset(kReliable), again->end()), "3,1,win");

    raw_.send_to(server_.port(), session(kAck, seq_++, token_, id_, "", 1u));
    const auto acked = Clock::now();
    // The acknowledgement is handled on the server's side at some later moment, so the queue is
    // checked repeatedly for up to a second.
    while (server_.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }) > 0 && ms_since(acked) < 1000)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(server_.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }), 0);
    // Copies resent before the acknowledgement was handled may still wait in the socket; they are
    // thrown away so that the check below sees only new ones. Its 300 ms cover about three resend
    // intervals.
    while (raw_.receive(0)) {
    }
    EXPECT_FALSE(raw_.receive_kind(kReliable, 300));
}

TEST_F(RawClient, AnotherJoinFromTheSameAddressReplacesTheSession) {
    Token token = 0;
    uint8_t id = 0;
    // A new nonce from the same socket looks like a client that restarted. The old session has to
    // end first, so its Leave comes before the new Join, and the freed id 1 is given out again.
    join(raw_, 0x5555666677778888ull, &token, &id);
    auto leave = server_.take(ServerEvent::Leave, milliseconds(1000));
    ASSERT_TRUE(leave);
    EXPECT_EQ(leave->client, 1u);
    auto join_event = server_.take(ServerEvent::Join, milliseconds(1000));
    ASSERT_TRUE(join_event);
    EXPECT_EQ(join_event->client, 1u);
    EXPECT_EQ(id, 1);
    // Id and address are the same as before, so only the new token keeps late datagrams of the old
    // session apart.
    EXPECT_NE(token, token_);
    EXPECT_EQ(server_.call([](udp_server* s) { return udp_server_client_count(s); }), 1);
}

// ---- the drop log --------------------------------------------------------------------

TEST_F(Transport, DropsAreLoggedOnlyWhenAskedAndAtMostTwentyLinesASecond) {
    // The quiet round comes first. The variable has to be set or cleared before the server opens,
    // so each round opens a server of its own.
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        if (debug)
            setenv("UDP_PROTOCOL_DEBUG", "1", 1);
        else
            unsetenv("UDP_PROTOCOL_DEBUG");
        udp_server_config config{};
        config.bind_ip = "127.0.0.1";
        udp_server* server = udp_server_open(&config);  // reads the variable
        ASSERT_NE(server, nullptr);
        RawSocket stranger;
        // Runs the server on this thread until its count of malformed datagrams reaches until, or
        // three seconds pass. The count is cumulative, so the second call asks for 101, and
        // returning it lets a failed check show how many arrived.
        auto drain = [server](uint64_t until) {
            udp_server_stats st{};
            udp_event e{};
            const auto start = Clock::now();
            do {
                udp_server_poll(server, 10, &e);
                udp_server_get_stats(server, &st);
            } while (st.dropped_malformed < until && ms_since(start) < 3000);
            return st.dropped_malformed;
        };
        // Captures only while the flood is handled, and nothing else may write to stderr in
        // between, since the quiet round expects an empty log.
        testing::internal::CaptureStderr();
        // Three bytes are too few for a header, so each datagram is dropped for the same reason
        // and each log line would read alike.
        for (int i = 0; i < 100; ++i) stranger.send_to(udp_server_port(server), Bytes{1, 2, 3});
        EXPECT_EQ(drain(100), 100u);
        std::string log = testing::internal::GetCapturedStderr();
        if (!debug) {
            EXPECT_EQ(log, "");
        } else {
            const long lines = std::count(log.begin(), log.end(), '\n');
            EXPECT_GE(lines, 20);
            EXPECT_LE(lines, 40);  // one window, or two if the flood straddled a second
            const std::string line = "udp_protocol server: dropped datagram from 127.0.0.1:" +
                                     std::to_string(stranger.port()) + ": too short for a header\n";
            // Compared at the very start of the log, so the first drop must be shown in full, with
            // sender and reason.
            EXPECT_EQ(log.substr(0, line.size()), line);
            // A second later the next line sums up what was not shown.
            std::this_thread::sleep_for(milliseconds(1100));
            testing::internal::CaptureStderr();
            stranger.send_to(udp_server_port(server), Bytes{1, 2, 3});
            // This one datagram opens a new window, and its line has to mention the drops left out
            // before.
            EXPECT_EQ(drain(101), 101u);
            log = testing::internal::GetCapturedStderr();
            EXPECT_NE(log.find("more not shown)"), std::string::npos) << log;
        }
        udp_server_close(server);
    }
    // The environment outlasts the test, so servers opened by later tests would log too.
    unsetenv("UDP_PROTOCOL_DEBUG");
}

// ---- the server ends a session itself --------------------------------------------

TEST_F(RawClient, TheServerEndsASessionByItselfWithALeaveAndNoEvent) {
    // Left unacknowledged on purpose, so the server still has something queued when it ends the
    // session.
    ASSERT_EQ(server_.call([](udp_server* s) { return udp_server_send(s, 1, "3,1,noplayers", 1); }), 0);
    // Takes the first copy off the socket, so that a reliable datagram found later can only be a
    // resend.
    ASSERT_TRUE(raw_.receive_kind(kReliable, 1000));
    ASSERT_EQ(server_.call([](udp_server* s) { return udp_server_disconnect(s, 1); }), 0);

    auto leave = raw_.receive_kind(kLeave, 1000);
    ASSERT_TRUE(leave) << "the client is told";
    SessionFields fields;
    ASSERT_TRUE(parseSession(leave->data(), leave->size(), &fields)) << "a well-formed LEAVE";
    EXPECT_EQ(fields.token, token_);
    EXPECT_EQ(fields.clientId, id_);
    // The session is gone as soon as the call returns; the server does not wait for the client to
    // confirm.
    EXPECT_EQ(server_.call([](udp_server* s) { return udp_server_connected(s, 1); }), 0);
    EXPECT_EQ(server_.call([](udp_server* s) { return udp_server_pending_reliable(s, 1); }), 0);
    EXPECT_FALSE(raw_.receive_kind(kReliable, 300)) << "nothing queued for it is resent";
    // The caller ended the session itself and already knows, so neither Leave nor Timeout is
    // reported.
    EXPECT_FALSE(server_.take(ServerEvent::Leave, milliseconds(100)));
    EXPECT_FALSE(server_.take(ServerEvent::Timeout, milliseconds(0)));

    // Unknown ids, the same one again included, are refused.
    for (uint32_t id : {1u, 2u, 0u, 7u}) {
        EXPECT_NE(server_.call([id](udp_server* s) { return udp_server_disconnect(s, id); }), 0) << id;
    }
    EXPECT_NE(udp_server_disconnect(nullptr, 1), 0);

    // The old session's datagrams are foreign now, and its id is free for the next join.
    raw_.send_to(server_.port(), session(kData, 100, token_, id_, "1,left"));
    // Token and id were right a moment ago, so an event here would mean that the session lived on.
    EXPECT_FALSE(server_.take(ServerEvent::Message, milliseconds(200)));
    RawSocket next;
    Token token = 0;
    uint8_t id = 0;
    // Joins from a different socket, so id 1 comes from the freed slot and not from replacing a
    // session at the same address.
    join(next, 0x9999aaaabbbbccccull, &token, &id);
    EXPECT_EQ(id, 1);
}

}  // namespace
