#include "quvane/foundation/time.hpp"

#include <cmath>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace quvane {

uint64_t systemTimeSeconds() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint64_t>(micros.count()) / 1000000u;
}

int64_t timestampDelta(uint64_t a, uint64_t b) { return static_cast<int64_t>(b - a); }

int64_t toInt64(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exact as a double; everything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value < -limit) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

WaitSpan classifyWaitSeconds(double seconds) {
  if (!(seconds >= 0)) return WaitSpan::notPositive;
  if (!(seconds <= kLongestWaitSeconds)) return WaitSpan::tooLong;
  return WaitSpan::usable;
}

TimeTracker::TimeTracker() : time_(std::chrono::steady_clock::now()) {}
TimeTracker::~TimeTracker() = default;

void TimeTracker::update() { time_ = std::chrono::steady_clock::now(); }

namespace {

// A deadline beyond the clock's range saturates rather than wrapping into the past.
TimeTracker::TimePoint addSaturated(TimeTracker::TimePoint time, std::chrono::nanoseconds duration) {
  using Duration = TimeTracker::TimePoint::duration;
  const auto base = time.time_since_epoch().count();
  const auto delta = std::chrono::duration_cast<Duration>(duration).count();
  decltype(base + delta) sum;
  if (__builtin_add_overflow(base, delta, &sum)) {
    return delta > 0 ? TimeTracker::TimePoint::max() : TimeTracker::TimePoint::min();
  }
  return TimeTracker::TimePoint(Duration(sum));
}

}  // namespace

std::chrono::steady_clock::time_point steadyAfter(std::chrono::steady_clock::time_point start, double seconds) {
  // 2^63 ns: the first span that no 64-bit count of nanoseconds holds.
  constexpr double kBeyond = 9223372036854775808.0;
  const double nanoseconds = seconds * 1e9;
  if (std::isnan(nanoseconds)) return start;
  if (nanoseconds >= kBeyond) return TimeTracker::TimePoint::max();
  if (nanoseconds <= -kBeyond) return TimeTracker::TimePoint::min();
  return addSaturated(start, std::chrono::nanoseconds(static_cast<int64_t>(nanoseconds)));
}

Timeout::Timeout()
    : tracker_(TimeTracker::make()),
      duration_(0),
      deadline_(tracker_->time()),
      refreshInterval_(0),
      counter_(0),
      stopped_(false),
      lastResult_(false) {}

Timeout::Timeout(TimeTracker& tracker, std::chrono::nanoseconds duration, int64_t refreshInterval)
    : tracker_(tracker.shared_from_this()),
      duration_(duration),
      deadline_(),
      refreshInterval_(refreshInterval),
      counter_(0),
      stopped_(false),
      lastResult_(false) {
  start();
}

void Timeout::start() { deadline_ = addSaturated(tracker_->time(), duration_); }

void Timeout::restart() {
  stopped_ = false;
  counter_ = 0;
  start();
}

bool Timeout::expired() {
  if (stopped_) {
    return lastResult_;
  }
  lastResult_ = deadline_ < tracker_->time();
  return lastResult_;
}

bool Timeout::checkExpired() {
  if (stopped_) {
    return lastResult_;
  }
  if (counter_ == refreshInterval_) {
    counter_ = 0;
    tracker_->update();
  } else {
    ++counter_;
  }
  return expired();
}

namespace detail {

std::optional<timespec> sleepRequest(int64_t ms) {
  if (ms <= 0) {
    return std::nullopt;
  }
  timespec request{};
  request.tv_sec = static_cast<time_t>(ms / 1000);
  request.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return request;
}

}  // namespace detail

void sleepMs(int64_t ms) {
  if (const auto request = detail::sleepRequest(ms)) {
    nanosleep(&*request, nullptr);
  }
}

std::string formatTimestamp(const boost::posix_time::ptime& time, bool fileNameStyle) {
  // The stream's locale owns the facet.
  auto* facet = new boost::posix_time::time_facet(fileNameStyle ? "%Y%m%d_%H%M%S" : "%Y/%m/%d %H:%M:%S");
  std::ostringstream out;
  out.imbue(std::locale(std::cout.getloc(), facet));
  out << time;
  return out.str();
}

}  // namespace quvane
