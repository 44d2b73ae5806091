/*
 * Takes the client from its start menu to the port line in three waits, each of which fills in
 * failure and returns when it runs out.
 */
#include "start_menu.h"

#include <X11/keysym.h>

namespace test_support {

StartMenuExit leaveStartMenu(ChildProcess& client, XClient& input, const std::string& title) {
    StartMenuExit result;
    const int menu = client.waitForLine("Render menu", milliseconds(10000));
    if (menu < 0) {
        result.failure = "no \"Render menu\" line within 10 s";
        return result;
    }
    result.window = input.waitForWindow(title, milliseconds(10000));
    if (result.window == 0) {
        result.failure = "no window titled " + title + " within 10 s";
        return result;
    }
    input.focus(result.window);
    for (int attempt = 0; attempt < 20; ++attempt) {
        input.tap(XK_Return);
        // The search begins at the menu line's index. 20 waits of 500 ms make up the 10 s named in
        // the failure below.
        result.portLine = client.waitForPrefix("Client port: ", milliseconds(500), static_cast<size_t>(menu));
        if (result.portLine >= 0) return result;
    }
    result.failure = "Enter did not end the start menu within 10 s";
    return result;
}

}  // namespace test_support
