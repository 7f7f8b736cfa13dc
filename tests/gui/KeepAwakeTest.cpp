#include <gtest/gtest.h>

#include "Logind.h"
#include "power/KeepAwake.h"

using namespace guitest;

// These run on a desktop where only logind offers a sleep lock.

TEST(KeepAwakeWithLogind, HoldsOneSleepBlockLockUntilReleased)
{
    KeepAwake request;
    ASSERT_TRUE(request.Take(nullptr));
    EXPECT_STREQ(request.Holder(), "org.freedesktop.login1");
    const std::vector<Inhibitor> locks = OwnLogindInhibitors();
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].what, "sleep");
    EXPECT_EQ(locks[0].who, "Lumivel");
    EXPECT_EQ(locks[0].mode, "block");
    EXPECT_FALSE(locks[0].why.empty());

    request.Release();
    EXPECT_STREQ(request.Holder(), "");
    EXPECT_TRUE(OwnLogindInhibitors().empty());
}

TEST(KeepAwakeWithLogind, TakingAgainStillHoldsJustOneLock)
{
    KeepAwake request;
    ASSERT_TRUE(request.Take(nullptr));
    ASSERT_TRUE(request.Take(nullptr));
    EXPECT_EQ(OwnLogindInhibitors().size(), 1u);
}

TEST(KeepAwakeWithLogind, ReleaseIsHarmlessWhenNothingIsHeldAndTwice)
{
    KeepAwake request;
    request.Release();
    ASSERT_TRUE(request.Take(nullptr));
    request.Release();
    request.Release();
    EXPECT_TRUE(OwnLogindInhibitors().empty());
}

TEST(KeepAwakeWithLogind, DestroyingTheObjectReleasesTheLock)
{
    {
        KeepAwake request;
        ASSERT_TRUE(request.Take(nullptr));
        ASSERT_EQ(OwnLogindInhibitors().size(), 1u);
    }
    EXPECT_TRUE(OwnLogindInhibitors().empty());
}

TEST(KeepAwakeWithLogind, TwoRequestsAreIndependent)
{
    KeepAwake first, second;
    ASSERT_TRUE(first.Take(nullptr));
    ASSERT_TRUE(second.Take(nullptr));
    EXPECT_EQ(OwnLogindInhibitors().size(), 2u);
    first.Release();
    EXPECT_EQ(OwnLogindInhibitors().size(), 1u);
    EXPECT_STREQ(second.Holder(), "org.freedesktop.login1");
}
