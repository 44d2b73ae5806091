/*
 * Drives one client process through a test by reading its log, and turns log text, server events
 * and screenshots into values that tests can compare. Log indices tie the steps together: the
 * index one wait returns is where the next search starts, so an older identical line is not
 * matched again. The indices count the lines of both threads, while the returned line lists leave
 * out those of the receive thread. startRound chains the steps in a fixed order: leave the menu,
 * see the join, send the early texts, send noplayers, read the world dump.
 */
#include "game_client.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "graphics/graphics.h"

namespace e2e {

namespace {

std::string describe(milliseconds timeout) { return std::to_string(timeout.count()) + " ms"; }

// Where a failing test leaves its last screenshot: the working directory of the
// test (ctest runs it in the build tree), named after the test.
std::string screenshotPath() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "e2e";
    // A parameterized test has slashes in its names, which would make the path point into
    // directories: "Addresses/StartMenu" becomes "Addresses_StartMenu".
    std::replace(name.begin(), name.end(), '/', '_');
    return name + ".ppm";
}

// "Player %d, contains [%d %d %d %d]" exactly, or false.
bool parsePlayer(const std::string& text, int* id, Box* box) {
    char again[128];
    // sscanf counts only converted numbers, so it also returns 5 when the closing bracket is
    // missing or more text follows. Printing the numbers again and comparing rejects those lines,
    // and spellings such as "01" too. The outputs may already be overwritten when the result is
    // false.
    if (std::sscanf(text.c_str(), "Player %d, contains [%d %d %d %d]", id, &box->x, &box->y, &box->w, &box->h) != 5)
        return false;
    std::snprintf(again, sizeof again, "Player %d, contains [%d %d %d %d]", *id, box->x, box->y, box->w, box->h);
    return text == again;
}

// "Object %d, contains [%d %d %d %d] and delta [%d, %d]" exactly, or false.
bool parseObject(const std::string& text, Box* box) {
    int id = 0, dx = 0, dy = 0;
    char again[160];
    if (std::sscanf(text.c_str(), "Object %d, contains [%d %d %d %d] and delta [%d, %d]", &id, &box->x, &box->y,
                    &box->w, &box->h, &dx, &dy) != 7)
        return false;
    std::snprintf(again, sizeof again, "Object %d, contains [%d %d %d %d] and delta [%d, %d]", id, box->x, box->y,
                  box->w, box->h, dx, dy);
    return text == again;
}

}  // namespace

long long msBetween(Clock::time_point from, Clock::time_point to) {
    // The cast truncates towards zero, so 13.9 ms counts as 13; the result is negative if to lies
    // before from.
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

long long medianGapMs(const std::vector<Clock::time_point>& times) {
    if (times.size() < 2) return 0;
    std::vector<long long> gaps;
    for (size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(times[i] - times[i - 1]).count());
    // Only the middle element has to be in place, so a full sort is not needed. With an even
    // number of gaps this takes the upper of the two middle ones: 10 ms and 20 ms give 20.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    // The gaps are in microseconds; adding 500 before dividing rounds to the nearest millisecond,
    // so 16499 gives 16 and 16500 gives 17.
    return (gaps[gaps.size() / 2] + 500) / 1000;
}

std::vector<ServerEvent> messagesFrom(const ScriptedServer& server, uint32_t client, size_t from) {
    // from indexes this list of all events, whatever their kind or client, not the filtered
    // result. A from past the end gives an empty result.
    std::vector<ServerEvent> all = server.events();
    std::vector<ServerEvent> out;
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].kind == ServerEvent::Message && all[i].client == client) out.push_back(all[i]);
    return out;
}

int pixelsIn(const Image& image, uint32_t rgb, const Box& box) {
    if (image.pixels.empty()) return 0;
    return image.count(rgb, box.x, box.y, box.w, box.h);
}

bool mostlyIn(const Image& image, uint32_t rgb, const Box& box) {
    // Exactly half is not enough: a 40 x 40 box has 1600 pixels, so 800 fail and 801 pass. An
    // empty image counts 0 pixels and fails as well.
    return pixelsIn(image, rgb, box) * 2 > box.w * box.h;
}

GameClient::GameClient() = default;
GameClient::~GameClient() = default;

::testing::AssertionResult GameClient::ready() const {
    if (!client_.ok()) return ::testing::AssertionFailure() << client_.error();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GameClient::failed(const std::string& what) const {
    return ::testing::AssertionFailure() << "waited in vain for " << what << "; the client's log:\n" << log();
}

int GameClient::reachMenu() {
    const int menu = client_.reachStartMenu(15s);
    // ADD_FAILURE does not stop the test, so the caller has to check for the negative result
    // before using it as an index.
    if (menu < 0) ADD_FAILURE() << failed(client_.failure()).message();
    return menu;
}

int GameClient::leaveMenu(const std::optional<std::string>& text) {
    const int port = client_.leaveStartMenu(text);
    if (port < 0) ADD_FAILURE() << failed(client_.failure()).message();
    return port;
}

int GameClient::waitLine(const std::function<bool(const std::string&)>& match, milliseconds timeout, size_t from,
                         const std::string& what) {
    int found = process().waitForLine(match, timeout, from);
    if (found < 0) {
        ADD_FAILURE() << "waited in vain for " << what << " within " << describe(timeout)
                      << (process().running() ? "" : " (the client has ended)") << "; the client's log:\n"
                      << log() << "stderr:\n"
                      << process().stderrText();
    }
    return found;
}

int GameClient::waitLine(const std::string& exact, milliseconds timeout, size_t from) {
    return waitLine([&](const std::string& l) { return l == exact; }, timeout, from, "the line \"" + exact + "\"");
}

// at() checks the range: the -1 of a failed wait turns into a huge size_t and throws instead of
// reading outside the log.
std::string GameClient::line(int index) const { return client_.process().lines().at(static_cast<size_t>(index)).text; }

Clock::time_point GameClient::at(int index) const {
    return client_.process().lines().at(static_cast<size_t>(index)).at;
}

std::vector<std::string> GameClient::mainLines(int first, const std::string& last) const {
    std::vector<std::string> result;
    std::vector<LogLine> all = client_.process().lines();
    for (size_t i = static_cast<size_t>(std::max(first, 0)); i < all.size(); ++i) {
        // The receive thread can log between any two lines of the main thread, so its lines are
        // dropped before the comparison with last.
        if (fromReceiveThread(all[i].text)) continue;
        result.push_back(all[i].text);
        if (!last.empty() && all[i].text == last) break;
    }
    return result;
}

std::vector<std::string> GameClient::waitMainLines(int first, size_t count, milliseconds timeout,
                                                   const std::string& what) {
    // Only main-thread lines count towards count, but the search start is an index into the whole
    // log.
    const int last = process().waitForNth([](const std::string& l) { return !fromReceiveThread(l); }, count, timeout,
                                          static_cast<size_t>(std::max(first, 0)));
    if (last < 0)
        ADD_FAILURE() << "waited in vain for " << what << " (" << count << " lines of the main thread from line "
                      << first << ") within " << describe(timeout) << "; the client's log:\n"
                      << log();
    return mainLines(first);
}

std::vector<std::string> GameClient::connectionLines(int port, const std::string& address) {
    const std::string serverLine = client_log::serverIp(address);
    // Waiting for the last of the three lines first means the two before it are already in the log
    // when mainLines reads it.
    if (waitLine(serverLine, 5s, static_cast<size_t>(port)) < 0) return {};
    std::vector<std::string> lines = mainLines(port, serverLine);
    if (lines.size() != 3u) {
        ADD_FAILURE() << "the connection attempt is not three lines:\n" << log();
        return {};
    }
    // Needs port to be the index of the "Client port: " line; on other text substr or stoi could
    // throw.
    const int clientPort = std::stoi(lines[0].substr(client_log::kClientPortPrefix.size()));
    EXPECT_GE(clientPort, 1026);
    EXPECT_LE(clientPort, 4999);
    EXPECT_TRUE(startsWith(lines[1], client_log::kConnectPrefix)) << lines[1];
    const size_t tail = client_log::kConnectSuffix.size();
    // The size test comes first because the unsigned subtraction would wrap around for a line
    // shorter than the suffix.
    EXPECT_TRUE(lines[1].size() > tail && lines[1].substr(lines[1].size() - tail) == client_log::kConnectSuffix)
        << lines[1];
    EXPECT_EQ(lines[2], serverLine);
    return lines;
}

WorldDump GameClient::waitForDump(size_t from, milliseconds timeout) {
    WorldDump dump;
    dump.start = waitLine(kDumpStart, timeout, from);
    if (dump.start < 0) return dump;
    // timeout covers only the wait for the start line; the end line gets 5 s of its own. Searching
    // from dump.start keeps the end of an earlier dump from matching.
    dump.end = waitLine(kDumpEnd, 5s, static_cast<size_t>(dump.start));
    if (dump.end < 0) return dump;
    dump.lines = mainLines(dump.start, kDumpEnd);
    // Skips the two framing lines; writing i + 1 < size instead of i < size - 1 avoids wrap-around
    // on an empty list.
    for (size_t i = 1; i + 1 < dump.lines.size(); ++i) {
        const std::string& text = dump.lines[i];
        int id = 0;
        Box box;
        // Players are accepted only before the first object. A player line after that falls
        // through to parseObject, fails there and lands in errors, so the order of the dump is
        // checked too.
        if (dump.objects.empty() && parsePlayer(text, &id, &box)) {
            dump.playerIds.push_back(id);
            dump.players.push_back(box);
        } else if (parseObject(text, &box)) {
            dump.objects.push_back(box);
        } else {
            dump.errors.push_back(text);
        }
    }
    return dump;
}

int GameClient::waitExit(milliseconds timeout) {
    int code = process().waitExit(timeout);
    if (code < 0) ADD_FAILURE() << "the client still runs after " << describe(timeout) << "; its log:\n" << log();
    return code;
}

// Without a window the image is empty, and pixelsIn counts 0 in it.
Image GameClient::screenshot() { return window() ? x().screenshot(window()) : Image{}; }

bool GameClient::waitForPicture(const std::function<bool(const Image&)>& holds, milliseconds timeout,
                                const std::string& what, Image* last) {
    Image shot;
    if (client_.waitForPicture(holds, timeout, &shot)) {
        if (last) *last = std::move(shot);
        return true;
    }
    std::string path = screenshotPath();
    // Has to happen before shot is moved into last below, since a moved-from image may have no
    // pixels left to save.
    bool saved = shot.savePpm(path);
    ADD_FAILURE() << "no screenshot showed " << what << " within " << describe(timeout)
                  << (saved ? "; the last one is " + path : std::string("; the last one was not saved"));
    if (last) *last = std::move(shot);
    return false;
}

::testing::AssertionResult startRound(GameClient& client, ScriptedServer& server, int players, Round* round,
                                      const std::vector<std::string>& early) {
    if (!server.ok()) return ::testing::AssertionFailure() << server.error();
    if (client.leaveMenu() < 0) return ::testing::AssertionFailure() << "the client did not leave the start menu";
    round->id = server.waitForJoin(5s);
    if (round->id == 0)
        return ::testing::AssertionFailure() << "the client did not join the scripted server within 5 s:\n"
                                             << client.log();
    round->me = std::to_string(round->id);
    for (const std::string& text : early)
        if (server.send(round->id, text, false) != 0)
            return ::testing::AssertionFailure() << "the scripted server could not send " << text;
    // Waits only for the last early text, so the loss of an earlier one, sent unreliably, is not
    // noticed here.
    if (!early.empty() && client.waitLine("Data " + early.back(), 5s) < 0)
        return ::testing::AssertionFailure() << "the client did not receive " << early.back();
    // Taken before the send: the client may log the dump at once, and a count taken afterwards
    // could already lie past its start line.
    const size_t before = client.process().lineCount();
    // With players = 2 the text is "3,2,noplayers".
    if (server.send(round->id, "3," + std::to_string(players) + ",noplayers", true) != 0)
        return ::testing::AssertionFailure() << "the scripted server could not send noplayers";
    round->dump = client.waitForDump(before);
    if (round->dump.end < 0) return ::testing::AssertionFailure() << "no world dump after noplayers";
    if (!round->dump.errors.empty())
        return ::testing::AssertionFailure() << "a line of the world dump fits no format: " << round->dump.errors[0];
    // The spawn box below reads objects[0], so an empty list has to end the start here.
    if (round->dump.objects.empty()) return ::testing::AssertionFailure() << "the world dump lists no object";
    round->spawn = playerBox(round->dump.objects[0].x, round->dump.objects[0].y);
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
