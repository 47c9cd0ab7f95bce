#include "quvane/module_sweeper/settling_time_policy.hpp"

#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"

namespace quvane::detail {

SettlingTimePolicy::SettlingTimePolicy(FenvikSweeperParameters& parameters)
    : parameters_(parameters),
      settlingTime_(sweeper::settlingTime.defaultValue),
      inaccuracy_(sweeper::settlingInaccuracy.defaultValue) {
  demodulatorConnection_ = parameters_.demodulatorProperties.connect(0, [this](const auto&) { update(); });
  parameters_.settlingTime.set(0.0);
}

void SettlingTimePolicy::setSettlingTime(double seconds) {
  settlingTime_ = seconds;
  update();
}

void SettlingTimePolicy::setInaccuracy(double inaccuracy) {
  inaccuracy_ = inaccuracy;
  update();
}

void SettlingTimePolicy::update() {
  double slowest = 0.0;
  if (parameters_.demodulatorProperties.has()) {
    for (const auto& [key, properties] : parameters_.demodulatorProperties.get()) {
      const double settling =
          DemodulatorFilter(properties.order).settlingTimeFactor(inaccuracy_) * properties.timeConstant;
      if (settling > slowest) {
        slowest = settling;
      }
    }
  }
  parameters_.settlingTime.set(slowest > settlingTime_ ? slowest : settlingTime_);
}

}  // namespace quvane::detail
