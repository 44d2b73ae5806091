#include "options.h"

namespace game_server {

const char* serverUsage() {
    return "Usage: server [--port N] [--map FILE] [--min-players N]\n"
           "  --port N         UDP port to listen on, 0..65535 (default 1025; 0 picks a free one)\n"
           "  --map FILE       level map to play (default levels/map1.dat)\n"
           "  --min-players N  players needed before a round starts, 1..6 (default 1)\n"
           "  --help           show this help\n";
}

bool parseNumber(const std::string& text, long low, long high, long* out) {
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool parseServerOptions(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
    ServerOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            if (hasValue) {
                *error = "--help takes no value";
                return false;
            }
            o.help = true;
            continue;
        }
        if (name != "--port" && name != "--map" && name != "--min-players") {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        long number = 0;
        if (name == "--port") {
            if (!parseNumber(value, 0, 65535, &number)) {
                *error = "--port: '" + value + "' is not a port number (0..65535)";
                return false;
            }
            o.port = static_cast<uint16_t>(number);
        } else if (name == "--min-players") {
            if (!parseNumber(value, 1, 6, &number)) {
                *error = "--min-players: '" + value + "' is not a number from 1 to 6";
                return false;
            }
            o.minPlayers = static_cast<int>(number);
        } else {
            if (value.empty()) {
                *error = "--map needs a file name";
                return false;
            }
            o.map = value;
        }
    }
    *out = o;
    return true;
}

}  // namespace game_server
