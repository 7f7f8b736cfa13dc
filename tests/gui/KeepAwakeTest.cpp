#include <gtest/gtest.h>

#include "Logind.h"
#include "power/KeepAwake.h"

using namespace guitest;

// These run on a desktop where only logind grants the request, with an idle lock.

TEST(KeepAwakeWithLogind, HoldsOneIdleBlockLockUntilReleased)
{
    KeepAwake request;
    ASSERT_TRUE(request.Take(nullptr));
    EXPECT_STREQ(request.Holder(), "org.freedesktop.login1");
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
    ASSERT_TRUE(request.Take(nullptr));
    ASSERT_TRUE(request.Take(nullptr));
    EXPECT_TRUE(OwnLockCountBecomes(1));
}

TEST(KeepAwakeWithLogind, ReleaseIsHarmlessWhenNothingIsHeldAndTwice)
{
    KeepAwake request;
    request.Release();
    ASSERT_TRUE(request.Take(nullptr));
    request.Release();
    request.Release();
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(KeepAwakeWithLogind, DestroyingTheObjectReleasesTheLock)
{
    {
        KeepAwake request;
        ASSERT_TRUE(request.Take(nullptr));
        ASSERT_TRUE(OwnLockCountBecomes(1));
    }
    EXPECT_TRUE(OwnLockCountBecomes(0));
}

TEST(KeepAwakeWithLogind, TwoRequestsAreIndependent)
{
    KeepAwake first, second;
    ASSERT_TRUE(first.Take(nullptr));
    ASSERT_TRUE(second.Take(nullptr));
    EXPECT_TRUE(OwnLockCountBecomes(2));
    first.Release();
    EXPECT_TRUE(OwnLockCountBecomes(1));
    EXPECT_STREQ(second.Holder(), "org.freedesktop.login1");
}
