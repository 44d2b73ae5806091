// Slot buffers: bounded FIFOs of message texts. The library takes no lock: a
// caller that shares a buffer between threads serialises every call on it.
#pragma once

#include <cstddef>

// Longest text a slot keeps, without its terminator; longer texts are cut.
constexpr int kSlotTextMax = 1200;

struct cBuffer {
    int size;      // capacity in slots
    int head;      // slot of the oldest entry
    int index;     // number of entries held
    char** slots;  // entry pointers; storage is owned by the library (see initSlots)
};

static_assert(sizeof(cBuffer) == 24 && offsetof(cBuffer, size) == 0 && offsetof(cBuffer, head) == 4 &&
              offsetof(cBuffer, index) == 8 && offsetof(cBuffer, slots) == 16);

// Allocates storage for size slots once (the record may be uninitialised) and
// empties the buffer; a size below 1 gives a buffer of one slot. Nothing is
// allocated by the other calls. If the allocation fails, one line goes to stderr
// and the buffer has no slots: it drops every text and always reads empty.
// The storage lives until freeSlots (a buffer kept for the whole run needs none);
// calling initSlots again without freeSlots loses the earlier storage.
void initSlots(cBuffer* buffer, int size);

// Copies text into the newest slot, cut after kSlotTextMax bytes; the caller keeps
// its own buffer. A null text is stored as a null entry. On a full buffer the
// oldest entry is overwritten (the newest positions win) and counted.
void writeSlot(cBuffer* buffer, char* text);

// Non-zero when the buffer holds nothing.
int slotsEmpty(cBuffer* buffer);

// Takes the oldest entry out. The result is writable and stays valid until the next
// call on this buffer; it is null for a null entry or an empty buffer.
char* readSlot(cBuffer* buffer);

// Empties the buffer; it then takes texts again up to its capacity.
void cleanSlots(cBuffer* buffer);

// Number of entries overwritten on a full buffer since initSlots.
long slotsOverwritten(const cBuffer* buffer);

// Releases the storage of initSlots; the buffer is then without slots, as after a
// failed allocation. For buffers that do not live for the whole run (tests, tools).
void freeSlots(cBuffer* buffer);
