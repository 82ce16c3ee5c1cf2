#include "base/poison_lock.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace tavin {
namespace {

struct Boom : std::runtime_error {
  Boom() : std::runtime_error("boom") {}
};

// Throws out of a scope that holds the lock, after half-changing the value.
void fail_while_holding(PoisonLock<std::string>& lock) {
  try {
    auto guard = lock.lock();
    *guard = "half changed";
    throw Boom();
  } catch (const Boom&) {
  }
}

TEST(PoisonLockTest, NormalScopesLeaveTheLockUsable) {
  PoisonLock<std::string> lock("text", "start");
  {
    auto guard = lock.lock_if_usable();
    ASSERT_TRUE(guard);
    **guard = "changed";
  }
  {
    auto guard = lock.lock();
    try {
      throw Boom();  // caught inside the holding scope: nothing leaves it
    } catch (const Boom&) {
    }
  }
  EXPECT_TRUE(lock.lock_if_usable().has_value());
  auto guard = lock.lock_if_usable();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, "changed");
}

TEST(PoisonLockTest, ExceptionLeavingAHoldingScopeMakesItUnusable) {
  PoisonLock<std::string> lock("text", "start");
  fail_while_holding(lock);
  EXPECT_FALSE(lock.lock_if_usable().has_value());
  EXPECT_FALSE(lock.lock_if_usable().has_value());
  EXPECT_FALSE(lock.lock_if_usable().has_value()) << "unusable for good";
}

TEST(PoisonLockTest, EarlyReleaseAndMovedGuardsKeepTheLockUsable) {
  PoisonLock<int> lock("number", 1);
  try {
    auto guard = lock.lock();
    auto moved = std::move(guard);
    *moved = 2;
    moved.release();  // let go before the failure
    throw Boom();
  } catch (const Boom&) {
  }
  EXPECT_TRUE(lock.lock_if_usable().has_value());
  EXPECT_EQ(*lock.lock(), 2);
}

// A guard taken and dropped while an unrelated exception unwinds (in a
// destructor) did not fail itself, so it must not mark the lock.
TEST(PoisonLockTest, GuardUsedDuringUnwindingOfAnotherFailureStaysUsable) {
  PoisonLock<int> lock("number", 0);
  struct TouchOnUnwind {
    PoisonLock<int>& lock;
    ~TouchOnUnwind() {
      auto guard = lock.lock();
      *guard = 7;
    }
  };
  try {
    TouchOnUnwind touch{lock};
    throw Boom();
  } catch (const Boom&) {
  }
  EXPECT_TRUE(lock.lock_if_usable().has_value());
  EXPECT_EQ(*lock.lock(), 7);
}

// Under a verdict, the handler of running out of memory makes usable again
// a lock the failure left outside any change; a failure leaving a change,
// or any other failure, leaves it unusable.
TEST(PoisonLockTest, OutOfMemoryOutsideAChangeCanBeForgiven) {
  struct Case {
    const char* what;
    bool out_of_memory;
    bool in_change;
    bool usable;
  };
  const Case cases[] = {
      {"out of memory outside a change", true, false, true},
      {"out of memory inside a change", true, true, false},
      {"another failure outside a change", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoisonLock<int> lock("number", 0);
    {
      OutOfMemoryVerdict verdict;
      try {
        const auto fail = [&] {
          if (c.out_of_memory) throw std::bad_alloc();
          throw Boom();
        };
        auto guard = lock.lock();
        if (c.in_change) {
          auto change = guard.change();
          fail();
        }
        fail();
      } catch (const std::bad_alloc&) {
        verdict.lift_marks();
      } catch (const Boom&) {
      }
    }
    EXPECT_EQ(lock.lock_if_usable().has_value(), c.usable);
  }
}

TEST(PoisonLockDeathTest, LockOnAnUnusableLockAbortsWithAClearMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PoisonLock<std::string> lock("database", "start");  // the name given when it was made
  fail_while_holding(lock);
  EXPECT_DEATH((void)lock.lock(),
               "TavinDB: fatal internal error: the database lock is unusable after an earlier failure");
}

}  // namespace
}  // namespace tavin
