// A million hostile datagrams at the client in the middle of a round. The
// client talks to a scripted server through a relay that owns the game's port,
// so the flood can come from the server's own address and port (past the
// kernel's filter of the connected socket, into the transport's checks) as well
// as from other ports: random bytes, headers with random bodies, truncated and
// replayed copies of what the server really sent, and forgeries with another
// session's token or id. While it lasts the Right arrow is held, so the client's
// movement messages show its frame rate at the server.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "scripted_server.h"

namespace {

using namespace std::chrono_literals;
using namespace faults;
using test_support::ScriptedServer;
using test_support::ServerEvent;

constexpr long kFloodDatagrams = 1'000'000;
constexpr long kFloodPerMs = 250;  // at most this many a millisecond: four seconds or more

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Movement messages equal to text that reached the server within [from, to).
int messagesBetween(const ScriptedServer& server, const std::string& text, Clock::time_point from,
                    Clock::time_point to) {
    int n = 0;
    for (const ServerEvent& e : server.messages(text)) n += e.at >= from && e.at < to;
    return n;
}

// The datagrams of the flood, drawn from a fixed seed. Which kind goes where:
// the relay's front socket is the server's address and port; the spoofers are
// other ports on the same address.
class FloodMaker {
public:
    FloodMaker(std::vector<Bytes> real, test_wire::Token token, uint8_t id, uint32_t nextReliable)
        : real_(std::move(real)), token_(token), id_(id), random_(20240611) {
        const std::string me = std::to_string(id);
        // Another session's token or id, from the server's port: the transport's own checks.
        forged_.push_back(test_wire::session(kData, 0xFFFFFF00u, token ^ 0x5A5A5A5Au, id, "1," + me + ",666,666"));
        forged_.push_back(
            test_wire::session(kData, 0xFFFFFF00u, token, static_cast<uint8_t>(id % 6 + 1), "1," + me + ",666,666"));
        forged_.push_back(test_wire::session(kReliable, 0xFFFFFF01u, token ^ 1u, id, "3,666,quit", nextReliable));
        // The right token and id with a sequence number far ahead, from other ports:
        // accepted, they would also make every later datagram of the server stale.
        spoofed_.push_back(test_wire::session(kData, 0xFFFFFF00u, token, id, "1," + me + ",777,777"));
        spoofed_.push_back(test_wire::session(kReliable, 0xFFFFFF01u, token, id, "3,777,quit", nextReliable));
    }

    // Fills out with datagram number i; true when it goes from a spoofing port.
    bool make(Bytes& out, std::map<std::string, long>& tally) {
        std::uniform_int_distribution<int> pick(0, 9);
        int what = pick(random_);
        if (what <= 2) {  // random bytes, from empty to larger than any valid datagram
            tally["random bytes"]++;
            randomBytes(out, std::uniform_int_distribution<size_t>(0, 1300)(random_));
            return false;
        }
        if (what <= 4) {  // a valid header over a random body
            tally["header with a random body"]++;
            randomBytes(out, std::uniform_int_distribution<size_t>(8, 80)(random_));
            out[0] = 0x43;
            out[1] = 0x53;
            out[2] = 1;
            out[3] = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 12)(random_));
            if (out.size() >= test_wire::kSessionHeaderSize && pick(random_) < 5) {
                // Half of them carry the session's token and id, with an old sequence
                // number: one that happened to be well-formed would then be stale.
                put32(&out[4], 1);
                test_wire::putToken(&out[test_wire::kSessionTokenAt], token_);
                out[test_wire::kSessionIdAt] = id_;
            }
            return false;
        }
        const Bytes& one = real_[std::uniform_int_distribution<size_t>(0, real_.size() - 1)(random_)];
        if (what == 5) {  // a real datagram cut short
            tally["truncated real datagram"]++;
            out.assign(one.begin(),
                       one.begin() +
                           static_cast<long>(std::uniform_int_distribution<size_t>(0, one.size() - 1)(random_)));
            return false;
        }
        if (what <= 7) {  // a real datagram again
            tally["replayed real datagram"]++;
            out = one;
            return false;
        }
        if (what == 8) {
            tally["forged token or id from the server's port"]++;
            out = forged_[std::uniform_int_distribution<size_t>(0, forged_.size() - 1)(random_)];
            return false;
        }
        tally["from another port"]++;
        if (pick(random_) < 5) {
            out = spoofed_[std::uniform_int_distribution<size_t>(0, spoofed_.size() - 1)(random_)];
        } else {
            out = one;
        }
        return true;
    }

private:
    void randomBytes(Bytes& out, size_t n) {
        out.resize(n);
        for (size_t i = 0; i < n; i += 4) {
            uint32_t v = random_();
            for (size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
    }

    std::vector<Bytes> real_;
    test_wire::Token token_;
    uint8_t id_;
    std::vector<Bytes> forged_;
    std::vector<Bytes> spoofed_;
    std::mt19937 random_;
};

// The client's transport logs each drop (at most 20 lines a second, then how
// many it did not show). Sums them up by reason.
long droppedByClient(const std::string& log, std::map<std::string, long>* reasons) {
    long total = 0;
    size_t at = 0;
    const std::string prefix = "udp_protocol client: dropped datagram from ";
    while ((at = log.find(prefix, at)) != std::string::npos) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end;
        size_t colon = line.find(": ", prefix.size());
        std::string reason = colon == std::string::npos ? line : line.substr(colon + 2);
        long more = 0;
        size_t paren = reason.find(" (and ");
        if (paren != std::string::npos) {
            more = std::atol(reason.c_str() + paren + 6);
            reason = reason.substr(0, paren);
        }
        (*reasons)[reason]++;
        total += 1 + more;
    }
    return total;
}

TEST(Flood, AMillionHostileDatagramsNeitherCrashNorSlowTheClient) {
    Capture capture;  // before the server opens, so that the handshake is in it
    ScriptedServer server(0);
    ASSERT_TRUE(server.ok()) << server.error();
    LossyRelay relay(1025, server.port(), 1, 15s);
    ASSERT_TRUE(relay.ok()) << "cannot bind UDP 127.0.0.1:1025";

    ClientUnderX client(std::vector<std::pair<std::string, std::string>>{{"UDP_PROTOCOL_DEBUG", "1"}});
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_GE(client.leaveStartMenu(), 0) << client.process().stdoutText();
    const uint32_t id = server.waitForJoin(5s);
    ASSERT_NE(id, 0u) << client.process().stdoutText();
    const std::string me = std::to_string(id);
    auto& log = client.process();

    // A round, and some real traffic of every kind to replay and cut short.
    server.send(id, "3,1,noplayers", true);
    ASSERT_GE(log.waitForLine(kDumpStart, 5s), 0) << log.stdoutText();
    server.send(id, "1," + me + ",100,500", false);
    server.send(id, "2,3,200,300", false);
    server.send(id, "3,7,quit", true);
    ASSERT_GE(log.waitForLine("Change player coordinate to [100, 500]", 5s), 0) << log.stdoutText();
    ASSERT_GE(log.waitForLine("Change object coordinate to [200, 300]", 5s), 0);
    ASSERT_GE(log.waitForLine("Player 7 has quit, what shall we do?", 5s), 0);
    const uint32_t nextReliable = 3;  // noplayers and the quit went out reliably

    std::vector<Bytes> real = capture.datagrams();
    test_wire::Token token = 0;
    for (const Bytes& d : real) {
        if (d.size() == test_wire::kHandshakeSize && d[3] == kAccept)
            token = test_wire::getToken(&d[test_wire::kHandshakeTokenAt]);
    }
    ASSERT_NE(token, 0u) << "the acceptance was not captured";
    ASSERT_GE(real.size(), 5u);
    const uint16_t clientPort = relay.clientPort();
    ASSERT_NE(clientPort, 0);

    client.input().focus(client.window());
    client.input().keyDown(XK_Right);
    ASSERT_GE(server.waitForMessage(me + ",right", 5s), 0) << "a held Right sends a movement message each frame";
    std::this_thread::sleep_for(1s);
    const auto calmFrom = Clock::now();
    std::this_thread::sleep_for(1s);
    const auto calmTo = Clock::now();
    const long rssBefore = residentKiB(log.pid());
    ASSERT_GT(rssBefore, 0);

    // The flood.
    std::vector<std::unique_ptr<UdpSocket>> spoofers;
    for (int i = 0; i < 4; ++i) {
        spoofers.push_back(std::make_unique<UdpSocket>());
        ASSERT_TRUE(spoofers.back()->ok());
    }
    FloodMaker maker(real, token, static_cast<uint8_t>(id), nextReliable);
    std::map<std::string, long> tally;
    long sent = 0;
    long refusedByKernel = 0;  // sends that found no room and were tried again
    const size_t linesBefore = log.lineCount();
    const auto floodFrom = Clock::now();
    const auto giveUp = floodFrom + 60s;
    Bytes datagram;
    while (sent < kFloodDatagrams && Clock::now() < giveUp) {
        bool other = maker.make(datagram, tally);
        UdpSocket& from = other ? *spoofers[static_cast<size_t>(sent % 4)] : relay.front();
        while (!from.sendTo(datagram.data(), datagram.size(), clientPort) && Clock::now() < giveUp) {
            ++refusedByKernel;
            std::this_thread::yield();
        }
        ++sent;
        if (sent % kFloodPerMs == 0) std::this_thread::sleep_until(floodFrom + milliseconds(sent / kFloodPerMs));
    }
    const auto floodTo = Clock::now();
    ASSERT_EQ(sent, kFloodDatagrams) << "the flood did not go out within a minute";
    ASSERT_TRUE(log.running()) << "the client died in the flood:\n" << log.stderrText();

    std::this_thread::sleep_for(500ms);
    const long rssAfter = residentKiB(log.pid());
    client.input().keyUp(XK_Right);

    const double calmRate = messagesBetween(server, me + ",right", calmFrom, calmTo) / seconds(calmTo - calmFrom);
    const double floodRate = messagesBetween(server, me + ",right", floodFrom, floodTo) / seconds(floodTo - floodFrom);
    int receiveTurns = 0;  // the receive thread's empty receives: it came back to look at the state
    {
        std::vector<test_support::LogLine> lines = log.lines();
        for (size_t i = linesBefore; i < lines.size(); ++i)
            receiveTurns += lines[i].text == client_log::kEmptyReceive && lines[i].at < floodTo;
    }

    // The client still applies what the server really sends, unreliable and reliable.
    int applied = -1;
    for (int attempt = 0; attempt < 30 && applied < 0; ++attempt) {
        server.send(id, "1," + me + ",321,123", false);
        applied = log.waitForLine("Change player coordinate to [321, 123]", 100ms);
    }
    EXPECT_GE(applied, 0) << "a real coordinate after the flood was not applied";
    server.send(id, "3,8,quit", true);
    EXPECT_GE(log.waitForLine("Player 8 has quit, what shall we do?", 5s), 0)
        << "a reliable message after the flood was not delivered";

    for (const char* forged : {"Change player coordinate to [666, 666]", "Change player coordinate to [777, 777]",
                               "Player 666 has quit, what shall we do?", "Player 777 has quit, what shall we do?"}) {
        EXPECT_TRUE(client.linesEqual(forged).empty()) << "a forged datagram was applied: " << forged;
    }

    // One more bad datagram after a quiet second makes the transport's log say
    // how many drops it did not show.
    std::this_thread::sleep_for(1100ms);
    const Bytes junk{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    relay.front().sendTo(junk, clientPort);
    std::this_thread::sleep_for(200ms);
    std::map<std::string, long> reasons;
    const long examined = droppedByClient(log.stderrText(), &reasons);

    std::printf("[ faults ] flood: %ld datagrams in %.2f s (%ld sends retried for room)\n", sent,
                seconds(floodTo - floodFrom), refusedByKernel);
    for (auto& [what, n] : tally) std::printf("[ faults ]   %-45s %ld\n", what.c_str(), n);
    std::printf("[ faults ] the client's transport examined and dropped %ld of them; reasons shown:\n", examined);
    for (auto& [why, n] : reasons) std::printf("[ faults ]   %-60s %ld lines\n", why.c_str(), n);
    std::printf("[ faults ] movement messages: %.1f/s before, %.1f/s during the flood; %d empty receives during it\n",
                calmRate, floodRate, receiveTurns);
    std::printf("[ faults ] VmRSS %ld KiB before, %ld KiB after (%+ld KiB)\n", rssBefore, rssAfter,
                rssAfter - rssBefore);

    EXPECT_GT(examined, 10000) << "the flood hardly reached the client's transport";
    EXPECT_GE(receiveTurns, static_cast<int>(seconds(floodTo - floodFrom) * 2))
        << "the receive thread must come back to look at the state during a flood";
    if (!kSanitized) {
        EXPECT_GT(floodRate, 30.0) << "the frame rate fell in the flood (" << calmRate << "/s before)";
        EXPECT_LT(rssAfter - rssBefore, 2048) << "resident memory grew in the flood";
    }

    client.input().tap(XK_Escape);
    EXPECT_EQ(log.waitExit(5s), 0) << log.stderrText();
    EXPECT_GE(server.waitForMessage(me + ",quit", 2s), 0);
}

}  // namespace
