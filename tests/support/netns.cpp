/*
 * Makes network namespaces by running the ip program as a child process, and moves the calling
 * thread or new programs into them. A command's outcome travels as a string, empty for success, so
 * steps chain by testing the last one. A NetNamespace creates its namespace on construction,
 * wrap() prefixes a command so that it runs inside, and the destructor ends what is left there
 * before deleting it. enter() and leave() work on the calling thread alone, so both belong on the
 * same thread.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>

namespace test_support {

namespace {

std::atomic<int> g_counter{0};

// The ip program's path (the child runner takes a path, not a name to look up).
const std::string& ip() {
    // Looked up once, on the first call; the result stays empty when none of the four paths is
    // executable.
    static const std::string path = [] {
        for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (access(p, X_OK) == 0) return std::string(p);
        return std::string();
    }();
    return path;
}

}  // namespace

// A failure text holds the command, how it ended and its output, for instance "'/sbin/ip link'
// ended with 1: " and then stdout and stderr. A command still running at the timeout is killed
// when child goes out of scope.
std::string runCommand(const std::vector<std::string>& argv, milliseconds timeout) {
    ChildProcess child(argv);
    if (!child.started()) return "could not start " + argv[0];
    const int code = child.waitExit(timeout);
    if (code == 0) return {};
    std::string what;
    for (const std::string& a : argv) what += (what.empty() ? "" : " ") + a;
    return "'" + what + "' " + (code < 0 ? "did not end in time" : "ended with " + std::to_string(code)) + ": " +
           child.stdoutText() + child.stderrText();
}

std::string whyNoNamespaces() {
    if (geteuid() != 0) return "making network namespaces needs root (ip netns add); run the tests as root";
    if (ip().empty()) return "the ip program (package iproute2) is not installed";
    return {};
}

// The pid separates test processes running at once and the counter separates objects within one:
// tag "lan" in process 4321 gives "cs-lan-4321-0", then "cs-lan-4321-1".
NetNamespace::NetNamespace(const std::string& tag)
    : name_("cs-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(g_counter.fetch_add(1))) {
    error_ = runCommand({ip(), "netns", "add", name_});
    if (!error_.empty()) return;
    // Set before loopback is brought up: if that step fails, ok() is false but the destructor
    // still deletes the namespace.
    created_ = true;
    error_ = run({ip(), "link", "set", "lo", "up"});
}

std::string NetNamespace::enter() {
    if (!ok()) return "no namespace: " + error_;
    if (outside_ >= 0) return {};
    const int inside = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    // Must be opened before setns, since afterwards this path names the new namespace and the way
    // back would be lost.
    outside_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    std::string e;
    if (inside < 0 || outside_ < 0 || setns(inside, CLONE_NEWNET) != 0) e = std::string("setns: ") + strerror(errno);
    if (inside >= 0) close(inside);
    // An outside_ of 0 or more means "entered", so a failed attempt resets it; otherwise the next
    // enter() would report success without moving.
    if (!e.empty() && outside_ >= 0) {
        close(outside_);
        outside_ = -1;
    }
    return e;
}

void NetNamespace::leave() {
    if (outside_ < 0) return;
    setns(outside_, CLONE_NEWNET);
    close(outside_);
    outside_ = -1;
}

NetNamespace::~NetNamespace() {
    leave();
    if (!created_) return;
    // Whatever a failed test left running in here (all of it started by the test).
    ChildProcess pids({ip(), "netns", "pids", name_});
    if (pids.waitExit(milliseconds(5000)) == 0)
        for (const LogLine& l : pids.lines())
            if (const long pid = std::strtol(l.text.c_str(), nullptr, 10); pid > 1)
                kill(static_cast<pid_t>(pid), SIGKILL);
    runCommand({ip(), "netns", "delete", name_});
}

std::vector<std::string> NetNamespace::wrap(std::vector<std::string> argv) const {
    std::vector<std::string> all{ip(), "netns", "exec", name_};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

std::unique_ptr<ChildProcess> NetNamespace::runProgram(const std::string& program, std::vector<std::string> args,
                                                       std::vector<std::pair<std::string, std::string>> env) const {
    // The shell takes the program's path as $0 and args as "$@", so arguments need no quoting.
    // exec replaces the shell, which keeps the pid that of the program.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", binPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(wrap(argv), sourceRoot(), std::move(env));
}

std::string NetNamespace::run(std::vector<std::string> argv) const { return runCommand(wrap(std::move(argv))); }

std::string linkNamespaces(NetNamespace& a, const std::string& addressA, NetNamespace& b, const std::string& addressB) {
    if (!a.ok() || !b.ok()) return "a namespace is missing: " + a.error() + b.error();
    // Link names are at most 15 characters and live inside the namespaces, so
    // the same names in two tests never meet.
    const std::string endA = "csveth-a", endB = "csveth-b";
    // One command creates both ends, each directly in its own namespace. The steps below run only
    // while e is empty, so the first failure is the one returned.
    std::string e = runCommand(
        {ip(), "link", "add", endA, "netns", a.name(), "type", "veth", "peer", "name", endB, "netns", b.name()});
    if (e.empty()) e = a.run({ip(), "addr", "add", addressA, "dev", endA});
    if (e.empty()) e = b.run({ip(), "addr", "add", addressB, "dev", endB});
    if (e.empty()) e = a.run({ip(), "link", "set", endA, "up"});
    if (e.empty()) e = b.run({ip(), "link", "set", endB, "up"});
    return e;
}

}  // namespace test_support
