#include "quvane/foundation/time.hpp"

#include <cmath>
#include <chrono>
#include <limits>
#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace quvane {
namespace {

using namespace std::chrono_literals;

// Waits until the monotonic clock has moved past `time`, so that a refresh is visible.
void waitPast(TimeTracker::TimePoint time) {
  while (std::chrono::steady_clock::now() <= time) {
  }
}

TEST(Time, SystemTimeSecondsIsTheWallClock) {
  // Not std::time: it reads a coarse clock that can lag the wall clock past a second's turn.
  const auto wallClock = [] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  const uint64_t before = wallClock();
  const uint64_t seconds = systemTimeSeconds();
  const uint64_t after = wallClock();
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST(Time, TimestampDelta) {
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  const struct {
    uint64_t a;
    uint64_t b;
    int64_t delta;
  } cases[] = {
      {10, 5, -5},
      {5, 10, 5},
      {7, 7, 0},
      {max, 0, 1},  // wraps across the end of the counter
      {0, max, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timestampDelta(c.a, c.b), c.delta) << c.a << " " << c.b;
  }
}

TEST(Time, ToInt64TruncatesTowardZero) {
  const struct {
    double value;
    int64_t expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.0, 0},
      {-0.5, 0},
      {1e15 + 0.75, 1000000000000000},
      {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toInt64(c.value), c.expected) << c.value;
  }
}

TEST(Time, ToInt64SaturatesOutOfRangeAndMapsNanToZero) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  const struct {
    double value;
    int64_t expected;
  } cases[] = {
      {9223372036854775808.0, max},  // 2^63, one past the largest value
      {1e300, max},
      {std::numeric_limits<double>::infinity(), max},
      {-9223372036854777856.0, min},  // the next double below -2^63
      {-1e300, min},
      {-std::numeric_limits<double>::infinity(), min},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toInt64(c.value), c.expected) << c.value;
  }
}

TEST(Time, SteadyAfterSaturatesSpansTheClockCannotHold) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  struct Case {
    double seconds;
    Clock::time_point expected;
  };
  const Case cases[] = {
      {1.5, start + std::chrono::milliseconds(1500)},
      {-0.25, start - std::chrono::milliseconds(250)},
      {0.0, start},
      {std::nan(""), start},
      {1e10, Clock::time_point::max()},
      {1e12, Clock::time_point::max()},
      {std::numeric_limits<double>::infinity(), Clock::time_point::max()},
      {-1e12, Clock::time_point::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(steadyAfter(start, c.seconds), c.expected) << c.seconds;
  }
  // Below the clock's range but past its end from a late start: the sum saturates too.
  EXPECT_EQ(steadyAfter(Clock::time_point::max() - std::chrono::seconds(1), 2.0), Clock::time_point::max());
}

TEST(Timeout, NewTimeoutWithoutArgumentsIsNotExpired) {
  Timeout timeout;
  EXPECT_FALSE(timeout.expired());
  EXPECT_FALSE(timeout.isStopped());
}

TEST(Timeout, ZeroDurationExpiresOnceTheTrackerMovesOn) {
  Timeout timeout;
  waitPast(timeout.trackerTime());
  EXPECT_TRUE(timeout.checkExpired());  // interval 0 reads the clock on every call
}

TEST(Timeout, ExpiryFollowsTheTrackerNotTheClock) {
  auto tracker = TimeTracker::make();
  Timeout timeout(*tracker, 0ns, 0);
  waitPast(tracker->time());
  EXPECT_FALSE(timeout.expired());  // the tracker has not been refreshed
  tracker->update();
  EXPECT_TRUE(timeout.expired());
}

TEST(Timeout, TrackerMustBeOwnedBySharedPointer) {
  TimeTracker tracker;
  EXPECT_THROW(Timeout(tracker, 1s, 0), std::bad_weak_ptr);
}

TEST(Timeout, StoppedTimeoutKeepsItsLastResultUntilRestart) {
  auto tracker = TimeTracker::make();
  Timeout timeout(*tracker, 0ns, 0);
  EXPECT_FALSE(timeout.expired());
  timeout.stop();
  EXPECT_TRUE(timeout.isStopped());

  const auto stoppedAt = tracker->time();
  waitPast(stoppedAt);
  EXPECT_FALSE(timeout.checkExpired());
  EXPECT_EQ(timeout.trackerTime(), stoppedAt);  // a stopped timeout does not refresh
  tracker->update();
  EXPECT_FALSE(timeout.expired());
  EXPECT_FALSE(timeout.checkExpired());

  timeout.restart();
  EXPECT_FALSE(timeout.isStopped());
  EXPECT_FALSE(timeout.expired());  // new deadline at the tracker's time
  waitPast(tracker->time());
  EXPECT_TRUE(timeout.checkExpired());

  // An expired result is kept just the same.
  timeout.stop();
  timeout.restart();
  waitPast(tracker->time());
  tracker->update();
  EXPECT_TRUE(timeout.expired());
  timeout.stop();
  timeout.start();  // a new deadline alone does not bring a stopped timeout back
  EXPECT_TRUE(timeout.expired());
}

TEST(Timeout, RefreshIntervalFiftyReadsTheClockOnEveryFiftyFirstCall) {
  auto tracker = TimeTracker::make();
  Timeout timeout(*tracker, 1h, 50);
  for (int round = 0; round < 2; ++round) {
    const auto before = timeout.trackerTime();
    waitPast(before);
    for (int call = 1; call <= 50; ++call) {
      EXPECT_FALSE(timeout.checkExpired());
      ASSERT_EQ(timeout.trackerTime(), before) << "round " << round << " call " << call;
    }
    EXPECT_FALSE(timeout.checkExpired());  // call 51
    EXPECT_GT(timeout.trackerTime(), before) << "round " << round;
  }
}

TEST(Timeout, RestartStartsTheCallCountAnew) {
  auto tracker = TimeTracker::make();
  Timeout timeout(*tracker, 1h, 2);
  const auto first = timeout.trackerTime();
  waitPast(first);
  timeout.checkExpired();
  timeout.checkExpired();
  timeout.restart();
  timeout.checkExpired();
  timeout.checkExpired();
  EXPECT_EQ(timeout.trackerTime(), first);
  timeout.checkExpired();
  EXPECT_GT(timeout.trackerTime(), first);
}

TEST(Timeout, RefreshIsSeenByEveryTimeoutOnTheTracker) {
  auto tracker = TimeTracker::make();
  Timeout reading(*tracker, 0ns, 0);
  Timeout watching(*tracker, 0ns, 1000);
  waitPast(tracker->time());
  EXPECT_FALSE(watching.expired());
  EXPECT_TRUE(reading.checkExpired());
  EXPECT_EQ(watching.trackerTime(), reading.trackerTime());
  EXPECT_TRUE(watching.expired());
}

TEST(Timeout, HugeDurationDoesNotWrapIntoThePast) {
  auto tracker = TimeTracker::make();
  Timeout timeout(*tracker, std::chrono::nanoseconds::max(), 0);
  waitPast(tracker->time());
  EXPECT_FALSE(timeout.checkExpired());
}

TEST(Time, SleepRequest) {
  const auto request = detail::sleepRequest(1500);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->tv_sec, 1);
  EXPECT_EQ(request->tv_nsec, 500000000);

  const auto short_ = detail::sleepRequest(1);
  ASSERT_TRUE(short_.has_value());
  EXPECT_EQ(short_->tv_sec, 0);
  EXPECT_EQ(short_->tv_nsec, 1000000);

  EXPECT_FALSE(detail::sleepRequest(0).has_value());
  EXPECT_FALSE(detail::sleepRequest(-5).has_value());
}

TEST(Time, SleepMs) {
  sleepMs(0);
  sleepMs(-5);
  const auto start = std::chrono::steady_clock::now();
  sleepMs(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Time, FormatTimestamp) {
  using namespace boost::posix_time;
  const ptime time(boost::gregorian::date(2023, 2, 1), hours(4) + minutes(5) + seconds(6));
  EXPECT_EQ(formatTimestamp(time, true), "20230201_040506");
  EXPECT_EQ(formatTimestamp(time, false), "2023/02/01 04:05:06");
}

}  // namespace
}  // namespace quvane
