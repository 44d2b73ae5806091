// build/bin/client's start menu, left as a player leaves it: for tests that run
// the client under their own Xvfb with an XTest connection to it.
#pragma once

#include <string>

#include "child_process.h"
#include "x_session.h"

namespace test_support {

struct StartMenuExit {
    int portLine = -1;    // index of the client's "Client port: " line; -1 when the menu was not left
    WindowId window = 0;  // the game window; 0 when it did not appear
    std::string failure;  // what did not happen, when portLine is -1
};

// Waits up to 10 s for the client's "Render menu" line and then up to 10 s for
// its window named title, gives that window the keyboard, and taps Enter (up to
// 20 times, 0.5 s apart) until the client logs "Client port: " after the menu line.
StartMenuExit leaveStartMenu(ChildProcess& client, XClient& input, const std::string& title);

}  // namespace test_support
