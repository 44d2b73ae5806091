// The client's fixed log texts, as the tests match them. The client prints these
// byte for byte (players' tools and these tests read them), so a test names them
// here once and never spells them out itself. Also the two text helpers every
// harness file wants.
#pragma once

#include <string>

namespace test_support {

inline bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

namespace client_log {

inline const std::string kRenderMenu = "Render menu";
inline const std::string kClientPortPrefix = "Client port: ";
inline const std::string kConnectPrefix = "--------- Start trying to connect client: 0x";
inline const std::string kConnectSuffix = " -----------";
// "Server_ip: <address> (<length of the address>)"
inline std::string serverIp(const std::string& address) {
    return "Server_ip: " + address + " (" + std::to_string(address.size()) + ")";
}
// The failure line when no server answers at address (Swedish, UTF-8).
inline const std::string kConnectFailedPrefix = "Misslyckade med att kontakta servern p\xC3\xA5 ip-adress: '";
inline std::string connectFailed(const std::string& address) { return kConnectFailedPrefix + address + "'"; }

// The world dump at a round's set-up: these two lines frame it.
inline const std::string kDumpStart = "------------ Print world data ----------------";
inline const std::string kDumpEnd = "----------------- End of world data ------------------------";

// The result line of a win: the local team won, or lost.
inline const std::string kWonLine = "My team won! We are the winners ...";
inline const std::string kLostLine = "I loose, to bad! (My team sucks ...)";

// The exit path's two lines, in this order.
inline const std::string kExitLines[2] = {"Freeing music now", "Player is exit game now"};

// The receive thread's lines: one per receive ("Data <text>", "Data (null)" when
// nothing came) and one per filed event ("Write <event> to slot <n>").
inline const std::string kEmptyReceive = "Data (null)";
inline std::string received(const std::string& text) { return "Data " + text; }
inline std::string filed(const std::string& event, int slot) {
    return "Write " + event + " to slot " + std::to_string(slot);
}
// The main thread's line for each event it takes from a slot buffer.
inline const std::string kAppliedPrefix = "Get data ";
inline std::string applied(const std::string& event, int slot) {
    return kAppliedPrefix + event + " from slot " + std::to_string(slot);
}
// Lines of the receive thread; they interleave with the main thread's in no fixed order.
inline bool fromReceiveThread(const std::string& line) {
    return startsWith(line, "Data ") || startsWith(line, "Write ");
}

}  // namespace client_log
}  // namespace test_support
