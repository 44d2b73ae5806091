// From start to session: the start menu, the address it ends with, and the three
// connection lines; an address that cannot be reached ends the client with the
// failure message and exit code 0.
#include <X11/keysym.h>

#include "game_client.h"

namespace e2e {
namespace {

const std::string kFailurePrefix = "Misslyckade med att kontakta servern p\xC3\xA5 ip-adress: '";

struct AddressCase {
    const char* name;
    std::optional<std::string> typed;  // typed over the preset; none keeps the preset
    bool serverListens;                // a scripted server on 127.0.0.1:1025
    std::string address;               // what the client must log and use
    bool connects;
};

// Every address here is 127.0.0.1 or no IPv4 address at all, so no datagram leaves loopback.
const AddressCase kAddressCases[] = {
    {"Preset", std::nullopt, true, "127.0.0.1", true},
    {"TypedOverThePreset", std::string("127.0.0.1"), true, "127.0.0.1", true},
    // The field takes 15 characters; the 16th is refused. Leading zeros make it no
    // dotted IPv4 address, so the typed text (not the preset) went to the transport.
    {"FifteenCharactersKept", std::string("127.000.000.0011"), true, "127.000.000.001", false},
    {"Emptied", std::string(""), true, "", false},
    {"NothingListening", std::nullopt, false, "127.0.0.1", false},
};

// GoogleTest names a case by its name in failure messages.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class StartMenu : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StartMenu, TheClientConnectsToTheAddressTheMenuEndsWith) {
    const AddressCase& c = GetParam();
    std::unique_ptr<ScriptedServer> server;
    if (c.serverListens) {
        server = std::make_unique<ScriptedServer>();
        ASSERT_TRUE(server->ok()) << server->error();
    }
    GameClient client;
    ASSERT_TRUE(client.ready());

    const int menu = client.reachMenu();
    ASSERT_GE(menu, 0);
    const int port = client.leaveMenu(c.typed);
    ASSERT_GE(port, 0);

    // The three lines of the connection attempt, in this order.
    const std::string serverLine = "Server_ip: " + c.address + " (" + std::to_string(c.address.size()) + ")";
    ASSERT_GE(client.waitLine(serverLine, 5s, static_cast<size_t>(port)), 0);
    std::vector<std::string> lines = client.mainLines(port, serverLine);
    ASSERT_EQ(lines.size(), 3u) << client.log();
    const int clientPort = std::stoi(lines[0].substr(std::string("Client port: ").size()));
    EXPECT_GE(clientPort, 1026);
    EXPECT_LE(clientPort, 4999);
    EXPECT_TRUE(startsWith(lines[1], "--------- Start trying to connect client: 0x")) << lines[1];
    EXPECT_TRUE(lines[1].size() > 12 && lines[1].substr(lines[1].size() - 12) == " -----------") << lines[1];
    EXPECT_EQ(lines[2], serverLine);

    if (c.connects) {
        ASSERT_NE(server->waitForJoin(5s), 0u) << "the client did not join the scripted server:\n" << client.log();
        // The receive thread runs: with nothing sent it logs its empty receives.
        EXPECT_GE(client.waitLine("Data (null)", 5s, static_cast<size_t>(port)), 0);
        EXPECT_TRUE(client.process().running());
        return;
    }

    const std::string failure = kFailurePrefix + c.address + "'";
    const int failed = client.waitLine(failure, 10s, static_cast<size_t>(port));
    ASSERT_GE(failed, 0);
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
