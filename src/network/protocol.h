// The game's text messages on the client side: the two messages the client sends
// and the reading of fields and numbers in the ones it receives. Fields are split
// in place with BSD strsep at ","; numbers read with atoi semantics. Every text
// each way, who sends it and when: docs/messages.md.
#pragma once

#include "network/udp_protocol.h"

// The session with the server: allocated at start-up, filled by connect_session,
// never freed. The receive thread receives on it while the main thread sends.
extern connection_data* connection;

// Format of the quit message, with the client id: "3,quit".
inline constexpr const char* kQuitMessageFormat = "%d,quit";

// Sends "<client id>,<movement>" ("left", "right" or "up"). The result of the send
// is not looked at and nothing is logged. Main thread only.
void movePlayer(char* movement);

// Reads a field as atoi does: leading white space, an optional sign, the digits up
// to the first other character; 0 without a leading number or for a null field.
// Values beyond the range of int saturate at INT_MIN or INT_MAX.
int readNumber(const char* field);

// A text for a log line: "(null)" in place of a null text, as the fixed log texts
// print it (people and tools match it: keep it byte for byte).
inline const char* logText(const char* text) { return text != nullptr ? text : "(null)"; }
