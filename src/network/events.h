// Event application: the main thread's side of the server link. Main thread only.
// The server's texts and what the client does with a bad one: docs/messages.md.
#pragma once

// Takes at most one event text out of slot buffer i (0..2) under b_lock[i], logs it
// and applies it; the mutex stays held until the event has been applied (for "win"
// through the win screen and its ten seconds). Returns 1 when an entry was taken.
int runData(int i);

// Splits the event text data (split in place) of message type type (1..3) and hands
// its fields to updateCoordinates or messageAction. A null data is logged and
// discarded; a text that ends early is dropped silently.
void runEvent(int type, char* data);

// Type 1: moves player id (1..6); type 2: moves object index id (0..99). Only box.x
// and box.y change. An id outside the table is dropped with a log line naming it.
void updateCoordinates(int type, int id, int x, int y);

// Acts on a control word with its number: "noplayers" (count 0..6, others dropped
// with a log line), "win" (winning team) or "quit" (player id). Others are ignored.
void messageAction(int id, char* message);
