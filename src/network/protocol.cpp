/*
 * Formats outgoing movement texts for the session in connection and turns received number fields
 * into ints.
 */
#include "network/protocol.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

connection_data* connection = nullptr;

namespace {
constexpr int kMovementMessageSize = 512;
}  // namespace

void movePlayer(char* movement) {
    char text[kMovementMessageSize];
    std::snprintf(text, sizeof text, "%d,%s", static_cast<int>(connection->client_id), movement);
    send_data(connection, text);
}

int readNumber(const char* field) {
    if (field == nullptr) {
        return 0;
    }
    long value = std::strtol(field, nullptr, 10);  // saturates at LONG_MIN / LONG_MAX
    // Where long is wider than int, 3000000000 passes strtol unchanged and becomes INT_MAX here,
    // before the cast could alter it.
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}
