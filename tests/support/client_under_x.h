// build/bin/client as a player runs it, for the end-to-end, fault and process
// tests and the client benchmark: under an X server (a private Xvfb of its own,
// or one the caller shares), from the source root (where levels/ is), with the
// dummy audio driver; an XTest connection to the same display for keys, window
// closes and screenshots; and the start menu left as a player leaves it.
//
// Every wait is bounded; one that runs out returns -1 and leaves in failure()
// what it waited for. The client, if it still runs, is killed by its pid in the
// destructor, before the X connection and the X server go.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "x_session.h"

namespace test_support {

class ClientUnderX {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    // Starts a private Xvfb and the client under it; env entries are added to the
    // client's environment. With shared, the client runs under that X server
    // instead, which must outlive this object. The client runs in workingDir
    // (where it reads levels/map1.dat), the source root when it is empty.
    explicit ClientUnderX(Env env = {}, const XServer* shared = nullptr, const std::string& workingDir = {});
    ~ClientUnderX();
    ClientUnderX(const ClientUnderX&) = delete;
    ClientUnderX& operator=(const ClientUnderX&) = delete;

    // False when the X server, the client or the X connection did not start; error() says which.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

    ChildProcess& process() { return *process_; }
    const ChildProcess& process() const { return *process_; }
    XClient& input() { return *input_; }
    WindowId window() const { return window_; }

    // Waits up to menuWait for the "Render menu" line and then up to 10 s for the
    // game window, and gives that window the keyboard: the menu line's index, or -1.
    int reachStartMenu(milliseconds menuWait = milliseconds(10000));
    // Reaches the start menu (unless reached already); with typed, replaces the
    // preset address with it (Delete, then each character); then taps Enter (up
    // to 20 times, 0.5 s apart) until the client logs "Client port: " after the
    // menu line: that line's index, or -1.
    int leaveStartMenu(const std::optional<std::string>& typed = std::nullopt);
    // What the last wait that ran out waited for.
    const std::string& failure() const { return failure_; }

    // Takes screenshots of the game window until one satisfies holds (true) or
    // timeout passes (false); the last one in *last when given.
    bool waitForPicture(const std::function<bool(const Image&)>& holds, milliseconds timeout, Image* last = nullptr);

    // Indexes of the log lines equal to text.
    std::vector<int> linesEqual(const std::string& text) const;

private:
    std::unique_ptr<XServer> own_;  // null when the X server is shared
    std::string display_;
    std::unique_ptr<ChildProcess> process_;
    std::unique_ptr<XClient> input_;
    WindowId window_ = 0;
    int menuLine_ = -1;
    std::string error_;
    std::string failure_;
};

}  // namespace test_support
