/*
 * Keeps the state the fakes share: an ordered call log, a clock that moves only when told to, and
 * the knobs that set the fakes' answers. Fakes append through record, and tests read copies back.
 * One mutex guards log, echo flag and clock; the knobs are handed out by reference without it.
 */
#include <cstdio>
#include <mutex>

#include "fakes.h"

namespace fakes {
namespace {

std::mutex mutex;
std::vector<Call> log;
bool echo = false;
int clock = 0;
Knobs currentKnobs;

}  // namespace

void record(std::string text, const void* object) {
    std::lock_guard<std::mutex> lock(mutex);
    if (echo) {
        std::fprintf(stderr, "[fake] %s\n", text.c_str());
    }
    log.push_back(Call{std::move(text), object});
}

std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::vector<std::string> callTexts() {
    std::vector<std::string> texts;
    for (const Call& call : calls()) {
        texts.push_back(call.text);
    }
    return texts;
}

std::vector<std::string> callTexts(const std::vector<std::string>& prefixes) {
    std::vector<std::string> texts;
    for (const Call& call : calls()) {
        for (const std::string& prefix : prefixes) {
            // rfind with position 0 matches only at the start of the text. The break lists a call
            // once even if it fits several prefixes, such as "draw" and "drawPlayers".
            if (call.text.rfind(prefix, 0) == 0) {
                texts.push_back(call.text);
                break;
            }
        }
    }
    return texts;
}

void clearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}

void setEcho(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    echo = on;
}

int now() {
    std::lock_guard<std::mutex> lock(mutex);
    return clock;
}

void setNow(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex);
    clock = milliseconds;
}

void advance(int milliseconds) {
    std::lock_guard<std::mutex> lock(mutex);
    clock += milliseconds;
}

void recordDelay(Uint32 milliseconds) {
    record("SDL_Delay(" + std::to_string(milliseconds) + ")");
    advance(static_cast<int>(milliseconds));
}

Knobs& knobs() { return currentKnobs; }

// Must not hold the mutex itself: the helpers called here lock it, and it is not recursive.
void reset() {
    currentKnobs = Knobs{};
    clearCalls();
    clearDrawnWorlds();
    setNow(0);
    setEcho(false);
}

// Fields vary with i so that mixed-up records show: i = 7 gives id 1007, movable 1 and box {71,
// 473, 34, 16, 1, -3}. Only object 0 is a spawn.
object mapObject(int i) {
    object o{};
    o.id = 1000 + i;
    o.movable = i % 2;
    o.property = i == 0 ? OBJECT_SPAWN : OBJECT_SOLID;
    o.box = {64 + i, 480 - i, 32 + i % 5, 16, i % 3, -(i % 4)};
    return o;
}

}  // namespace fakes
