// A transport without sockets: connect_session and send_data answer from the knobs,
// recv_data hands out knobs().messages in order.
#include <cstring>
#include <mutex>

#include "fakes.h"
#include "network/udp_protocol.h"

namespace {

std::mutex receiveMutex;
char received[kUdpMaxText + 1];  // valid until the next recv_data, like the real one

}  // namespace

int connect_session(connection_data* connection, char* server_ip, uint16_t server_port, uint16_t client_port) {
    fakes::record(std::string("connect_session(") + server_ip + "," + std::to_string(server_port) + "," +
                      std::to_string(client_port) + ")",
                  connection);
    int result = fakes::knobs().connectResult;
    // On any other result client_id keeps the value it had before the call.
    if (result == 0) {
        connection->client_id = fakes::knobs().clientId;
    }
    return result;
}

int send_data(connection_data* connection, char* text) {
    fakes::record(std::string("send_data(") + text + ")", connection);
    return fakes::knobs().sendResult;
}

char* recv_data(connection_data* connection, int wait_ms) {
    (void)connection;
    // Covers both the hand-out index and the shared buffer, so each message is taken once.
    std::unique_lock<std::mutex> lock(receiveMutex);
    fakes::Knobs& knobs = fakes::knobs();
    if (knobs.messagesHandedOut < knobs.messages.size()) {
        // Cutting to kUdpMaxText characters leaves room for the terminating zero in received.
        std::string text = knobs.messages[knobs.messagesHandedOut++].substr(0, kUdpMaxText);
        std::memcpy(received, text.c_str(), text.size() + 1);
        // Runs on the receiving thread before the last message is returned, with receiveMutex
        // still held, so the callback must not call recv_data.
        if (knobs.messagesHandedOut == knobs.messages.size() && knobs.onLastMessage) {
            knobs.onLastMessage();
        }
        return received;
    }
    // Released before the delay so that a waiting caller does not block others. The delay is
    // capped at 5 ms: a wait_ms of 100 asks for 5, a wait_ms of 3 asks for 3.
    lock.unlock();
    SDL_Delay(static_cast<Uint32>(wait_ms < 5 ? wait_ms : 5));
    return nullptr;
}

void end_session(connection_data* connection) { fakes::record("end_session", connection); }
