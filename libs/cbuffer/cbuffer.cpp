// Slot buffers. initSlots makes one heap block per buffer and every later call
// works inside it:
//
//   [ header | entry pointers: size x char* | text storage: size x (kSlotTextMax + 1) ]
//                ^ cBuffer::slots
//
// Slot i always owns the text storage at index i. Its entry pointer is either
// that storage (a text) or null (a null entry); which slots hold entries is
// given by head and index alone, so a freed slot needs no clearing. A text
// handed out by readSlot stays in its slot's storage: only a later writeSlot
// can reuse that slot, and the caller is done with the text before its next
// call on the buffer.
#include "cbuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kSlotBytes = kSlotTextMax + 1;

// Kept in front of the entry pointers; padded so that the pointers after it
// stay aligned for any type.
struct alignas(std::max_align_t) SlotHeader {
    long overwritten;  // entries lost to a write on a full buffer since initSlots
};

SlotHeader* headerOf(const cBuffer* buffer) {
    return reinterpret_cast<SlotHeader*>(reinterpret_cast<char*>(buffer->slots) - sizeof(SlotHeader));
}

char* storageOf(const cBuffer* buffer, int slot) {
    char* first = reinterpret_cast<char*>(buffer->slots + buffer->size);
    return first + static_cast<std::size_t>(slot) * kSlotBytes;
}

}  // namespace

void initSlots(cBuffer* buffer, int size) {
    if (buffer == nullptr) return;
    // A buffer without room could never hand anything on; the smallest buffer has one slot.
    if (size < 1) size = 1;
    buffer->head = 0;
    buffer->index = 0;
    const std::size_t bytes = sizeof(SlotHeader) + static_cast<std::size_t>(size) * (sizeof(char*) + kSlotBytes);
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        std::fprintf(stderr, "cbuffer: cannot allocate %d slots (%zu bytes); the buffer drops every text\n", size,
                     bytes);
        buffer->size = 0;
        buffer->slots = nullptr;
        return;
    }
    auto* header = new (block) SlotHeader{0};
    buffer->size = size;
    buffer->slots = reinterpret_cast<char**>(header + 1);
}

void writeSlot(cBuffer* buffer, char* text) {
    if (buffer == nullptr || buffer->size < 1) return;
    int slot;
    if (buffer->index == buffer->size) {
        // Full: the oldest entry gives way to the newest.
        slot = buffer->head;
        buffer->head = (buffer->head + 1) % buffer->size;
        headerOf(buffer)->overwritten++;
    } else {
        slot = (buffer->head + buffer->index) % buffer->size;
        buffer->index++;
    }
    if (text == nullptr) {
        buffer->slots[slot] = nullptr;
        return;
    }
    char* storage = storageOf(buffer, slot);
    const std::size_t length = strnlen(text, kSlotTextMax);
    std::memcpy(storage, text, length);
    storage[length] = '\0';
    buffer->slots[slot] = storage;
}

int slotsEmpty(cBuffer* buffer) { return buffer == nullptr || buffer->index == 0; }

char* readSlot(cBuffer* buffer) {
    if (buffer == nullptr || buffer->index == 0) return nullptr;
    char* text = buffer->slots[buffer->head];
    buffer->head = (buffer->head + 1) % buffer->size;
    buffer->index--;
    return text;
}

void cleanSlots(cBuffer* buffer) {
    if (buffer == nullptr) return;
    buffer->head = 0;
    buffer->index = 0;
}

long slotsOverwritten(const cBuffer* buffer) {
    if (buffer == nullptr || buffer->slots == nullptr) return 0;
    return headerOf(buffer)->overwritten;
}

void freeSlots(cBuffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->slots != nullptr) std::free(headerOf(buffer));
    buffer->size = 0;
    buffer->head = 0;
    buffer->index = 0;
    buffer->slots = nullptr;
}
