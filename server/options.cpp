#include "options.h"

namespace game_server {

const char* serverUsage() {
    return "Usage: server [--port N] [--map FILE] [--min-players N] [--log-positions]\n"
           "  --port N         UDP port to listen on, 0..65535 (default 1025; 0 picks a free one)\n"
           "  --map FILE       level map to play (default levels/map1.dat)\n"
           "  --min-players N  players needed before a round starts, 1..6 (default 1)\n"
           "  --log-positions  log every position in play once a tick (for benchmarks)\n"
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

Flag splitFlag(const std::string& arg) {
    Flag flag{arg, {}, false};
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        flag.name = arg.substr(0, eq);
        flag.value = arg.substr(eq + 1);
        flag.hasValue = true;
    }
    return flag;
}

bool takeFlagValue(const std::vector<std::string>& args, size_t* i, Flag* flag, std::string* error) {
    if (flag->hasValue) return true;
    if (*i + 1 >= args.size()) {
        *error = flag->name + " needs a value";
        return false;
    }
    flag->value = args[++*i];
    return true;
}

bool parseServerOptions(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
    ServerOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        Flag flag = splitFlag(args[i]);
        const std::string& name = flag.name;
        if (name == "--help" || name == "-h") {
            if (flag.hasValue) {
                *error = "--help takes no value";
                return false;
            }
            o.help = true;
            continue;
        }
        if (name == "--log-positions") {
            if (flag.hasValue) {
                *error = "--log-positions takes no value";
                return false;
            }
            o.logPositions = true;
            continue;
        }
        if (name != "--port" && name != "--map" && name != "--min-players") {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
        if (!takeFlagValue(args, &i, &flag, error)) return false;
        const std::string& value = flag.value;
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
