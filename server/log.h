// Log lines of the server and the tools: one line per event, on stderr, each
// with the local time to the millisecond and the program's name.
#pragma once

#include <functional>
#include <string>

namespace game_server {

// Receives one finished line without the time stamp or the line end.
using LogSink = std::function<void(const std::string& line)>;

// "2025-01-31 17:04:05.123": the local time now.
std::string timestamp();

// A sink that writes "<timestamp> <program>: <line>\n" to stderr in one write, so
// lines of several threads never interleave within a line. `program` must outlive
// the sink (a string literal).
LogSink stderrSink(const char* program);

// Keeps a flood from flooding the log: at most `burst` lines per window of
// `window` time units (the caller's clock: ticks, milliseconds).
class RateLimiter {
public:
    RateLimiter(int burst, long window) : burst_(burst), window_(window) {}
    // True when a line may be written at time `now`; otherwise counts it as suppressed.
    bool allow(long now);
    // Lines suppressed since the last call, once their window has closed at `now`;
    // 0 while the window that suppressed them is still open.
    int takeSuppressed(long now);

private:
    void roll(long now);
    int burst_;
    long window_;
    long windowStart_ = 0;
    bool started_ = false;
    int used_ = 0;
    int suppressed_ = 0;
};

// A log of one kind of line that a peer can make frequent (joins, leaves,
// refused joins): at most `burst` lines per window of the caller's clock, and
// once a window that left lines out has closed, one line "N more <what>s not
// logged". The sink must outlive it.
class LimitedLog {
public:
    LimitedLog(LogSink sink, std::string what, int burst, long window)
        : sink_(std::move(sink)), what_(std::move(what)), limiter_(burst, window) {}
    void line(long now, const std::string& text);
    // Writes the count of what was left out, when its window has closed; call it
    // now and then (every tick).
    void flush(long now);

private:
    LogSink sink_;
    std::string what_;
    RateLimiter limiter_;
};

}  // namespace game_server
