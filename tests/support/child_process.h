// A child process for tests: started with a command line, a working directory
// and extra environment variables; its standard output is read line by line
// with a time stamp on a thread of its own, standard error is collected.
// The destructor kills the child (by its pid) if it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct LogLine {
    Clock::time_point at;  // when the line was read
    std::string text;      // without the line end
};

class ChildProcess {
public:
    // argv[0] is a path; env entries are added to (or replace in) the test's environment.
    ChildProcess(std::vector<std::string> argv, std::string cwd = ".",
                 std::vector<std::pair<std::string, std::string>> env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Index of the first line at or after from that matches, or -1 when the
    // timeout passed (or the child closed its output) without one.
    int waitForLine(const std::function<bool(const std::string&)>& match, milliseconds timeout, size_t from = 0);
    int waitForLine(const std::string& exact, milliseconds timeout, size_t from = 0);
    // Same, for a line that starts with prefix.
    int waitForPrefix(const std::string& prefix, milliseconds timeout, size_t from = 0);
    // Index of the count-th line at or after from that matches (count 1 is the
    // first), or -1 when fewer came within timeout.
    int waitForNth(const std::function<bool(const std::string&)>& match, size_t count, milliseconds timeout,
                   size_t from = 0);

    std::vector<LogLine> lines() const;      // a snapshot of stdout so far
    std::vector<std::string> texts() const;  // the same, the text of each line only
    std::string stdoutText() const;          // the lines joined with '\n'
    std::string stderrText() const;
    size_t lineCount() const;

    // Waits for the child to end: its exit code, 128 + the signal when a signal
    // ended it, or -1 when it still runs after timeout.
    int waitExit(milliseconds timeout);
    bool running();
    void sendSignal(int sig);

private:
    void readStdout(int fd);
    void readStderr(int fd);

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    bool exited_ = false;
    mutable std::mutex mutex_;
    std::condition_variable lineArrived_;
    std::vector<LogLine> lines_;
    std::string partial_;
    std::string stderr_;
    bool stdoutClosed_ = false;
    std::thread outReader_;
    std::thread errReader_;
};

// A program from build/bin with its stderr in its stdout (the server and the bot
// log on stderr), so that its log lines arrive as time-stamped lines, run from
// the repository root (the maps' relative paths). The child's pid is the
// program's: the shell that joins the two streams execs it.
std::unique_ptr<ChildProcess> runProgram(const std::string& name, std::vector<std::string> args,
                                         std::vector<std::pair<std::string, std::string>> env = {});

// Path of a built executable in build/bin, from the test binary's own location.
std::string binPath(const std::string& name);
// The repository's root (holds levels/), known at build time.
std::string sourceRoot();

}  // namespace test_support
