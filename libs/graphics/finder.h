// The start menu's server finder, private to the graphics library and its tests:
// the state of the server at the address being typed, the servers that answer a
// broadcast on the local networks, and the addresses this user played on lately
// (the file crate-scramble/recent in $XDG_CONFIG_HOME, else ~/.config). It asks
// with the transport's status query on two non-blocking sockets (one for the
// addresses it knows, one for the broadcasts) and never waits:
// the menu calls poll once a frame. Main thread only.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "network/udp_protocol.h"

namespace menu {

// What is known of the server at one address.
enum class Reach {
    NotAddress,  // the text is not a dotted IPv4 address (an empty field is one too)
    Asking,      // a request is out and no answer came yet
    NoAnswer,    // nothing answered within kAnswerWaitMs
    Answered,    // status holds its answer
};

struct ServerEntry {
    std::string address;  // dotted IPv4
    bool onLan = false;   // it answered a broadcast
    bool recent = false;  // it is in the recent list
    Reach reach = Reach::Asking;
    udp_status status{};  // when reach is Answered
};

class Finder {
public:
    static constexpr Uint32 kAnswerWaitMs = 1000;  // a request unanswered this long: "no answer"
    static constexpr Uint32 kRefreshMs = 2000;     // each shown address, and the LAN, are asked again this often
    static constexpr Uint32 kLanKeepMs = 7000;     // a LAN server that stops answering leaves the list
    static constexpr int kMaxRecent = 8;           // addresses kept in the recent file
    static constexpr int kMaxEntries = 5;          // rows of the list

    // port: the servers' UDP port (the game's 1025; tests give their own).
    // recentPath: the recent file; empty for none. Opens the probe (without one the
    // finder shows "no answer" for every address).
    Finder(uint16_t port, std::string recentPath);
    ~Finder();
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    // The field now holds text; now is SDL_GetTicks() milliseconds. A dotted IPv4
    // address is asked at once (an address the list knows shows its state at once).
    void fieldChanged(const char* text, Uint32 now);
    // Sends what is due and reads every answer that has arrived. True when what
    // the menu shows changed.
    bool poll(Uint32 now);

    Reach fieldReach() const { return field_.reach; }
    const udp_status& fieldStatus() const { return field_.status; }
    const std::string& fieldText() const { return field_.address; }
    // The LAN servers (by address), then the recent addresses not among them
    // (newest first), at most kMaxEntries.
    const std::vector<ServerEntry>& entries() const { return entries_; }
    // The index of the entry that a press of Up (-1) or Down (+1) picks from the
    // field's text: the next or previous one from the entry equal to it, else the
    // first (Down) or last (Up). -1 when the list is empty.
    int pick(const char* fieldText, int direction) const;

    // Puts address at the top of the recent file (kept to kMaxRecent lines).
    // Does nothing for a text that is not a dotted IPv4 address. False when the
    // file could not be written.
    bool remember(const char* address);

    // The recent file's path for this user: $XDG_CONFIG_HOME/crate-scramble/recent,
    // else $HOME/.config/crate-scramble/recent; empty when neither is set.
    static std::string defaultRecentPath();

private:
    struct Asked {
        std::string address;
        Reach reach = Reach::NotAddress;
        udp_status status{};
        Uint32 askedAt = 0;     // when the last request went out
        Uint32 answeredAt = 0;  // when the last answer came
        bool asked = false;
    };
    void ask(Asked& a, Uint32 now);
    void take(const udp_status& answer, bool toBroadcast, Uint32 now);
    std::vector<ServerEntry> listed() const;

    uint16_t port_;
    std::string recentPath_;
    udp_status_probe* probe_ = nullptr;     // the field's and the recent addresses' requests
    udp_status_probe* lanProbe_ = nullptr;  // the broadcasts: its answers are the LAN's servers
    Asked field_;
    std::vector<Asked> recent_;  // newest first
    std::vector<Asked> lan_;     // by address
    Uint32 lanAskedAt_ = 0;
    bool lanAsked_ = false;
    std::vector<ServerEntry> entries_;
};

}  // namespace menu
