// Network namespaces that a test makes for itself, for what loopback cannot show
// (broadcast between two hosts) or to keep the game's port 1025 away from other
// tests. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN); a test checks
// canMakeNamespaces() first and skips with its reason otherwise.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace test_support {

// Empty when this process can create namespaces, else why not.
std::string whyNoNamespaces();

// A namespace "cs-<tag>-<pid>-<n>" with loopback up. The destructor kills (by
// pid) every process still running inside, which only the test can have started,
// and deletes it, and with it every link inside (the test's veth ends).
class NetNamespace {
public:
    explicit NetNamespace(const std::string& tag);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return created_ && error_.empty(); }
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

    // argv run inside the namespace ("ip netns exec <name> ..."; the child's pid is argv[0]'s).
    std::vector<std::string> wrap(std::vector<std::string> argv) const;
    // runProgram (child_process.h) inside the namespace.
    std::unique_ptr<ChildProcess> runProgram(const std::string& program, std::vector<std::string> args,
                                             std::vector<std::pair<std::string, std::string>> env = {}) const;
    // Runs a command inside and waits up to 10 s; empty on exit code 0, else its output.
    std::string run(std::vector<std::string> argv) const;

    // Moves the calling thread into the namespace until leave() (or the
    // destructor): every socket it opens, and every thread and process it starts,
    // is inside then. An X server and its clients must share a namespace, since
    // a client outside reaches ":N" through the file /tmp/.X11-unix/XN, which
    // the X server of any namespace may own. Empty on success, else why not.
    std::string enter();
    void leave();

private:
    friend std::string linkNamespaces(NetNamespace&, const std::string&, NetNamespace&, const std::string&);
    std::string name_;
    std::string error_;
    bool created_ = false;
    int outside_ = -1;  // the calling thread's namespace before enter()
};

// Joins a and b with a veth pair, the end in a at addressA and the end in b at
// addressB (each "A.B.C.D/prefix"), both up. Empty on success, else what failed.
std::string linkNamespaces(NetNamespace& a, const std::string& addressA, NetNamespace& b, const std::string& addressB);

// Runs argv (no shell) and waits up to timeout: empty on exit code 0, else a reason with the output.
std::string runCommand(const std::vector<std::string>& argv, milliseconds timeout = milliseconds(10000));

}  // namespace test_support
