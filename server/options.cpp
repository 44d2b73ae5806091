/*
 * Reads the command line into a ServerOptions, stopping at the first error with a one-line reason.
 * Each argument is split into name and value, matched against the known flags, checked for
 * repetition, given its value from the next argument if it has none, and then range-checked. The
 * helpers hold no knowledge of particular server options apart from the help flag, so another
 * command line can use them too.
 */
#include "options.h"

#include <arpa/inet.h>

namespace game_server {

const char* serverUsage() {
    // The defaults and ranges in this text are typed by hand; change them together with
    // ServerOptions and the checks in parseServerOptions.
    return "Usage: server [--port N] [--bind ADDRESS] [--name NAME] [--map FILE] [--min-players N]\n"
           "              [--idle-kick SECONDS] [--max-per-address N] [--log-positions]\n"
           "  --port N               UDP port to listen on, 0..65535 (default 1025; 0 picks a free one).\n"
           "                         The game's clients always connect to port 1025: other ports are for tests\n"
           "  --bind ADDRESS         the IPv4 address to listen on (default: every local address); one\n"
           "                         server per address lets several servers share a host\n"
           "  --name NAME            the name the start menu shows, 1..32 printable ASCII characters\n"
           "                         (default: this host's name)\n"
           "  --map FILE             level map to play (default levels/map1.dat, relative to the working\n"
           "                         directory: run from the repository root). Every client reads its level\n"
           "                         from levels/map1.dat, so each client needs this map there\n"
           "  --min-players N        players needed before a round starts, 1..6 (default 1)\n"
           "  --idle-kick SECONDS    let a player go that sent no game message for this long,\n"
           "                         0..86400 (default 120; 0: never)\n"
           "  --max-per-address N    sessions one IPv4 address may hold, 1..6 (default 2)\n"
           "  --log-positions        log every position in play once a tick (for benchmarks)\n"
           "  --help                 show this help\n";
}

bool parseNumber(const std::string& text, long low, long high, long* out) {
    if (text.empty()) return false;
    // Leading zeros are dropped before the length check, so "007" becomes "7". A text of zeros
    // only has no other digit to start from and becomes "0".
    size_t first = text.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : text.substr(first);
    // Nine digits give at most 999999999, which fits even a 32-bit long, so the sum below cannot
    // overflow.
    if (digits.size() > 9) return false;
    long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool validServerName(const std::string& name) {
    if (name.empty() || name.size() > 32) return false;
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative, below 0x20,
    // or above 0x7e.
    for (char c : name)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

Flag splitFlag(const std::string& arg) {
    Flag flag{arg, {}, false};
    // rfind with position 0 is a prefix test. "--map=a=b" gives the name "--map" and the value
    // "a=b", while "-h=x" stays whole and is later refused as unknown.
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        flag.name = arg.substr(0, eq);
        flag.value = arg.substr(eq + 1);
        flag.hasValue = true;
    }
    return flag;
}

bool takeFlagValue(const std::vector<std::string>& args, size_t* i, Flag* flag, std::string* error) {
    // "--map=" counts as having a value, an empty one, so the next argument is not consumed in its
    // place.
    if (flag->hasValue) return true;
    if (*i + 1 >= args.size()) {
        *error = flag->name + " needs a value";
        return false;
    }
    // The next argument is taken as it stands, even if it begins with "--". Moving *i keeps the
    // caller's loop from reading the value as a flag.
    flag->value = args[++*i];
    return true;
}

bool SeenFlags::first(const std::string& name, std::string* error) {
    // Both spellings share one key, so "-h --help" is refused as a repeat.
    const std::string key = name == "-h" ? "--help" : name;
    for (const std::string& s : seen_) {
        if (s == key) {
            *error = key + " is given more than once";
            return false;
        }
    }
    seen_.push_back(key);
    return true;
}

bool helpFlag(const Flag& flag, std::string* error) {
    if (flag.hasValue) {
        *error = "--help takes no value";
        return false;
    }
    return true;
}

bool parseServerOptions(const std::vector<std::string>& args, ServerOptions* out, std::string* error) {
    // Filled locally and copied to *out only at the end, so a failed parse leaves the caller's
    // options unchanged.
    ServerOptions o;
    SeenFlags seen;
    for (size_t i = 0; i < args.size(); ++i) {
        Flag flag = splitFlag(args[i]);
        const std::string& name = flag.name;
        if (name == "--help" || name == "-h") {
            if (!helpFlag(flag, error) || !seen.first(name, error)) return false;
            // Parsing goes on after the help flag, so a later bad argument still makes the whole
            // command line fail.
            o.help = true;
            continue;
        }
        if (name == "--log-positions") {
            if (flag.hasValue) {
                *error = "--log-positions takes no value";
                return false;
            }
            if (!seen.first(name, error)) return false;
            o.logPositions = true;
            continue;
        }
        // Unknown names are refused before a value is fetched, so a misspelt last flag is reported
        // as unknown and not as lacking a value. A new flag with a value must be listed here and
        // get its own branch below, since the final else treats whatever is left as --map.
        if (name != "--port" && name != "--map" && name != "--min-players" && name != "--idle-kick" &&
            name != "--max-per-address" && name != "--name" && name != "--bind") {
            *error = "unknown option '" + args[i] + "'";
            return false;
        }
        if (!seen.first(name, error)) return false;
        if (!takeFlagValue(args, &i, &flag, error)) return false;
        const std::string& value = flag.value;
        long number = 0;
        if (name == "--port") {
            if (!parseNumber(value, 0, 65535, &number)) {
                *error = "--port: '" + value + "' is not a port number (0..65535)";
                return false;
            }
            // The range check above keeps the number within 16 bits, so the cast loses nothing.
            o.port = static_cast<uint16_t>(number);
        } else if (name == "--min-players") {
            if (!parseNumber(value, 1, 6, &number)) {
                *error = "--min-players: '" + value + "' is not a number from 1 to 6";
                return false;
            }
            o.minPlayers = static_cast<int>(number);
        } else if (name == "--idle-kick") {
            if (!parseNumber(value, 0, 86400, &number)) {
                *error = "--idle-kick: '" + value + "' is not a number of seconds from 0 to 86400";
                return false;
            }
            o.idleKickSeconds = static_cast<int>(number);
        } else if (name == "--max-per-address") {
            if (!parseNumber(value, 1, 6, &number)) {
                *error = "--max-per-address: '" + value + "' is not a number from 1 to 6";
                return false;
            }
            o.maxPerAddress = static_cast<int>(number);
        } else if (name == "--name") {
            // An empty name is refused here, which leaves an empty o.name to mean that the flag
            // was not given.
            if (!validServerName(value)) {
                *error = "--name: give 1 to 32 printable ASCII characters";
                return false;
            }
            o.name = value;
        } else if (name == "--bind") {
            // The parsed address serves only as a check and is discarded; the text itself is kept.
            // An empty value fails too, so "--bind=" cannot turn into listening on every address.
            in_addr address{};
            if (inet_pton(AF_INET, value.c_str(), &address) != 1) {
                *error = "--bind: '" + value + "' is not a dotted IPv4 address";
                return false;
            }
            o.bind = value;
        } else {
            if (value.empty()) {
                *error = "--map needs a file name";
                return false;
            }
            // Only emptiness is checked here; whether the file can be loaded shows when the server
            // starts.
            o.map = value;
        }
    }
    *out = o;
    return true;
}

}  // namespace game_server
