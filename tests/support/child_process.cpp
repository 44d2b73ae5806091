/*
 * Starts a program with its output on pipes and lets a test wait for lines, send signals and
 * collect the exit status. Two reader threads drain the pipes: stdout becomes time-stamped lines,
 * stderr one text. mutex_ guards what they share with the callers, and lineArrived_ wakes waiters
 * when stdout brings data or ends. waitExit reaps the child and then joins the readers, so output
 * read after it succeeds is complete.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace test_support {
ChildProcess::ChildProcess(std::vector<std::string> argv, std::string cwd,
                           std::vector<std::pair<std::string, std::string>> env) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of other children, where an open write end would hold
    // back the end of file. The copies made by dup2 lack the flag and survive execv.
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        // Status 126 means the directory could not be entered and 127 that execv failed. _exit
        // avoids flushing stdio buffers copied from the parent.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the readers would never see the end of file.
    close(out[1]);
    close(err[1]);
    if (pid_ < 0) {
        close(out[0]);
        close(err[0]);
        return;
    }
    outReader_ = std::thread([this, fd = out[0]] { readStdout(fd); });
    errReader_ = std::thread([this, fd = err[0]] { readStderr(fd); });
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && running()) {
        // Killing the child first lets the joins below end; destroying a joinable thread would
        // terminate the test program.
        kill(pid_, SIGKILL);
        waitExit(milliseconds(5000));
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

namespace {

// Reads fd until the end of the file or an error other than EINTR, handing each
// chunk read to take on the calling thread, then closes fd.
void readUntilClosed(int fd, const std::function<void(const char* data, size_t length)>& take) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        take(buf, static_cast<size_t>(n));
    }
    close(fd);
}

}  // namespace

// Chunks need not end at a line end, so partial_ carries the rest over: "ab\ncd" followed by "e\n"
// gives "ab" and "cde". A line's time is that of the chunk that completed it.
void ChildProcess::readStdout(int fd) {
    readUntilClosed(fd, [this](const char* data, size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto now = Clock::now();
        for (size_t i = 0; i < length; ++i) {
            if (data[i] == '\n') {
                lines_.push_back({now, partial_});
                partial_.clear();
            } else {
                partial_ += data[i];
            }
        }
        lineArrived_.notify_all();
    });
    std::lock_guard<std::mutex> lock(mutex_);
    // A last line without a line end is stored before stdoutClosed_ is set, so waiters still get
    // to see it.
    if (!partial_.empty()) lines_.push_back({Clock::now(), partial_});
    partial_.clear();
    stdoutClosed_ = true;
    lineArrived_.notify_all();
}

void ChildProcess::readStderr(int fd) {
    readUntilClosed(fd, [this](const char* data, size_t length) {
        std::lock_guard<std::mutex> lock(mutex_);
        stderr_.append(data, length);
    });
}

// Returns the index of the first match at or after from, or -1 on timeout or end of output. The
// matcher runs with mutex_ held and must not call back into this object.
int ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match, milliseconds timeout, size_t from) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    size_t next = from;
    for (;;) {
        for (; next < lines_.size(); ++next)
            if (match(lines_[next].text)) return static_cast<int>(next);
        if (stdoutClosed_) return -1;
        if (lineArrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // Lines may have arrived between the timeout and retaking the lock, so they get a last
            // look.
            for (; next < lines_.size(); ++next)
                if (match(lines_[next].text)) return static_cast<int>(next);
            return -1;
        }
    }
}

int ChildProcess::waitForLine(const std::string& exact, milliseconds timeout, size_t from) {
    return waitForLine([&](const std::string& line) { return line == exact; }, timeout, from);
}

int ChildProcess::waitForPrefix(const std::string& prefix, milliseconds timeout, size_t from) {
    return waitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout, from);
}

int ChildProcess::waitForNth(const std::function<bool(const std::string&)>& match, size_t count, milliseconds timeout,
                             size_t from) {
    // waitForLine offers each line once, in order, so counting in the matcher counts lines.
    size_t seen = 0;
    return waitForLine([&](const std::string& line) { return match(line) && ++seen >= count; }, timeout, from);
}

std::vector<LogLine> ChildProcess::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> ChildProcess::texts() const {
    std::vector<std::string> out;
    // lines() takes the mutex itself, so it must not be held here.
    for (const LogLine& l : lines()) out.push_back(l.text);
    return out;
}

std::string ChildProcess::stdoutText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (auto& l : lines_) all += l.text + "\n";
    return all;
}

std::string ChildProcess::stderrText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stderr_;
}

size_t ChildProcess::lineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

// Returns -1 if no child was started, waitpid fails or time runs out. The joins come on top of the
// timeout.
int ChildProcess::waitExit(milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto deadline = Clock::now() + timeout;
    while (!exited_) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // Death by signal is reported as in a shell: SIGKILL, 9, gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(milliseconds(5));
    }
    // The output is complete once the child has ended and its pipes are drained.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return exitStatus_;
}

bool ChildProcess::running() {
    if (pid_ <= 0 || exited_) return false;
    // Not a pure query: if the child has ended, this reaps it and joins the readers.
    return waitExit(milliseconds(0)) == -1;
}

void ChildProcess::sendSignal(int sig) {
    // A reaped pid may be reused by another process, so nothing is sent after exited_ is set.
    if (pid_ > 0 && !exited_) kill(pid_, sig);
}

std::unique_ptr<ChildProcess> runProgram(const std::string& name, std::vector<std::string> args,
                                         std::vector<std::pair<std::string, std::string>> env) {
    // The shell puts stderr into stdout, so both arrive as lines. Its exec keeps the pid, so
    // signals reach the program itself, and the quotes keep an argument such as "a b" whole.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, sourceRoot(), std::move(env));
}

std::string binPath(const std::string& name) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator, hence the byte kept free above.
    if (n <= 0) return name;
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    // Test executables live somewhere under the build tree; bin/ is at its top.
    for (std::string d = dir; !d.empty(); d = d.substr(0, d.rfind('/'))) {
        std::string candidate = d + "/bin/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        // Stops after the topmost directory: from /b/tests the tries are /b/tests/bin and /b/bin,
        // never the system's /bin.
        if (d.rfind('/') == 0 || d.rfind('/') == std::string::npos) break;
    }
    return dir + "/" + name;
}

std::string sourceRoot() { return GAME_SOURCE_ROOT; }

}  // namespace test_support
