// From start to session: the start menu, the address it ends with, and the three
// connection lines; an address that cannot be reached ends the client with the
// failure message and exit code 0.
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "game_client.h"

namespace e2e {
namespace {

// A UDP socket on 127.0.0.1:1025 that never answers: a port where nothing listens
// for the game, and which no other server can take meanwhile.
class SilentPort {
public:
    explicit SilentPort(milliseconds bindWait) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(1025);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto deadline = Clock::now() + bindWait;
        for (;;) {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
            error_ = std::string("cannot bind UDP 127.0.0.1:1025: ") + std::strerror(errno);
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
            if (Clock::now() >= deadline) return;
            std::this_thread::sleep_for(100ms);
        }
    }
    ~SilentPort() {
        if (fd_ >= 0) close(fd_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // The datagrams that arrived so far (and are taken out of the socket).
    int drain() {
        char buffer[2048];
        int n = 0;
        while (recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++n;
        return n;
    }

private:
    int fd_ = -1;
    std::string error_;
};

enum class Port { ScriptedServer, Silent, Free };

struct AddressCase {
    const char* name;
    std::optional<std::string> typed;  // typed over the preset; none keeps the preset
    Port port;                         // what holds 127.0.0.1:1025
    std::string address;               // what the client must log and use
    bool connects;
};

// Every address here is 127.0.0.1 or no IPv4 address at all, so no datagram leaves loopback.
const AddressCase kAddressCases[] = {
    {"Preset", std::nullopt, Port::ScriptedServer, "127.0.0.1", true},
    {"TypedOverThePreset", std::string("127.0.0.1"), Port::ScriptedServer, "127.0.0.1", true},
    // The field takes 15 characters; the 16th is refused. Leading zeros make it no
    // dotted IPv4 address, so the typed text (not the preset) went to the transport.
    {"FifteenCharactersKept", std::string("127.000.000.0011"), Port::ScriptedServer, "127.000.000.001", false},
    {"Emptied", std::string(""), Port::ScriptedServer, "", false},
    {"NothingAnswers", std::nullopt, Port::Silent, "127.0.0.1", false},
    {"NothingListening", std::nullopt, Port::Free, "127.0.0.1", false},
};

// GoogleTest names a case by its name in failure messages.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class StartMenu : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StartMenu, TheClientConnectsToTheAddressTheMenuEndsWith) {
    const AddressCase& c = GetParam();
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<SilentPort> silent;
    if (c.port == Port::ScriptedServer) {
        server = std::make_unique<ScriptedServer>();
        ASSERT_TRUE(server->ok()) << server->error();
    } else if (c.port == Port::Silent) {
        silent = std::make_unique<SilentPort>(15s);
        ASSERT_TRUE(silent->ok()) << silent->error();
    }
    GameClient client;
    ASSERT_TRUE(client.ready());

    const int port = client.leaveMenu(c.typed);  // after "Render menu" and the window
    ASSERT_GE(port, 0);

    const std::vector<std::string> lines = client.connectionLines(port, c.address);
    ASSERT_EQ(lines.size(), 3u);

    if (c.connects) {
        ASSERT_NE(server->waitForJoin(5s), 0u) << "the client did not join the scripted server:\n" << client.log();
        // The receive thread runs: with nothing sent it logs its empty receives.
        EXPECT_GE(client.waitLine(client_log::kEmptyReceive, 5s, static_cast<size_t>(port)), 0);
        EXPECT_TRUE(client.process().running());
        return;
    }

    const std::string failure = client_log::connectFailed(c.address);
    const int failed = client.waitLine(failure, 10s, static_cast<size_t>(port));
    ASSERT_GE(failed, 0);
    if (silent) {
        EXPECT_GT(silent->drain(), 0) << "the client's join attempts did not reach 127.0.0.1:1025";
        const long long waited = msBetween(client.at(port), client.at(failed));
        EXPECT_GE(waited, 1000) << "the client gives a silent server about two seconds";
        EXPECT_LE(waited, 5000) << "the client gives a silent server about two seconds";
    }
    EXPECT_EQ(client.waitExit(10s), 0) << client.process().stderrText();
    EXPECT_EQ(client.mainLines(port), (std::vector<std::string>{lines[0], lines[1], lines[2], failure}))
        << "the failure message follows the connection lines and nothing else";
    for (const LogLine& logged : client.process().lines())
        EXPECT_FALSE(fromReceiveThread(logged.text)) << "no receive thread without a session: " << logged.text;
    if (server) {
        EXPECT_EQ(server->eventCount(), 0u) << "nothing reached the scripted server";
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, StartMenu, ::testing::ValuesIn(kAddressCases),
                         [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
