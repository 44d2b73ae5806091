/*
 * Starts the client on an X display and drives it with key presses, judging its progress by log
 * lines and screenshots. The constructor brings up display, process and input connection in that
 * order and stops at the first failure, leaving the later pointers null, so ok() comes before
 * anything else. reachStartMenu then finds the menu line and the window, on which leaveStartMenu
 * and waitForPicture build.
 */
#include "client_under_x.h"

#include <X11/keysym.h>

#include <thread>

#include "client_log.h"
#include "graphics/graphics.h"

namespace test_support {

ClientUnderX::ClientUnderX(Env env, const XServer* shared, const std::string& workingDir) {
    if (!shared) {
        own_ = std::make_unique<XServer>();
        shared = own_.get();
    }
    if (!shared->ok()) {
        error_ = "no X server: " + shared->error();
        return;
    }
    display_ = shared->display();
    env.push_back({"DISPLAY", display_});
    // The x11 driver puts SDL's window on the display named above; the dummy audio driver needs no
    // sound device.
    env.push_back({"SDL_VIDEODRIVER", "x11"});
    env.push_back({"SDL_AUDIODRIVER", "dummy"});
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{binPath("client")},
                                              workingDir.empty() ? sourceRoot() : workingDir, env);
    if (!process_->started()) {
        error_ = "the client did not start from " + binPath("client");
        return;
    }
    input_ = std::make_unique<XClient>(display_);
    if (!input_->ok()) error_ = "no X connection to " + display_;
}

ClientUnderX::~ClientUnderX() {
    // The client goes before its X server, so that it never sees the display vanish.
    process_.reset();
    input_.reset();
}

int ClientUnderX::reachStartMenu(milliseconds menuWait) {
    const int menu = process_->waitForLine(client_log::kRenderMenu, menuWait);
    if (menu < 0) {
        failure_ = "the line \"" + client_log::kRenderMenu + "\" within " + std::to_string(menuWait.count()) + " ms";
        return -1;
    }
    window_ = input_->waitForWindow(GAME_TITLE, milliseconds(10000));
    if (window_ == 0) {
        failure_ = std::string("a window titled \"") + GAME_TITLE + "\" within 10 s";
        return -1;
    }
    input_->focus(window_);
    // Stored only once the window has the keyboard, so a menuLine_ of 0 or more tells
    // leaveStartMenu that keys will reach the client.
    menuLine_ = menu;
    return menu;
}

int ClientUnderX::leaveStartMenu(const std::optional<std::string>& typed) {
    if (menuLine_ < 0 && reachStartMenu() < 0) return -1;
    if (typed) {
        input_->tap(XK_Delete);
        std::this_thread::sleep_for(milliseconds(40));
        input_->type(*typed);
    }
    // A press the client misses is repeated: 20 rounds of up to 500 ms make the 10 s named in
    // failure_. Each search restarts at the menu line, so a port line that arrives late is still
    // found in the next round.
    for (int attempt = 0; attempt < 20; ++attempt) {
        input_->tap(XK_Return);
        const int port = process_->waitForPrefix(client_log::kClientPortPrefix, milliseconds(500),
                                                 static_cast<size_t>(menuLine_));
        if (port >= 0) return port;
    }
    failure_ = "a \"" + client_log::kClientPortPrefix + "\" line after Enter in the start menu within 10 s";
    return -1;
}

bool ClientUnderX::waitForPicture(const std::function<bool(const Image&)>& holds, milliseconds timeout, Image* last) {
    const auto deadline = Clock::now() + timeout;
    Image shot;
    bool held = false;
    for (;;) {
        shot = window_ ? input_->screenshot(window_) : Image{};
        // An empty image, as when no window was found, never reaches holds. The deadline is tested
        // after the shot, so even a zero timeout looks once.
        held = !shot.pixels.empty() && holds(shot);
        if (held || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(milliseconds(30));
    }
    if (last) *last = std::move(shot);
    return held;
}

std::vector<int> ClientUnderX::linesEqual(const std::string& text) const {
    std::vector<int> out;
    std::vector<LogLine> all = process_->lines();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].text == text) out.push_back(static_cast<int>(i));
    return out;
}

}  // namespace test_support
