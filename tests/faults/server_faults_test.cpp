// The server under faults of its clients: a client killed with SIGKILL, and
// datagrams that claim another session (its id with a wrong token, its token
// from another port, another session's token with its id), crafted byte by
// byte from docs/protocol.md. Servers listen on ports the system picks.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace {

using namespace std::chrono_literals;
using namespace faults;

long long msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

TEST(KilledClient, TheServerAnnouncesItsQuitAndFreesItsId) {
    GameServer game(0, {"--min-players", "1"});
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    Session observer;
    ASSERT_TRUE(observer.open(game.port));
    ASSERT_EQ(observer.id(), 1);
    // The bots stand still (they wait for six players), so that no win screen,
    // during which the server holds quits back, falls into the fifteen seconds.
    const std::vector<std::string> standStill{"--port", std::to_string(game.port), "--wait-for-players", "6"};
    auto victim = runProgram("bot", standStill);
    ASSERT_GE(observer.waitFor("3,2,noplayers", 10s), 0) << victim->stdoutText();
    auto witness = runProgram("bot", standStill);
    ASSERT_GE(observer.waitFor("3,3,noplayers", 10s), 0) << witness->stdoutText();
    ASSERT_TRUE(contains(victim->stdoutText(), "bot: player 2: joined the server")) << victim->stdoutText();

    victim->sendSignal(SIGKILL);
    ASSERT_EQ(victim->waitExit(5s), 128 + SIGKILL);
    const auto killedAt = Clock::now();

    int quit = observer.waitFor("3,2,quit", 20s);
    ASSERT_GE(quit, 0) << "no quit announced within 20 s:\n" << game.process->stdoutText();
    const long long announcedMs = msBetween(killedAt, observer.messages()[static_cast<size_t>(quit)].at);
    std::printf("[ faults ] killed client: its quit announced %lld ms after SIGKILL\n", announcedMs);
    // Nothing more came from it: the fifteen seconds of silence after which a session ends.
    EXPECT_GT(announcedMs, 13000);
    EXPECT_LT(announcedMs, 18000);
    EXPECT_TRUE(game.logged("player 2 left (timed out)", 1s)) << game.process->stdoutText();
    EXPECT_GE(witness->waitForLine([](const std::string& l) { return contains(l, ": player 2 left"); }, 2s), 0)
        << "the other bot heard of it too:\n"
        << witness->stdoutText();

    Session newcomer;
    ASSERT_TRUE(newcomer.open(game.port));
    EXPECT_EQ(newcomer.id(), 2) << "the killed client's id is free again";
    EXPECT_GE(newcomer.waitFor("3,3,noplayers", 5s), 0) << "the newcomer plays in a new round";
    EXPECT_TRUE(witness->running());
}

// ---------------------------------------------------------------------------
// Spoofing against the transport's server side, in this process.

class ServerSpoofing : public ::testing::Test {
protected:
    void SetUp() override {
        udp_server_config config{};
        config.port = 0;
        config.bind_ip = "127.0.0.1";
        config.max_clients = kUdpMaxClients;
        config.silence_timeout_ms = 2000;
        server = udp_server_open(&config);
        ASSERT_NE(server, nullptr);
        port = udp_server_port(server);

        // The victim: a real client session. Nothing calls recv_data on it, so it
        // stays silent unless the test makes it speak.
        int rc = -1;
        std::thread connecting([&] {
            char ip[] = "127.0.0.1";
            rc = connect_session(&victim, ip, port, 0);
        });
        pump(3s, [](const udp_event& e) { return e.kind == udp_event_join; });
        connecting.join();
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(victim.client_id, 1u);
        for (const Bytes& d : capture.datagrams()) {
            if (d.size() == test_wire::kHandshakeSize && d[3] == kAccept && d[test_wire::kHandshakeIdAt] == 1)
                victimToken = test_wire::getToken(&d[test_wire::kHandshakeTokenAt]);
        }
        ASSERT_NE(victimToken, 0u);

        // The attacker: a session of its own, joined by hand from a raw socket.
        ASSERT_TRUE(attacker.ok() && stranger.ok());
        const uint64_t nonce = 0x0123456789abcdefull;
        attacker.sendTo(test_wire::handshake(kJoinRequest, 1, nonce, 0), port);
        pump(100ms, nullptr);
        uint8_t reply[64];
        ASSERT_EQ(attacker.receive(reply, sizeof reply, 1s), static_cast<long>(test_wire::kHandshakeSize));
        ASSERT_EQ(reply[3], kChallenge);
        const uint64_t cookie = test_wire::get64(reply + test_wire::kCookieAt);
        attacker.sendTo(test_wire::handshake(kJoinResponse, 2, nonce, cookie), port);
        pump(1s, [](const udp_event& e) { return e.kind == udp_event_join; });
        ASSERT_EQ(attacker.receive(reply, sizeof reply, 1s), static_cast<long>(test_wire::kHandshakeSize));
        ASSERT_EQ(reply[3], kAccept);
        attackerToken = test_wire::getToken(reply + test_wire::kHandshakeTokenAt);
        ASSERT_EQ(reply[test_wire::kHandshakeIdAt], 2);
        attackerSeq = 2;

        // Something the victim has yet to acknowledge.
        ASSERT_EQ(udp_server_send(server, 1, "3,2,noplayers", 1), 0);
        events.clear();
    }

    void TearDown() override {
        end_session(&victim);
        if (server) udp_server_close(server);
    }

    // Polls the server for up to wait, keeping every event; stops early at the first that until accepts.
    void pump(milliseconds wait, bool (*until)(const udp_event&)) {
        auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            udp_event e{};
            if (udp_server_poll(server, 5, &e) == 1) {
                events.push_back(
                    {e.kind, e.client_id,
                     e.kind == udp_event_message ? std::string(e.text, static_cast<size_t>(e.length)) : ""});
                if (until && until(e)) return;
            }
        }
    }

    udp_server_stats stats() const {
        udp_server_stats s{};
        udp_server_get_stats(server, &s);
        return s;
    }

    struct Seen {
        udp_event_kind kind;
        uint32_t client;
        std::string text;
    };
    Capture capture;  // sees the server's acceptance of the victim
    udp_server* server = nullptr;
    uint16_t port = 0;
    connection_data victim{};
    test_wire::Token victimToken = 0;
    UdpSocket attacker;  // a member of the server, as player 2
    UdpSocket stranger;  // in no session
    test_wire::Token attackerToken = 0;
    uint32_t attackerSeq = 0;
    std::vector<Seen> events;
};

TEST_F(ServerSpoofing, ADatagramClaimingTheVictimsSessionChangesNothing) {
    // Who sends: a socket in no session, the attacker's session, or the victim's
    // own socket (its address and port, as a sender that forges the source would).
    enum From { stranger_, attacker_, victimsPort };
    struct Case {
        const char* what;
        From from;
        Bytes datagram;
    };
    const uint32_t ahead = 0xFFFFFFF0u;  // accepted, it would make the victim's own datagrams stale
    const std::vector<Case> cases = {
        {"the victim's id with a wrong token", stranger_,
         test_wire::session(kData, ahead, victimToken ^ 1u, 1, "1,quit")},
        {"the victim's id and token from another port", stranger_,
         test_wire::session(kData, ahead, victimToken, 1, "1,quit")},
        {"the victim's id and token from another session's port", attacker_,
         test_wire::session(kData, ahead, victimToken, 1, "1,quit")},
        {"another session's token with the victim's id", attacker_,
         test_wire::session(kData, ahead, attackerToken, 1, "1,quit")},
        {"the victim's address and port with a wrong token", victimsPort,
         test_wire::session(kData, ahead, victimToken ^ 0x80000000u, 1, "1,quit")},
        {"the victim's address and port in another session's name", victimsPort,
         test_wire::session(kData, ahead, attackerToken, 2, "2,quit")},
        {"a leave in the victim's name", stranger_, test_wire::session(kLeave, ahead, victimToken, 1)},
        {"a leave in the victim's name from another session", attacker_,
         test_wire::session(kLeave, ahead, attackerToken, 1)},
        {"a leave from the victim's address and port with a wrong token", victimsPort,
         test_wire::session(kLeave, ahead, victimToken + 1, 1)},
        {"an acknowledgement in the victim's name", stranger_,
         test_wire::session(kAck, ahead, victimToken, 1, {}, 1000)},
        {"a keep-alive in the victim's name", stranger_, test_wire::session(kKeepAlive, ahead, victimToken, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const udp_server_stats before = stats();
        if (c.from == victimsPort) {
            ASSERT_EQ(send(victim.sock_fd, c.datagram.data(), c.datagram.size(), 0),
                      static_cast<ssize_t>(c.datagram.size()));
        } else {
            (c.from == attacker_ ? attacker : stranger).sendTo(c.datagram, port);
        }
        pump(30ms, nullptr);
        for (const Seen& e : events)
            ADD_FAILURE() << "event " << e.kind << " for client " << e.client << ": " << e.text;
        events.clear();
        EXPECT_EQ(stats().dropped_foreign, before.dropped_foreign + 1);
        EXPECT_EQ(stats().received, before.received);
        EXPECT_NE(udp_server_connected(server, 1), 0) << "the victim is still in session";
        EXPECT_NE(udp_server_connected(server, 2), 0) << "so is the attacker";
        EXPECT_EQ(udp_server_pending_reliable(server, 1), 1) << "its message still waits for its own acknowledgement";
    }

    // The crafting is right: the attacker's own datagram, built the same way, is taken.
    attacker.sendTo(test_wire::session(kData, ++attackerSeq, attackerToken, 2, "2,right"), port);
    pump(200ms, [](const udp_event& e) { return e.kind == udp_event_message; });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].client, 2u);
    EXPECT_EQ(events[0].text, "2,right");
    events.clear();

    // And the victim's own next message still counts: its sequence was not moved on.
    char text[] = "1,right";
    ASSERT_EQ(send_data(&victim, text), 0);
    pump(200ms, [](const udp_event& e) { return e.kind == udp_event_message; });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].client, 1u);
    EXPECT_EQ(events[0].text, "1,right");
}

TEST_F(ServerSpoofing, KeepAlivesInTheVictimsNameDoNotKeepItsSessionOpen) {
    // The victim falls silent; a stranger sends keep-alives in its name every 100 ms.
    auto deadline = Clock::now() + 5s;
    uint32_t seq = 100;
    bool timedOut = false;
    while (Clock::now() < deadline && !timedOut) {
        stranger.sendTo(test_wire::session(kKeepAlive, ++seq, victimToken, 1), port);
        pump(100ms, [](const udp_event& e) { return e.kind == udp_event_timeout; });
        for (const Seen& e : events) timedOut = timedOut || (e.kind == udp_event_timeout && e.client == 1);
    }
    EXPECT_TRUE(timedOut) << "the victim's session outlived its silence time-out of 2 s";
    EXPECT_GT(stats().dropped_foreign, 10u);
    for (const Seen& e : events) EXPECT_NE(e.kind, udp_event_message);
}

// ---------------------------------------------------------------------------
// The same at the game server: the victim keeps its place and its moves.

TEST(GameServerSpoofing, AQuitInAnotherPlayersNameIsDroppedWithAReason) {
    GameServer game(0, {"--min-players", "1"}, {{"UDP_PROTOCOL_DEBUG", "1"}});
    ASSERT_TRUE(game.ok()) << game.process->stdoutText();
    Capture capture;
    Session victim;
    Session witness;
    ASSERT_TRUE(victim.open(game.port));
    ASSERT_TRUE(witness.open(game.port));
    ASSERT_EQ(victim.id(), 1);
    ASSERT_GE(witness.waitFor("3,2,noplayers", 5s), 0);
    ASSERT_GE(witness.waitFor("1,1,40,520", 5s), 0) << "the victim stands at the spawn point";

    // The victim's token, from what its session sent.
    test_wire::Token token = 0;
    for (const Bytes& d : capture.datagrams()) {
        SessionFields f;
        if (parseSession(d.data(), d.size(), &f) && f.clientId == 1) token = f.token;
    }
    ASSERT_NE(token, 0u);

    UdpSocket stranger;
    ASSERT_TRUE(stranger.ok());
    stranger.sendTo(test_wire::session(kData, 0xFFFFFFF0u, token, 1, "1,quit"), game.port);
    stranger.sendTo(test_wire::session(kData, 0xFFFFFFF0u, token ^ 0x10000u, 1, "1,quit"), game.port);
    stranger.sendTo(test_wire::session(kLeave, 0xFFFFFFF0u, token, 1), game.port);
    const std::string reason = "udp_protocol server: dropped datagram from 127.0.0.1:" +
                               std::to_string(stranger.port()) + ": no session with this id, address, port and token";
    // One reason for each of the three forgeries: wait for the third.
    EXPECT_GE(game.process->waitForNth([&](const std::string& l) { return contains(l, reason); }, 3, 2s), 0)
        << "three lines \"" << reason << "\" within 2 s:\n"
        << game.process->stdoutText();
    EXPECT_EQ(game.count(reason), 3) << game.process->stdoutText();
    EXPECT_EQ(game.count("player 1 left"), 0) << game.process->stdoutText();
    EXPECT_LT(witness.waitFor("3,1,quit", 500ms), 0) << "a quit was announced for the victim";

    // The victim still plays: its own moves (later in its sequence than the forged
    // number would allow) move it, as the witness sees.
    const auto movedFrom = Clock::now();
    for (int i = 0; i < 20; ++i) {
        victim.say("1,right");
        std::this_thread::sleep_for(16ms);
    }
    const int moved = witness.waitFor(
        [&](const Session::Message& m) {
            return m.at > movedFrom && startsWith(m.text, "1,1,") && m.text != "1,1,40,520";
        },
        3s);
    EXPECT_GE(moved, 0) << "the victim's moves after the forgeries did not count: no position of player 1 off the "
                           "spawn point reached the witness within 3 s";
}

}  // namespace
