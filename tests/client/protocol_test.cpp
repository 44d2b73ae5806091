// The outgoing movement message and the reading of number fields.

#include <climits>

#include "client_test_support.h"
#include "stdout_capture.h"

namespace {

using client_test::ClientTest;

using ProtocolTest = ClientTest;

TEST_F(ProtocolTest, MovementMessageCarriesTheClientId) {
    // The id set here must come back as the first field of both messages, which shows that it is
    // read from the connection.
    connection->client_id = 2;
    char left[] = "left";
    char up[] = "up";
    movePlayer(left);
    movePlayer(up);
    EXPECT_EQ(fakes::callTexts(), (std::vector<std::string>{"send_data(2,left)", "send_data(2,up)"}));
    EXPECT_EQ(fakes::calls()[0].object, connection);
}

TEST_F(ProtocolTest, MovementMessageIsCutTo511Characters) {
    connection->client_id = 6;
    std::string word(600, 'w');
    movePlayer(word.data());
    std::vector<std::string> texts = fakes::callTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The limit covers the whole message, id and comma included: "6," takes 2 characters, which
    // leaves 509 of the 600 for the word.
    EXPECT_EQ(texts[0], "send_data(6," + std::string(509, 'w') + ")");
}

TEST_F(ProtocolTest, FailedSendIsNotRetriedOrLogged) {
    // The fake now reports failure for the send. The single recorded call shows there was no
    // second attempt, and the empty capture shows that nothing was printed.
    fakes::knobs().sendResult = -1;
    char right[] = "right";
    std::vector<std::string> lines = capturedLines([&] { movePlayer(right); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(fakes::callTexts(), std::vector<std::string>{"send_data(1,right)"});
}

struct NumberCase {
    const char* field;
    int value;
};

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, ReadsLikeAtoi) { EXPECT_EQ(readNumber(GetParam().field), GetParam().value); }

// Reading stops at the first character that is not a digit, so "12x" gives 12 and "x1" gives 0.
// Values outside the int range are clamped: 99999999999 becomes INT_MAX. A null field must give 0,
// a case where atoi itself has no defined result.
INSTANTIATE_TEST_SUITE_P(Fields, ReadNumberTest,
                         ::testing::Values(NumberCase{"120", 120}, NumberCase{"12x", 12}, NumberCase{"0042", 42},
                                           NumberCase{"-7", -7}, NumberCase{"+5", 5}, NumberCase{" \t9", 9},
                                           NumberCase{"", 0}, NumberCase{"x1", 0}, NumberCase{"-", 0},
                                           NumberCase{"1 2", 1}, NumberCase{"2147483647", INT_MAX},
                                           NumberCase{"99999999999", INT_MAX}, NumberCase{"-99999999999", INT_MIN},
                                           NumberCase{nullptr, 0}));

}  // namespace
