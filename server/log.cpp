/*
 * Writes time-stamped lines to stderr and caps how many a frequent event may produce. LimitedLog
 * asks its RateLimiter before each line; refused lines are only counted, and flush reports the
 * count once the window has passed. Time comes from the caller, in the same unit as the window.
 */
#include "log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace game_server {

std::string timestamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d", date, static_cast<int>(tv.tv_usec / 1000));
    return text;
}

LogSink stderrSink(const char* program) {
    return [program](const std::string& line) {
        std::string out = timestamp() + " " + program + ": " + line + "\n";
        size_t done = 0;
        // write may accept only part of the line, so the loop continues from where it stopped.
        while (done < out.size()) {
            ssize_t n = write(STDERR_FILENO, out.data() + done, out.size() - done);
            if (n <= 0) break;  // nowhere to log to: the line is lost, nothing else
            done += static_cast<size_t>(n);
        }
    };
}

void RateLimiter::roll(long now) {
    // A window opens at the first request after the previous one ended, not on a fixed grid: with
    // a length of 60, a request at 100 opens one lasting through 159. suppressed_ is not reset
    // here, so a late flush still reports it.
    if (!started_ || now - windowStart_ >= window_) {
        started_ = true;
        windowStart_ = now;
        used_ = 0;
    }
}

bool RateLimiter::allow(long now) {
    roll(now);
    if (used_ < burst_) {
        ++used_;
        return true;
    }
    ++suppressed_;
    return false;
}

int RateLimiter::takeSuppressed(long now) {
    if (suppressed_ == 0 || (started_ && now - windowStart_ < window_)) return 0;
    int n = suppressed_;
    suppressed_ = 0;
    return n;
}

void LimitedLog::line(long now, const std::string& text) {
    if (sink_ && limiter_.allow(now)) sink_(text);
}

void LimitedLog::flush(long now) {
    const int n = limiter_.takeSuppressed(now);
    if (n > 0 && sink_) sink_(std::to_string(n) + " more " + what_ + (n == 1 ? "" : "s") + " not logged");
}

}  // namespace game_server
