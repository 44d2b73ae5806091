/*
 * Runs one receive thread that appends each text and its arrival time to got_, while callers read
 * that list under the same mutex. The connection is made before the thread starts. Both waits
 * search got_ from its beginning, so a text that came before the call matches too.
 */
#include "session.h"

namespace test_support {

bool Session::open(uint16_t serverPort) {
    char ip[] = "127.0.0.1";
    if (connect_session(&connection_, ip, serverPort, 0) != 0) return false;
    open_ = true;
    receiver_ = std::thread([this] {
        while (!stop_.load()) {
            char* text = recv_data(&connection_, 20);
            // Null leads back to the check of stop_, which is how the loop gets to see close.
            if (text == nullptr) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            got_.push_back({Clock::now(), text});
        }
    });
    return true;
}

void Session::close() {
    if (!open_) return;
    open_ = false;
    stop_.store(true);
    end_session(&connection_);
    receiver_.join();
}

int Session::say(const std::string& text) {
    std::string copy = text;
    return send_data(&connection_, copy.data());
}

std::vector<Session::Message> Session::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
}

std::vector<std::string> Session::texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Message& m : got_) out.push_back(m.text);
    return out;
}

int Session::waitFor(const std::string& text, milliseconds timeout) const {
    return waitFor([&](const Message& m) { return m.text == text; }, timeout);
}

int Session::waitFor(const std::function<bool(const Message&)>& match, milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        {
            // match runs with mutex_ held, so it must not call messages, texts or waitFor on this
            // session.
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < got_.size(); ++i)
                if (match(got_[i])) return static_cast<int>(i);
        }
        // Checked after the search, so a timeout of zero still looks once.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

}  // namespace test_support
