// The picture of the world and the two screens, on the recording draw fake.

#include "client_test_support.h"
#include "draw/frame.h"

namespace {

using client_test::ClientTest;
using Texts = std::vector<std::string>;

using DrawTest = ClientTest;

// The fixture creates the records once per process, so these are the values start-up gives. The
// drawing calls pass them on: pColor appears in drawPlayers as 0,255,255 and oColor in drawObjects
// as 0,0,255.
TEST_F(DrawTest, ColoursAreSetAtStartUp) {
    EXPECT_EQ(pColor->r, 0);
    EXPECT_EQ(pColor->g, 255);
    EXPECT_EQ(pColor->b, 255);
    EXPECT_EQ(oColor->r, 0);
    EXPECT_EQ(oColor->g, 0);
    EXPECT_EQ(oColor->b, 255);
}

TEST_F(DrawTest, PictureIsExactlyFiveCallsWithTheCurrentPlayerCount) {
    // The count must be read afresh on each call: after 6, a count of 4 has to give
    // drawPlayers(4,...), while drawObjects stays at 100.
    for (int count : {6, 4, 0}) {
        no_players = count;
        fakes::clearCalls();
        drawGraphics();
        std::vector<fakes::Call> calls = fakes::calls();
        EXPECT_EQ(fakes::callTexts(), (Texts{"startDraw", "drawBackground(800,600)", "drawObjects(100,0,0,255)",
                                             "drawPlayers(" + std::to_string(count) + ",0,255,255)", "endDraw"}));
        ASSERT_EQ(calls.size(), 5u);
        // Compares addresses, so the picture has to be drawn from gameWorld itself; an equal copy
        // would fail.
        EXPECT_EQ(calls[2].object, &gameWorld);
        EXPECT_EQ(calls[3].object, &gameWorld);
    }
}

TEST_F(DrawTest, ScreensAreBrackets) {
    drawLoadScreen();
    EXPECT_EQ(fakes::callTexts(), (Texts{"startDraw", "drawLoadScr(800,600)", "endDraw"}));
    for (int team : {0, 1, 7}) {  // the number as received
        fakes::clearCalls();
        drawWinScreen(team);
        EXPECT_EQ(fakes::callTexts(),
                  (Texts{"startDraw", "drawWinScr(800,600," + std::to_string(team) + ")", "endDraw"}));
    }
}

}  // namespace
