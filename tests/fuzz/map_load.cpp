// mapLoad on a file made from the input, checked against a reading of the map
// format written here from docs/map-format.md: the same files must load, with the
// same objects, and a file that fails must leave the world exactly as it was.
//
// The input is the whole file. It is written to one file in a private temporary
// folder (the loader reads from a path), loaded into a world whose every byte was
// set beforehand, and compared field by field with the expected world.
//
// Every level that loads is then played: the server's rules step it for a few
// ticks with six players whose keys come from the input, so that an accepted
// level that makes the rules overflow (the sanitizers abort) is found here.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/map.h"
#include "rules.h"

namespace {

std::string g_folder;  // private temporary folder, removed at exit
std::string g_path;    // the map file in it, rewritten for every input

void removeFolder() {
    unlink(g_path.c_str());
    rmdir(g_folder.c_str());
}

// The expected result of loading a text: ok, and on success the objects.
struct Expected {
    bool ok = false;
    std::vector<object> objects;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal int with an optional sign, in the range of int.
bool readInt(std::string_view field, int* out) {
    size_t at = 0;
    bool negative = false;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) {
        negative = field[at] == '-';
        ++at;
    }
    if (at == field.size()) return false;
    long long value = 0;
    for (; at < field.size(); ++at) {
        const char c = field[at];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

Expected expectedLoad(std::string_view text) {
    Expected result;
    std::vector<object> objects;
    size_t start = 0;
    while (start < text.size()) {
        // A line ends at "\n", "\r\n" or a lone "\r".
        size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);

        std::vector<std::string_view> fields;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i])) ++i;
            if (i == line.size()) break;
            const size_t from = i;
            while (i < line.size() && !isBlank(line[i])) ++i;
            fields.push_back(line.substr(from, i - from));
        }
        if (fields.empty()) continue;  // blank or comment only
        if (objects.size() == kMaxObjects) return result;
        if (fields.size() != 9) return result;
        int n[8];
        for (int f = 0; f < 8; ++f)
            if (!readInt(fields[f], &n[f])) return result;
        int property;
        if (fields[8] == "solid") {
            property = OBJECT_SOLID;
        } else if (fields[8] == "spawn") {
            property = OBJECT_SPAWN;
        } else if (fields[8] == "goal") {
            property = OBJECT_GOAL;
        } else if (fields[8] == "crate") {
            property = OBJECT_CRATE;
        } else {
            return result;
        }
        if (n[3] < 0 || n[4] < 0) return result;
        // Positions within 100,000 pixels of the origin, sizes up to 100,000.
        if (n[1] < -100000 || n[1] > 100000 || n[2] < -100000 || n[2] > 100000) return result;
        if (n[3] > 100000 || n[4] > 100000) return result;
        if (n[7] != 0 && n[7] != 1) return result;
        if ((objects.empty()) != (property == OBJECT_SPAWN)) return result;
        object o{};
        o.id = n[0];
        o.box = box{n[1], n[2], n[3], n[4], n[5], n[6]};
        o.movable = n[7];
        o.property = property;
        objects.push_back(o);
    }
    if (objects.empty()) return result;
    result.ok = true;
    result.objects = objects;
    return result;
}

bool sameObject(const object& a, const object& b) {
    return a.id == b.id && a.movable == b.movable && a.property == b.property && a.box.x == b.box.x &&
           a.box.y == b.box.y && a.box.width == b.box.width && a.box.height == b.box.height && a.box.dx == b.box.dx &&
           a.box.dy == b.box.dy;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "map_load: %s\n", what);
    abort();
}

// Steps the rules on a loaded level: six players, their keys drawn from the
// input's bytes, for a few ticks; a player or crate must never leave the range
// that the rules' arithmetic stays within.
void playLevel(const world& level, const uint8_t* data, size_t size) {
    constexpr int kTicks = 40;
    game_server::Rules rules(level);
    for (int id = 1; id <= kMaxPlayers; ++id) rules.addPlayer(id);
    for (int t = 0; t < kTicks; ++t) {
        game_server::TickInput input{};
        for (int id = 1; id <= kMaxPlayers; ++id) {
            const uint8_t keys = size > 0 ? data[(static_cast<size_t>(t) * kMaxPlayers + id) % size] >> (id % 5) : 0;
            input[id] = game_server::Held{(keys & 1) != 0, (keys & 2) != 0, (keys & 4) != 0};
        }
        rules.step(input);
        for (int id = 1; id <= kMaxPlayers; ++id) {
            const game_server::Point p = rules.playerPosition(id);
            if (p.x < -200000 || p.x > 200000 || p.y < -200000 || p.y > 200000) fail("a player left the level's range");
        }
        for (int index : rules.crateIndexes()) {
            const game_server::Point p = rules.objectPosition(index);
            if (p.x < -200000 || p.x > 200000 || p.y < -200000 || p.y > 200000) fail("a crate left the level's range");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-map-XXXXXX";
    std::vector<char> folder(pattern.begin(), pattern.end());
    folder.push_back('\0');
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("map_load: mkdtemp");
        abort();
    }
    g_folder = folder.data();
    g_path = g_folder + "/map.dat";
    atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr) fail("cannot write the map file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) fail("cannot write the map file");
    std::fclose(file);

    // A world whose every byte is known: what the loader may not touch stays as it is.
    static world w;
    static world before;
    memset(&w, static_cast<int>(size % 251) + 1, sizeof w);
    before = w;

    const Expected expected = expectedLoad(std::string_view(reinterpret_cast<const char*>(data), size));
    const int result = mapLoad(&w, g_path.c_str());

    if (!expected.ok) {
        if (result == 0) fail("a file that is not a valid map loaded");
        if (memcmp(&w, &before, sizeof w) != 0) fail("a failed load changed the world");
        return 0;
    }
    if (result != 0) fail("a valid map did not load");
    if (w.noOfObjects != static_cast<int>(expected.objects.size())) fail("noOfObjects differs from the file");
    for (int i = 0; i < kMaxObjects; ++i) {
        const object want = i < w.noOfObjects ? expected.objects[static_cast<size_t>(i)] : object{};
        if (!sameObject(w.objects[i], want)) fail("an object record differs from its line");
    }
    if (memcmp(w.players, before.players, sizeof w.players) != 0 || memcmp(w.ais, before.ais, sizeof w.ais) != 0)
        fail("the load changed records other than the objects");
    playLevel(w, data, size);
    return 0;
}
