#pragma once

// Wall-clock seconds, device time-stamp differences, cheap time limits for busy loops,
// sleeping and the date-time texts of file names and command logs.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "quvane/foundation/shared_maker.hpp"

namespace boost::posix_time {
class ptime;
}  // namespace boost::posix_time

namespace quvane {

/// Whole seconds since 1970-01-01 UTC.
uint64_t systemTimeSeconds();

/// The signed difference b - a of two device time stamps (wrapping arithmetic).
int64_t timestampDelta(uint64_t a, uint64_t b);

/// Truncates toward zero. Values beyond the 64-bit range saturate and NaN gives 0, since the
/// plain conversion of such values is undefined.
int64_t toInt64(double value);

/// The longest span in seconds a wait can keep: the steady clock counts nanoseconds in 64 bits,
/// and a longer span would saturate into a wait without end.
inline constexpr double kLongestWaitSeconds = 9223372036.0;

/// What a span in seconds that a caller asks a wait or a recording for is: usable; NaN or
/// negative; or infinite or beyond kLongestWaitSeconds.
enum class WaitSpan { usable, notPositive, tooLong };
WaitSpan classifyWaitSeconds(double seconds);

/// `start` plus `seconds` on the steady clock, saturated at the clock's range: a span the clock
/// cannot hold is a deadline that never comes, not one that wrapped into the past. NaN gives `start`.
std::chrono::steady_clock::time_point steadyAfter(std::chrono::steady_clock::time_point start, double seconds);

/// A monotonic time point that is read only when the owner refreshes it, shared by any number
/// of `Timeout`s.
class TimeTracker : public std::enable_shared_from_this<TimeTracker>, public SharedMaker<TimeTracker> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TimeTracker();
  ~TimeTracker() override;

  /// Reads the monotonic clock again.
  void update();
  TimePoint time() const noexcept { return time_; }

 private:
  TimePoint time_;
};

/// A deadline checked against a shared `TimeTracker`, so that loops can test it at almost no cost.
class Timeout {
 public:
  /// Zero duration on a tracker of its own; not expired until the tracker moves on.
  Timeout();
  /// Started at once. The tracker must be owned by a std::shared_ptr (std::bad_weak_ptr otherwise).
  /// `refreshInterval`: `checkExpired` reads the clock on every (refreshInterval + 1)-th call.
  Timeout(TimeTracker& tracker, std::chrono::nanoseconds duration, int64_t refreshInterval = 0);

  void start();
  void restart();
  void stop() noexcept { stopped_ = true; }
  bool isStopped() const noexcept { return stopped_; }

  /// Compares the deadline with the tracker's time; a stopped timeout keeps its last answer.
  bool expired();
  /// As `expired`, refreshing the shared tracker on every (refreshInterval + 1)-th call.
  bool checkExpired();

  TimeTracker::TimePoint trackerTime() const noexcept { return tracker_->time(); }

 private:
  std::shared_ptr<TimeTracker> tracker_;
  std::chrono::nanoseconds duration_;
  TimeTracker::TimePoint deadline_;
  int64_t refreshInterval_;
  int64_t counter_;
  bool stopped_;
  bool lastResult_;
};

/// One nanosleep of `ms` milliseconds; an interrupted sleep is not resumed. Nothing for ms <= 0.
void sleepMs(int64_t ms);

namespace detail {
/// The request `sleepMs` hands to nanosleep, or nothing when it does not sleep.
std::optional<timespec> sleepRequest(int64_t ms);
}  // namespace detail

/// "%Y%m%d_%H%M%S" for file names, else "%Y/%m/%d %H:%M:%S", in the locale of standard output.
std::string formatTimestamp(const boost::posix_time::ptime& time, bool fileNameStyle);

}  // namespace quvane
