// The server's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace game_server {

struct ServerOptions {
    uint16_t port = 1025;                 // 0 lets the system pick a free port (logged)
    std::string map = "levels/map1.dat";  // relative to the working directory
    int minPlayers = 1;                   // 1..6
    int idleKickSeconds = 120;            // 0..86400; a player silent this long is let go, 0: never
    int maxPerAddress = 2;                // 1..6 sessions from one IPv4 address
    bool logPositions = false;            // a "positions" line every tick (benchmarks compare it with clients)
    std::string name;                     // in status answers: 1..32 printable ASCII; empty: the host name
    std::string bind;                     // dotted IPv4 address to listen on; empty: every local address
    bool help = false;
};

const char* serverUsage();

// Reads "--name value" or "--name=value" flags. Returns true and fills *out, or
// false with a one-line reason in *error (an unknown flag, a missing or bad value).
bool parseServerOptions(const std::vector<std::string>& args, ServerOptions* out, std::string* error);

// True for 1..32 printable ASCII characters (0x20..0x7e): a name for --name.
bool validServerName(const std::string& name);

// Reads a whole decimal number within [low, high]; no sign, blanks or suffix.
// Leading zeros are allowed and do not count ("0001025" is 1025), whatever
// their number; at most 9 significant digits.
bool parseNumber(const std::string& text, long low, long high, long* out);

// One argument of a "--name value" / "--name=value" command line (the server's
// and the bot's): "--name=value" splits at its first '='; any other argument is
// a name alone.
struct Flag {
    std::string name;
    std::string value;
    bool hasValue = false;  // the value came after '='
};
Flag splitFlag(const std::string& arg);

// Gives flag its value: the one after '=', or else args[*i + 1], moving *i onto
// it. False, with "<name> needs a value" in *error, when args ends first.
bool takeFlagValue(const std::vector<std::string>& args, size_t* i, Flag* flag, std::string* error);

// The flags of one command line seen so far, so that a flag given twice is an
// error rather than a silent choice of its last value. "-h" and "--help" are one flag.
class SeenFlags {
public:
    // False, with "<name> is given more than once" in *error, when name was seen before.
    bool first(const std::string& name, std::string* error);

private:
    std::vector<std::string> seen_;
};

// "--help" / "-h": takes no value. False with "--help takes no value" in *error
// for "--help=...".
bool helpFlag(const Flag& flag, std::string* error);

}  // namespace game_server
