#include "quvane/module_fft/event_statistics.hpp"

namespace quvane::detail {

EventStatistics::EventStatistics(bool isTimestamped, uint64_t deviceIndex, uint64_t demodIndex, bool phaseUnwrap)
    : statistics_(RunningStatistics()),
      isTimestamped_(isTimestamped),
      phaseUnwrap_(phaseUnwrap),
      deviceIndex_(deviceIndex),
      demodIndex_(demodIndex) {}

bool EventStatistics::update(const QVEvent&, uint64_t, uint64_t) { return false; }

uint64_t EventStatistics::sampleCount() const {
  return std::visit([](const auto& statistics) { return statistics.count(); }, statistics_);
}

}  // namespace quvane::detail
