// The level map loader. The text format (one object per line, in index order)
// is described in docs/map-format.md. The whole file is read and checked into
// a local copy first; the world is written only when every line is good, so a
// bad map never leaves a half-loaded world behind.
#include "graphics/map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// A map is a few kilobytes; anything much larger is not a map.
constexpr std::size_t kMapFileMax = 1 << 20;

// Positions and sizes of a level stay within this many pixels of the origin, so
// that the game's rules never meet a number near the limits of an int.
constexpr int kCoordinateLimit = 100000;

constexpr int kFieldCount = 9;
constexpr const char* kFieldNames[kFieldCount] = {"id", "x", "y", "width", "height", "dx", "dy", "movable", "property"};

struct PropertyName {
    std::string_view keyword;
    object_property value;
};
constexpr PropertyName kProperties[] = {
    {"solid", OBJECT_SOLID},
    {"spawn", OBJECT_SPAWN},
    {"goal", OBJECT_GOAL},
    {"crate", OBJECT_CRATE},
};

// A token as it may be shown in a log line: printable ASCII, at most 32 characters.
std::string shown(std::string_view token) {
    std::string out;
    for (char c : token.substr(0, 32)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (token.size() > 32) out += "...";
    return out;
}

// Parses a decimal int with an optional sign; on failure fills reason.
bool parseInt(std::string_view token, const char* name, int* value, std::string* reason) {
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') digits = {};  // "+-1"
    }
    long long wide = 0;
    const char* last = digits.data() + digits.size();
    const auto [end, error] = std::from_chars(digits.data(), last, wide);
    const bool whole = !digits.empty() && end == last;
    if (whole && (error == std::errc::result_out_of_range || wide < INT_MIN || wide > INT_MAX)) {
        *reason = std::string(name) + " " + shown(token) + " is out of range";
        return false;
    }
    if (!whole || error != std::errc()) {
        *reason = "bad number '" + shown(token) + "' for " + name;
        return false;
    }
    *value = static_cast<int>(wide);
    return true;
}

bool parseProperty(std::string_view token, int* value, std::string* reason) {
    for (const PropertyName& property : kProperties) {
        if (token == property.keyword) {
            *value = property.value;
            return true;
        }
    }
    *reason = "unknown property '" + shown(token) + "' (expected solid, spawn, goal or crate)";
    return false;
}

std::string_view keywordOf(int property) {
    for (const PropertyName& known : kProperties)
        if (known.value == property) return known.keyword;
    return "?";
}

// Checks one object line (comment already removed, at least one field) into out.
bool parseObject(std::string_view line, int index, object* out, std::string* reason) {
    constexpr std::string_view kSpace = " \t\r\v\f";
    std::string_view fields[kFieldCount];
    int count = 0;
    for (std::size_t at = line.find_first_not_of(kSpace); at != std::string_view::npos;
         at = line.find_first_not_of(kSpace, at)) {
        const std::size_t stop = std::min(line.find_first_of(kSpace, at), line.size());
        if (count < kFieldCount) fields[count] = line.substr(at, stop - at);
        count++;
        at = stop;
    }
    if (count != kFieldCount) {
        *reason = std::string(count < kFieldCount ? "too few" : "too many") + " fields: expected " +
                  std::to_string(kFieldCount) + " (id x y width height dx dy movable property), found " +
                  std::to_string(count);
        return false;
    }
    int numbers[kFieldCount - 1];
    for (int i = 0; i < kFieldCount - 1; i++)
        if (!parseInt(fields[i], kFieldNames[i], &numbers[i], reason)) return false;
    int property = 0;
    if (!parseProperty(fields[kFieldCount - 1], &property, reason)) return false;

    *out = object{};
    out->id = numbers[0];
    out->box = box{numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6]};
    out->movable = numbers[7];
    out->property = property;

    if (out->box.width < 0 || out->box.height < 0) {
        *reason = std::string("negative ") + (out->box.width < 0 ? "width " + std::to_string(out->box.width)
                                                                 : "height " + std::to_string(out->box.height));
        return false;
    }
    const int checked[4] = {out->box.x, out->box.y, out->box.width, out->box.height};
    for (int i = 0; i < 4; i++) {
        const int low = i < 2 ? -kCoordinateLimit : 0;
        if (checked[i] < low || checked[i] > kCoordinateLimit) {
            *reason = std::string(kFieldNames[i + 1]) + " " + std::to_string(checked[i]) + " is outside " +
                      std::to_string(low) + ".." + std::to_string(kCoordinateLimit);
            return false;
        }
    }
    if (out->movable != 0 && out->movable != 1) {
        *reason = "movable must be 0 or 1, found " + std::to_string(out->movable);
        return false;
    }
    if (index == 0 && property != OBJECT_SPAWN) {
        *reason = "object 0 must be the spawn point, found '" + std::string(keywordOf(property)) + "'";
        return false;
    }
    if (index != 0 && property == OBJECT_SPAWN) {
        *reason = "only object 0 may be the spawn point (this is object " + std::to_string(index) + ")";
        return false;
    }
    return true;
}

// The text of an errno value; unlike strerror, safe on any thread.
std::string errnoText(int code) { return std::generic_category().message(code); }

// What a path that is not a regular file names, for the log.
const char* fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// Reads the whole file into text; on failure fills reason. The file is opened
// without blocking (a FIFO with no writer would block an ordinary open for
// ever) and refused unless it is a regular file.
bool readFile(const char* path, std::string* text, std::string* reason) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = "cannot open: " + errnoText(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *reason = "cannot read: " + errnoText(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = std::string("not a regular file (") + fileKind(info.st_mode) + ")";
        close(fd);
        return false;
    }
    // Read in chunks, so that a small map costs a small buffer.
    char chunk[16384];
    int readErrno = 0;
    while (text->size() <= kMapFileMax) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readErrno = errno;
            break;
        }
        if (got == 0) break;
        text->append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    if (readErrno != 0) {
        *reason = "cannot read: " + errnoText(readErrno);
        return false;
    }
    if (text->size() > kMapFileMax) {
        *reason = "larger than " + std::to_string(kMapFileMax) + " bytes, not a map";
        return false;
    }
    return true;
}

}  // namespace

int mapLoad(world* gameWorld, const char* path) {
    if (path == nullptr) {
        std::fprintf(stderr, "mapLoad: no path given\n");
        return -1;
    }
    if (gameWorld == nullptr) {
        std::fprintf(stderr, "%s: no world to load into\n", path);
        return -1;
    }
    std::string text;
    std::string reason;
    if (!readFile(path, &text, &reason)) {
        std::fprintf(stderr, "%s: %s\n", path, reason.c_str());
        return -1;
    }

    object loaded[kMaxObjects] = {};
    int count = 0;
    int lineNumber = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        lineNumber++;
        // A line ends at "\n", "\r\n" or a lone "\r".
        const std::size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        std::size_t next = end == std::string_view::npos ? rest.size() : end + 1;
        if (end != std::string_view::npos && rest[end] == '\r' && next < rest.size() && rest[next] == '\n') next++;
        rest = rest.substr(next);
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r\v\f") == std::string_view::npos) continue;
        if (count == kMaxObjects) {
            std::fprintf(stderr, "%s:%d: more than %d objects\n", path, lineNumber, kMaxObjects);
            return -1;
        }
        if (!parseObject(line, count, &loaded[count], &reason)) {
            std::fprintf(stderr, "%s:%d: %s\n", path, lineNumber, reason.c_str());
            return -1;
        }
        count++;
    }
    if (count == 0) {
        std::fprintf(stderr, "%s: no objects (object 0, the spawn point, is missing)\n", path);
        return -1;
    }

    for (int i = 0; i < kMaxObjects; i++) gameWorld->objects[i] = loaded[i];
    gameWorld->noOfObjects = count;
    return 0;
}
