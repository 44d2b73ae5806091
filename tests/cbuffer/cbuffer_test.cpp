#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cbuffer.h"

namespace {

// A buffer that starts from garbage, as the client's uninitialised records do,
// and gives its storage back at the end of the test.
class SlotBuffer : public ::testing::Test {
protected:
    void init(int size) {
        std::memset(&buffer, 0xA5, sizeof buffer);
        initSlots(&buffer, size);
    }
    void TearDown() override { freeSlots(&buffer); }

    void write(const std::string& text) {
        std::vector<char> copy(text.begin(), text.end());
        copy.push_back('\0');
        writeSlot(&buffer, copy.data());
    }
    // Reads one entry; "(null)" for a null entry.
    std::string read() {
        EXPECT_EQ(slotsEmpty(&buffer), 0) << "read from an empty buffer";
        const char* text = readSlot(&buffer);
        return text ? text : "(null)";
    }
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        while (!slotsEmpty(&buffer)) out.push_back(read());
        return out;
    }

    cBuffer buffer;
};

TEST_F(SlotBuffer, TextsComeOutOnePerReadInTheOrderWritten) {
    init(5);
    EXPECT_NE(slotsEmpty(&buffer), 0);
    write("3,120,400");
    write("3,130,400");
    EXPECT_EQ(slotsEmpty(&buffer), 0);
    EXPECT_EQ(read(), "3,120,400");
    EXPECT_EQ(read(), "3,130,400");
    EXPECT_NE(slotsEmpty(&buffer), 0);
    EXPECT_EQ(readSlot(&buffer), nullptr);

    // Interleaved writes and reads keep the order across the wrap of the ring.
    std::vector<std::string> expected, got;
    for (int i = 0; i < 24; i++) {
        write(std::to_string(i));
        expected.push_back(std::to_string(i));
        if (i % 3 == 2)
            for (int r = 0; r < 3; r++) got.push_back(read());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(slotsOverwritten(&buffer), 0);
}

TEST_F(SlotBuffer, AFullBufferOverwritesTheOldestAndCountsIt) {
    init(5);
    for (int i = 1; i <= 5; i++) write("text " + std::to_string(i));
    EXPECT_EQ(slotsOverwritten(&buffer), 0);
    write("text 6");  // returns at once and keeps the buffer usable
    EXPECT_EQ(slotsOverwritten(&buffer), 1);
    for (int i = 7; i <= 12; i++) write("text " + std::to_string(i));
    EXPECT_EQ(slotsOverwritten(&buffer), 7);
    EXPECT_EQ(drain(), (std::vector<std::string>{"text 8", "text 9", "text 10", "text 11", "text 12"}));

    write("after");
    EXPECT_EQ(drain(), std::vector<std::string>{"after"});
    EXPECT_EQ(slotsOverwritten(&buffer), 7);
}

TEST_F(SlotBuffer, NullTextsAreKeptAsNullEntriesInTheirPlace) {
    init(3);
    write("a");
    writeSlot(&buffer, nullptr);
    write("b");
    EXPECT_EQ(drain(), (std::vector<std::string>{"a", "(null)", "b"}));

    // A null entry reuses a slot that held a text, and a text reuses one that held null.
    writeSlot(&buffer, nullptr);
    write("c");
    writeSlot(&buffer, nullptr);
    writeSlot(&buffer, nullptr);  // overwrites "(null)" of the first write
    EXPECT_EQ(drain(), (std::vector<std::string>{"c", "(null)", "(null)"}));
}

TEST_F(SlotBuffer, AFiledTextIsACopyThatLaterWritesDoNotTouch) {
    init(4);
    char source[32] = "3,120,400";
    writeSlot(&buffer, source);
    std::strcpy(source, "9,999,999");  // the transport reuses its buffer
    writeSlot(&buffer, source);

    char* first = readSlot(&buffer);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "3,120,400");
    EXPECT_NE(first, source);
    // Writable: the client splits it in place. Its own copy in the next entry is untouched.
    first[1] = '\0';
    EXPECT_STREQ(first, "3");
    EXPECT_EQ(read(), "9,999,999");

    // A text read out stays intact while the others are read (until the next write).
    write("one");
    write("two");
    char* one = readSlot(&buffer);
    ASSERT_NE(one, nullptr);
    EXPECT_FALSE(slotsEmpty(&buffer));
    EXPECT_EQ(read(), "two");
    EXPECT_STREQ(one, "one");
}

TEST_F(SlotBuffer, CleanEmptiesAndTheBufferRefillsToCapacity) {
    init(10);
    for (int i = 0; i < 7; i++) write("old " + std::to_string(i));
    read();  // leaves the ring's head off slot 0
    cleanSlots(&buffer);
    EXPECT_NE(slotsEmpty(&buffer), 0);
    EXPECT_EQ(readSlot(&buffer), nullptr);

    std::vector<std::string> expected;
    for (int i = 0; i < 10; i++) {
        write("new " + std::to_string(i));
        expected.push_back("new " + std::to_string(i));
    }
    EXPECT_EQ(slotsOverwritten(&buffer), 0);  // all ten fit again
    EXPECT_EQ(drain(), expected);
}

TEST_F(SlotBuffer, ATextLongerThanTheSlotIsCut) {
    init(2);
    const std::string longest(kSlotTextMax, 'x');
    write(longest);
    write(longest + "tail that does not fit");
    EXPECT_EQ(read(), longest);
    EXPECT_EQ(read(), longest);
    write("");
    EXPECT_EQ(read(), "");
}

TEST_F(SlotBuffer, ASizeBelowOneGivesOneSlot) {
    for (int size : {0, -3}) {
        init(size);
        EXPECT_EQ(buffer.size, 1);
        EXPECT_NE(slotsEmpty(&buffer), 0);
        write("first");
        write("second");
        EXPECT_EQ(slotsOverwritten(&buffer), 1);
        EXPECT_EQ(drain(), std::vector<std::string>{"second"});
        freeSlots(&buffer);
    }
}

TEST_F(SlotBuffer, AFreedBufferDropsTextsAndReadsEmpty) {
    init(3);
    write("kept?");
    freeSlots(&buffer);
    EXPECT_NE(slotsEmpty(&buffer), 0);
    write("dropped");
    EXPECT_EQ(readSlot(&buffer), nullptr);
    EXPECT_EQ(slotsOverwritten(&buffer), 0);
    cleanSlots(&buffer);
    freeSlots(&buffer);  // twice is harmless
}

}  // namespace
