// Incoming messages from the receive path to the world: each message goes through
// listenEventBuffer (on a scripted transport) into its slot buffer, then runData
// takes it out and applies it. Every case checks the exact log lines, the change to
// the world, the player count and the state, and the drawing and sleeping calls.

#include <climits>
#include <functional>

#include "client_test_support.h"
#include "network/events.h"
#include "stdout_capture.h"

namespace {

using client_test::ClientTest;

// Filter for callTexts: a call is kept when its text starts with one of these, so "drawWinScr"
// matches "drawWinScr(800,600,1)" and calls of other kinds stay out of the comparison.
const std::vector<std::string> WIN_CALLS_PREFIXES = {"startDraw", "drawWinScr", "endDraw", "SDL_Delay"};

// One row of the message table. The constructor's defaults describe a message that leaves the
// round going: six players, state gRunning, nothing drawn and no sleep. A row therefore spells out
// the last three values only when its message changes one of them.
struct MessageCase {
    MessageCase(const char* name_, const char* message_, std::vector<std::string> receiveLines_,
                std::vector<std::string> applyLines_, std::function<void(world&)> change_, int players_ = 6,
                gState after_ = gRunning, std::vector<std::string> screenCalls_ = {})
        : name(name_), message(message_), receiveLines(std::move(receiveLines_)), applyLines(std::move(applyLines_)),
          change(std::move(change_)), players(players_), after(after_), screenCalls(std::move(screenCalls_)) {}

    const char* name;
    const char* message;
    std::vector<std::string> receiveLines;  // what the receive thread logs
    std::vector<std::string> applyLines;    // what runData(0), runData(1), runData(2) log
    std::function<void(world&)> change;     // applied to a copy of the world before
    int players;                            // no_players afterwards
    gState after;                           // the state afterwards
    std::vector<std::string> screenCalls;   // drawing and sleeping calls, in order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure output;
// without it the record would be dumped as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// The calls a win makes, in order. The ten seconds appear as a recorded SDL_Delay(10000), because
// the fixture puts a recording function in place of the real sleep.
std::vector<std::string> winCalls(int team) {
    return {"startDraw", "drawWinScr(800,600," + std::to_string(team) + ")", "endDraw", "SDL_Delay(10000)"};
}

// The record is the zero-based array index, whereas messages carry one-based player ids: id 3 in
// "1,3,120,400" is record 2. The lambda captures by value because it is stored in the table and
// runs long after this call has returned.
auto movePlayerTo(int record, int x, int y) {
    return [=](world& w) {
        w.players[record].box.x = x;
        w.players[record].box.y = y;
    };
}

// Object messages carry the array index itself, so "2,17,300,200" moves record 17, with none of
// the shift by one that player ids need.
auto moveObjectTo(int record, int x, int y) {
    return [=](world& w) {
        w.objects[record].box.x = x;
        w.objects[record].box.y = y;
    };
}

// A callable that does nothing, so that the test can call change for every row; calling an empty
// std::function would throw. It has to stay above the table, which copies it while the file's
// globals are initialised from top to bottom.
const std::function<void(world&)> unchanged = [](world&) {};

// The local player has client id 1: player record 0, team 1.
const MessageCase MESSAGES[] = {
    {"PlayerCoordinates",
     "1,3,120,400",
     {"Data 1,3,120,400", "Write 3,120,400 to slot 1"},
     {"Get data 3,120,400 from slot 1", "Change player coordinate to [120, 400]"},
     movePlayerTo(2, 120, 400)},
    {"FifthFieldIgnored",
     "1,3,120,400,9",
     {"Data 1,3,120,400,9", "Write 3,120,400,9 to slot 1"},
     {"Get data 3,120,400,9 from slot 1", "Change player coordinate to [120, 400]"},
     movePlayerTo(2, 120, 400)},
    {"EmptyFieldReadsZero",
     "1,3,,400",
     {"Data 1,3,,400", "Write 3,,400 to slot 1"},
     {"Get data 3,,400 from slot 1", "Change player coordinate to [0, 400]"},
     movePlayerTo(2, 0, 400)},
    {"NumbersReadLikeAtoi",
     "1,6,12x,-7",
     {"Data 1,6,12x,-7", "Write 6,12x,-7 to slot 1"},
     {"Get data 6,12x,-7 from slot 1", "Change player coordinate to [12, -7]"},
     movePlayerTo(5, 12, -7)},
    {"MissingY", "1,3,120", {"Data 1,3,120", "Write 3,120 to slot 1"}, {"Get data 3,120 from slot 1"}, unchanged},
    {"MissingX", "1,3", {"Data 1,3", "Write 3 to slot 1"}, {"Get data 3 from slot 1"}, unchanged},
    {"ObjectCoordinates",
     "2,17,300,200",
     {"Data 2,17,300,200", "Write 17,300,200 to slot 2"},
     {"Get data 17,300,200 from slot 2", "Change object coordinate to [300, 200]"},
     moveObjectTo(17, 300, 200)},
    {"FirstObject",
     "2,0,64,480",
     {"Data 2,0,64,480", "Write 0,64,480 to slot 2"},
     {"Get data 0,64,480 from slot 2", "Change object coordinate to [64, 480]"},
     moveObjectTo(0, 64, 480)},
    {"LastObject",
     "2,99,-5,7",
     {"Data 2,99,-5,7", "Write 99,-5,7 to slot 2"},
     {"Get data 99,-5,7 from slot 2", "Change object coordinate to [-5, 7]"},
     moveObjectTo(99, -5, 7)},
    {"NoPlayers",
     "3,4,noplayers",
     {"Data 3,4,noplayers", "Write 4,noplayers to slot 3"},
     {"Get data 4,noplayers from slot 3"},
     unchanged,
     4,
     gInit},
    {"NoPlayersZero",
     "3,0,noplayers",
     {"Data 3,0,noplayers", "Write 0,noplayers to slot 3"},
     {"Get data 0,noplayers from slot 3"},
     unchanged,
     0,
     gInit},
    {"QuitWithTrailingField",
     "3,2,quit,later",
     {"Data 3,2,quit,later", "Write 2,quit,later to slot 3"},
     {"Get data 2,quit,later from slot 3", "Player 2 has quit, what shall we do?"},
     unchanged},
    {"WinOfOtherTeam",
     "3,,win",
     {"Data 3,,win", "Write ,win to slot 3"},
     {"Get data ,win from slot 3", "I loose, to bad! (My team sucks ...)"},
     unchanged,
     6,
     gEnd,
     winCalls(0)},
    {"WinOfOwnTeam",
     "3,1,win",
     {"Data 3,1,win", "Write 1,win to slot 3"},
     {"Get data 1,win from slot 3", "My team won! We are the winners ..."},
     unchanged,
     6,
     gEnd,
     winCalls(1)},
    {"WinWithTrailingField",
     "3,1,win,now",
     {"Data 3,1,win,now", "Write 1,win,now to slot 3"},
     {"Get data 1,win,now from slot 3", "My team won! We are the winners ..."},
     unchanged,
     6,
     gEnd,
     winCalls(1)},
    {"CapitalisedWord",
     "3,1,WIN",
     {"Data 3,1,WIN", "Write 1,WIN to slot 3"},
     {"Get data 1,WIN from slot 3"},
     unchanged},
    {"WordWithBlank",
     "3,1,win ",
     {"Data 3,1,win ", "Write 1,win  to slot 3"},
     {"Get data 1,win  from slot 3"},
     unchanged},
    {"UnknownWord", "3,5,bye", {"Data 3,5,bye", "Write 5,bye to slot 3"}, {"Get data 5,bye from slot 3"}, unchanged},
    {"ControlWithoutWord", "3,1", {"Data 3,1", "Write 1 to slot 3"}, {"Get data 1 from slot 3"}, unchanged},
    {"TypeFour", "4,1,2,3", {"Data 4,1,2,3"}, {}, unchanged},
    {"TypeZero", "0,1,2,3", {"Data 0,1,2,3"}, {}, unchanged},
    {"TypeNotANumber", "x,1,2,3", {"Data x,1,2,3"}, {}, unchanged},
    {"NoCommaNoNumber", "hello", {"Data hello"}, {}, unchanged},
    {"EmptyMessage", "", {"Data "}, {}, unchanged},
    {"LonePlayerType", "1", {"Data 1", "Write (null) to slot 1"}, {"Get data (null) from slot 1"}, unchanged},
    {"LoneControlType", "3", {"Data 3", "Write (null) to slot 3"}, {"Get data (null) from slot 3"}, unchanged},
    // Ids outside the world tables are dropped with a line that names them.
    {"PlayerIdZero",
     "1,0,5,5",
     {"Data 1,0,5,5", "Write 0,5,5 to slot 1"},
     {"Get data 0,5,5 from slot 1", "Dropped player coordinate event: no player with id 0"},
     unchanged},
    {"PlayerIdSeven",
     "1,7,5,5",
     {"Data 1,7,5,5", "Write 7,5,5 to slot 1"},
     {"Get data 7,5,5 from slot 1", "Dropped player coordinate event: no player with id 7"},
     unchanged},
    {"PlayerIdNegative",
     "1,-1,5,5",
     {"Data 1,-1,5,5", "Write -1,5,5 to slot 1"},
     {"Get data -1,5,5 from slot 1", "Dropped player coordinate event: no player with id -1"},
     unchanged},
    {"PlayerIdHuge",
     "1,99999999999,5,5",
     {"Data 1,99999999999,5,5", "Write 99999999999,5,5 to slot 1"},
     {"Get data 99999999999,5,5 from slot 1", "Dropped player coordinate event: no player with id 2147483647"},
     unchanged},
    {"ObjectIndexHundred",
     "2,100,1,1",
     {"Data 2,100,1,1", "Write 100,1,1 to slot 2"},
     {"Get data 100,1,1 from slot 2", "Dropped object coordinate event: no object with index 100"},
     unchanged},
    {"ObjectIndexNegative",
     "2,-1,1,1",
     {"Data 2,-1,1,1", "Write -1,1,1 to slot 2"},
     {"Get data -1,1,1 from slot 2", "Dropped object coordinate event: no object with index -1"},
     unchanged},
    {"PlayerCountSeven",
     "3,7,noplayers",
     {"Data 3,7,noplayers", "Write 7,noplayers to slot 3"},
     {"Get data 7,noplayers from slot 3", "Dropped player count 7: a round takes 0 to 6 players"},
     unchanged},
    {"PlayerCountNegative",
     "3,-1,noplayers",
     {"Data 3,-1,noplayers", "Write -1,noplayers to slot 3"},
     {"Get data -1,noplayers from slot 3", "Dropped player count -1: a round takes 0 to 6 players"},
     unchanged},
};

// Joins the usual fixture to a table row, so every message starts with fresh fakes, empty slot
// buffers and a newly set up round.
class MessageTest : public ClientTest, public ::testing::WithParamInterface<MessageCase> {};

// Takes one message through both halves. For "1,3,120,400" the leading 1 picks cb[0], which the
// log calls slot 1, and "3,120,400" is filed there. runData(0) then takes it out and moves player
// record 2 to 120,400, while runData(1) and runData(2) find nothing and log nothing. A type
// outside 1 to 3 is logged on receipt and filed nowhere.
TEST_P(MessageTest, IsFiledAndApplied) {
    const MessageCase& c = GetParam();
    fakes::knobs().messages = {c.message};
    fakes::knobs().onLastMessage = [] { state = gExit; };  // the thread ends after this message
    std::vector<std::string> received = capturedLines([] { listenEventBuffer(); });
    EXPECT_EQ(received, c.receiveLines);

    // The receive half ended with gExit. Going back to gRunning lets the check of the final state
    // show what applying the message did, such as gInit after an accepted "noplayers" or gEnd
    // after "win".
    state = gRunning;
    // The row's change is made to a full copy, and the two worlds are then compared byte by byte.
    // A handler that also touched another record or another field of the same record would fail.
    world expected = gameWorld;
    c.change(expected);
    std::vector<std::string> applied = capturedLines([] {
        // Visits the buffers in the order players, objects, control, one event at most from each.
        // A row's single message is therefore applied by exactly one of these calls, if it was
        // filed at all.
        for (int i = 0; i < 3; ++i) {
            runData(i);
        }
    });
    EXPECT_EQ(applied, c.applyLines);
    EXPECT_EQ(client_test::worldDifference(expected, gameWorld), "");
    EXPECT_EQ(no_players, c.players);
    EXPECT_EQ(state.load(), c.after);
    EXPECT_EQ(fakes::callTexts(WIN_CALLS_PREFIXES), c.screenCalls);
    for (cBuffer* buffer : cb) {
        // slotsEmpty gives non-zero for an empty buffer. This holds for dropped and unknown
        // messages too: an event with a bad id is still taken out of its slot.
        EXPECT_NE(slotsEmpty(buffer), 0) << "each message is applied in the one turn";
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Messages, MessageTest, ::testing::ValuesIn(MESSAGES),
                         [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

using EventTest = ClientTest;

// Adds up the three return values, so a buffer reported as served while empty would show as a
// non-zero sum. An empty buffer must also produce no log line, not even "Get data".
TEST_F(EventTest, EmptySlotBufferDoesNothing) {
    world before = gameWorld;
    int taken = 0;
    std::vector<std::string> lines = capturedLines([&] {
        for (int i = 0; i < 3; ++i) {
            taken += runData(i);
        }
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(client_test::worldDifference(before, gameWorld), "");
    EXPECT_EQ(state.load(), gRunning);
    EXPECT_TRUE(fakes::calls().empty());
}

// Index 1 is the object buffer, which the log calls slot 2.
TEST_F(EventTest, OneEventPerSlotBufferAndCallOldestFirst) {
    client_test::fileEvent(1, "3,10,11");
    client_test::fileEvent(1, "4,20,21");
    client_test::fileEvent(1, "3,30,31");
    std::vector<std::vector<std::string>> turns;
    // Each call is captured separately: a call that drained more than one event would put extra
    // lines into its turn and leave later turns short.
    for (int turn = 0; turn < 3; ++turn) {
        turns.push_back(capturedLines([] { runData(1); }));
    }
    EXPECT_EQ(turns[0],
              (std::vector<std::string>{"Get data 3,10,11 from slot 2", "Change object coordinate to [10, 11]"}));
    EXPECT_EQ(turns[1],
              (std::vector<std::string>{"Get data 4,20,21 from slot 2", "Change object coordinate to [20, 21]"}));
    EXPECT_EQ(turns[2],
              (std::vector<std::string>{"Get data 3,30,31 from slot 2", "Change object coordinate to [30, 31]"}));
    // Object 3 was moved twice, to 10,11 and then to 30,31. Finding 30 here confirms that the
    // newer event was applied last.
    EXPECT_EQ(gameWorld.objects[3].box.x, 30);
    EXPECT_EQ(gameWorld.objects[4].box.y, 21);
    EXPECT_NE(slotsEmpty(cb[1]), 0);
}

// Calls runEvent directly, because the path through the buffers doesn't reach this log line: for a
// message of just "1", runData logs "Get data (null) from slot 1" and nothing more.
TEST_F(EventTest, NullEventTextIsDiscarded) {
    world before = gameWorld;
    std::vector<std::string> lines = capturedLines([] { runEvent(1, nullptr); });
    EXPECT_EQ(lines, std::vector<std::string>{"Incomplete packet string, discarding event action"});
    EXPECT_EQ(client_test::worldDifference(before, gameWorld), "");
}

TEST_F(EventTest, TypesOutsideOneToThreeChangeNothing) {
    world before = gameWorld;
    std::vector<std::string> lines = capturedLines([] {
        // Id 3 with 120,400 would be valid for both a player and an object, so it is the type
        // alone that makes these calls do nothing. Unlike an id out of range, an unknown type is
        // ignored without a log line.
        for (int type : {0, -1, 4}) {
            // A local array, rebuilt in each pass, gives every type the same text even if a call
            // writes into it.
            char text[] = "3,120,400";
            runEvent(type, text);
            updateCoordinates(type, 3, 120, 400);
        }
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(client_test::worldDifference(before, gameWorld), "");
    EXPECT_EQ(state.load(), gRunning);
}

// "win" reads the local player's team only for a client id that names a player record.
TEST_F(EventTest, WinWithUnknownLocalPlayerStillEndsTheRound) {
    // The two ids lie just outside the valid range of 1 to 6, one on either side.
    for (uint32_t id : {0u, 7u}) {
        connection->client_id = id;
        // The first pass leaves gEnd behind; without this reset the second pass would find the
        // expected state already there.
        state = gRunning;
        fakes::clearCalls();
        client_test::fileEvent(2, "1,win");
        std::vector<std::string> lines = capturedLines([] { runData(2); });
        EXPECT_EQ(lines, (std::vector<std::string>{"Get data 1,win from slot 3", "Team 1 won; the local player id " +
                                                                                     std::to_string(id) +
                                                                                     " is unknown, so is my team"}));
        EXPECT_EQ(state.load(), gEnd);
        EXPECT_EQ(fakes::callTexts(WIN_CALLS_PREFIXES), winCalls(1));
    }
}

// Complements the table's win rows, where the local player is in team 1. Here the same two
// messages must give the opposite results: team 0 wins for this player and team 1 loses. The
// second event is applied although the first has already ended the round, since runData doesn't
// wait for gRunning.
TEST_F(EventTest, WinComparesTheTeamOfTheLocalPlayer) {
    connection->client_id = 4;  // player record 3, team 0
    client_test::fileEvent(2, "0,win");
    client_test::fileEvent(2, "1,win");
    EXPECT_EQ(capturedLines([] { runData(2); }),
              (std::vector<std::string>{"Get data 0,win from slot 3", "My team won! We are the winners ..."}));
    EXPECT_EQ(capturedLines([] { runData(2); }),
              (std::vector<std::string>{"Get data 1,win from slot 3", "I loose, to bad! (My team sucks ...)"}));
}

// The win screen and its ten seconds run with the control buffer's mutex held: the
// receive thread cannot file a control message until the pause is over.
TEST_F(EventTest, WinHoldsTheControlBufferMutexThroughThePause) {
    // Static, because the thread function is a plain function pointer and can't capture locals.
    // acquiredDuringPause starts as true, so the test fails if the pause never runs and the flag
    // is never sampled.
    static std::atomic<bool> acquired{false};
    static std::atomic<bool> acquiredDuringPause{true};
    static SDL_Thread* other = nullptr;
    acquired = false;
    // Runs in place of the ten-second sleep, on the thread that is inside runData, which is the
    // moment at which the mutex should be held. The fixture's TearDown puts SDL_Delay back.
    clientDelayFunction = [](Uint32 milliseconds) {
        fakes::recordDelay(milliseconds);
        // The attempt needs a second thread: SDL mutexes are recursive, so locking again from the
        // thread that holds it would succeed and prove nothing.
        other = SDL_CreateThread(
            [](void*) {
                SDL_mutexP(b_lock[2]);  // as the receive thread does to file a control message
                acquired = true;
                SDL_mutexV(b_lock[2]);
                return 0;
            },
            nullptr);
        SDL_Delay(100);  // ample time for the other thread to take a free mutex
        // Sampled before the pause returns. Once runData goes on and releases the mutex, the other
        // thread gets it and the flag changes.
        acquiredDuringPause = acquired.load();
    };
    client_test::fileEvent(2, "1,win");
    capturedLines([] { runData(2); });
    // Stays null if the pause was never reached or the thread couldn't be created; either way
    // there is no thread to wait for.
    ASSERT_NE(other, nullptr);
    SDL_WaitThread(other, nullptr);  // runData has released the mutex by now
    EXPECT_FALSE(acquiredDuringPause);
    // Shows that the other thread was only held up: after the join it must have got the mutex, so
    // runData did release it.
    EXPECT_TRUE(acquired);
}

}  // namespace
