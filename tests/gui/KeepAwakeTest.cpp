/*
 * Checks KeepAwake against the running logind service, judging it by the locks the service lists
 * for this process as well as by what the object says of itself. Take answers later through a
 * callback, so the tests pump the main loop between asking and checking. Locks are counted for the
 * whole process, so one left behind by a test would upset the counts of the next in the same run.
 */
#include <memory>

#include <gtest/gtest.h>

#include "GuiTest.h"
#include "Logind.h"
#include "power/KeepAwake.h"

using namespace guitest;

namespace {

// Asks and lets the main loop run until the answer comes; false if it was a refusal or never
// came.
bool TakeAndWait(KeepAwake& request)
{
    int answers = 0;
    bool granted = false;
    request.Take(nullptr, [&](bool g) {
        ++answers;
        granted = g;
    });
    PumpUntil([&] { return answers > 0; }, 10000);
    // Exactly one answer is required: a grant reported twice counts as a failure here.
    return answers == 1 && granted;
}

} // namespace

// These run on a desktop where only logind grants the request, with an idle lock.

TEST(KeepAwakeWithLogind, HoldsOneIdleBlockLockUntilReleased)
{
    KeepAwake request;
    ASSERT_TRUE(TakeAndWait(request));
    EXPECT_STREQ(request.Holder(), "org.freedesktop.login1");
    // Has to be an ASSERT, since the lines below index the first lock.
    ASSERT_TRUE(OwnLockCountBecomes(1));
    const std::vector<Inhibitor> locks = OwnLogindInhibitors();
    EXPECT_EQ(locks[0].what, "idle");
    EXPECT_EQ(locks[0].who, "Lumivel");
    EXPECT_EQ(locks[0].mode, "block");
    EXPECT_FALSE(locks[0].why.empty());

    request.Release();
    EXPECT_STREQ(request.Holder(), "");
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(KeepAwakeWithLogind, TakingAgainStillHoldsJustOneLock)
{
    KeepAwake request;
    ASSERT_TRUE(TakeAndWait(request));
    // The first grant is still held when this asks again. The count is waited for, not read once,
    // as logind may need a moment to drop a lock.
    ASSERT_TRUE(TakeAndWait(request));
    EXPECT_TRUE(OwnLockCountBecomes(1));
}

TEST(KeepAwakeWithLogind, ReleaseIsHarmlessWhenNothingIsHeldAndTwice)
{
    KeepAwake request;
    request.Release();
    ASSERT_TRUE(TakeAndWait(request));
    request.Release();
    request.Release();
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(KeepAwakeWithLogind, DestroyingTheObjectReleasesTheLock)
{
    {
        KeepAwake request;
        ASSERT_TRUE(TakeAndWait(request));
        ASSERT_TRUE(OwnLockCountBecomes(1));
    }
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(KeepAwakeWithLogind, TwoRequestsAreIndependent)
{
    KeepAwake first, second;
    ASSERT_TRUE(TakeAndWait(first));
    ASSERT_TRUE(TakeAndWait(second));
    EXPECT_TRUE(OwnLockCountBecomes(2));
    first.Release();
    EXPECT_TRUE(OwnLockCountBecomes(1));
    // Releasing the first request must leave the second one's own state alone, not just the number
    // of locks.
    EXPECT_STREQ(second.Holder(), "org.freedesktop.login1");
}

TEST(KeepAwakeWithLogind, AnswersOnceFromTheMainLoopNotBeforeTakeReturns)
{
    KeepAwake request;
    int answers = 0;
    request.Take(nullptr, [&](bool granted) {
        EXPECT_TRUE(granted);
        ++answers;
    });
    // The loop has not run since Take, so an answer counted here would have come from inside the
    // call.
    EXPECT_EQ(answers, 0);
    ASSERT_TRUE(PumpUntil([&] { return answers > 0; }, 10000));
    EXPECT_STREQ(request.Holder(), "org.freedesktop.login1");
    EXPECT_TRUE(OwnLockCountBecomes(1));
    // Gives a second, unwanted answer time to show up before the count is checked again.
    Pump(300);
    EXPECT_EQ(answers, 1);
}

// Released, taken again or destroyed before the answer comes: the answer is never passed on,
// and what arrives late is let go.
enum class BeforeTheAnswer
{
    Release,
    TakeAgain,
    Destroy
};

class KeepAwakeCutShort : public ::testing::TestWithParam<BeforeTheAnswer>
{
};

TEST_P(KeepAwakeCutShort, LeavesNoLockBehindAndNoAnswer)
{
    // Held by pointer so that the Destroy case can end the object's life in the middle of the
    // test.
    auto request = std::make_unique<KeepAwake>();
    int firstAnswers = 0, secondAnswers = 0;
    request->Take(nullptr, [&](bool) { ++firstAnswers; });
    // Nothing pumps the loop between Take and this switch, so each case acts while the answer is
    // still outstanding.
    switch (GetParam()) {
    case BeforeTheAnswer::Release:
        request->Release();
        break;
    case BeforeTheAnswer::TakeAgain:
        request->Take(nullptr, [&](bool granted) {
            EXPECT_TRUE(granted);
            ++secondAnswers;
        });
        break;
    case BeforeTheAnswer::Destroy:
        request.reset();
        break;
    }
    // Serves as the expected number of locks and of second answers: 1 when taken again, 0 when
    // released or destroyed.
    const size_t left = GetParam() == BeforeTheAnswer::TakeAgain ? 1 : 0;
    // Long enough for every answer to come, then the count must hold.
    Pump(1000);
    EXPECT_TRUE(OwnLockCountBecomes(left));
    Pump(300);
    // A matching count may be just a moment passed through, such as 0 before a late grant, so it
    // is read once more after the pause.
    EXPECT_EQ(OwnLogindInhibitors().size(), left);
    EXPECT_EQ(firstAnswers, 0);
    EXPECT_EQ(secondAnswers, static_cast<int>(left));
    // Null in the Destroy case, where there is no holder left to ask.
    if (request) {
        EXPECT_STREQ(request->Holder(), left ? "org.freedesktop.login1" : "");
    }
}

// The returned words end the test names, as in
// KeepAwakeWithLogind/KeepAwakeCutShort.LeavesNoLockBehindAndNoAnswer/Released, so they must be
// unique and free of spaces. The prefix matches the plain tests' suite, and one filter on it
// selects both.
INSTANTIATE_TEST_SUITE_P(KeepAwakeWithLogind, KeepAwakeCutShort,
                         ::testing::Values(BeforeTheAnswer::Release, BeforeTheAnswer::TakeAgain,
                                           BeforeTheAnswer::Destroy),
                         [](const ::testing::TestParamInfo<BeforeTheAnswer>& info) {
                             switch (info.param) {
                             case BeforeTheAnswer::Release:
                                 return "Released";
                             case BeforeTheAnswer::TakeAgain:
                                 return "TakenAgain";
                             default:
                                 return "Destroyed";
                             }
                         });
