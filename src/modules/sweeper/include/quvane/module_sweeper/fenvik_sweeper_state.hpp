#pragma once

// The state the parts of the Fenvik sweeper share. The parts do not call each other: each writes
// the values it owns and reacts, through slots, to the values the others write. The observable
// values emit only on change; slots run synchronously inside the set, lower groups first and in
// connection order within a group. Module thread only, no locks.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal_type.hpp>

#include "quvane/foundation/device_serial.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/typed_value.hpp"
#include "quvane/module_sweeper/sweep_grid.hpp"

namespace quvane::detail {

template <typename T, typename Equal = std::equal_to<T>>
class ObservableValue {
 public:
  using Signal = typename boost::signals2::signal_type<
      void(T), boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>,
      boost::signals2::keywords::group_type<int>>::type;

  /// Never read a value that was not set.
  const T& get() const { return value_; }
  /// Set and not forgotten.
  bool has() const noexcept { return present_; }

  void set(const T& v) {
    if (present_ && Equal{}(value_, v)) {
      return;
    }
    value_ = v;
    present_ = true;
    changed_(v);
  }

  /// At the back of the group.
  boost::signals2::connection connect(int group, std::function<void(T)> slot) {
    return changed_.connect(group, std::move(slot), boost::signals2::at_back);
  }

  /// The next set emits even when it repeats the value; the value stays readable.
  void forgetNotification() noexcept { present_ = false; }

 private:
  T value_{};
  bool present_ = false;
  Signal changed_;
};

struct DemodulatorIndexTag {};
using DemodulatorIndex = utils::TypedValue<uint64_t, DemodulatorIndexTag>;
/// Ordered by serial, then index.
using DemodulatorKey = std::pair<DeviceSerial, DemodulatorIndex>;

struct DemodulatorProperties {
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  /// Noise-equivalent-power bandwidth of the time constant at the order.
  double bandwidth = std::numeric_limits<double>::quiet_NaN();
  uint64_t order = 0;
};

using DemodulatorPropertiesMap = std::map<DemodulatorKey, DemodulatorProperties>;

/// Time constants and bandwidths equal within one machine epsilon of relative difference, so that
/// a recomputation that differs in the last bit does not re-evaluate the settling.
struct DemodulatorPropertiesEqual {
  bool operator()(const DemodulatorPropertiesMap& a, const DemodulatorPropertiesMap& b) const;
};

/// The observable state of a running sweep.
struct FenvikSweeperParameters {
  /// The grid point applied last; the grid size once the grid has been walked through.
  ObservableValue<uint64_t> gridPointIndex;
  /// Device time from which the data of the current point counts.
  ObservableValue<uint64_t> setTimestamp;
  /// Device time of the newest accepted sample.
  ObservableValue<uint64_t> timestamp;
  /// Seconds every point waits before its data counts.
  ObservableValue<double> settlingTime;
  ObservableValue<DemodulatorPropertiesMap, DemodulatorPropertiesEqual> demodulatorProperties;
};

/// The configuration derived from the module parameters; only the parameter nodes write it.
struct ConstFenvikSweeperParameters {
  ConstFenvikSweeperParameters();

  /// Milliseconds one poll waits at most.
  uint64_t pollTimeout = 500;
  /// In sweep order.
  std::vector<double> grid;
  GridNodeSettings gridNodeSettings;
  uint64_t averagingSamples;
  double averagingTime;
  double averagingTc;
  /// Lower case, as dev12000; empty while no valid device is set.
  std::string device;
  /// Seconds per timestamp tick.
  double timeBase = std::numeric_limits<double>::quiet_NaN();
  DeviceType deviceType;
  std::set<std::string> subscribedPaths;
  bool phaseUnwrap;
  int64_t scan;
  int64_t bandwidthControl;
};

/// The settling time in whole timestamp ticks, rounded up; 0 without a usable time base.
uint64_t settlingTicks(double settlingTime, double timeBase);

/// The (serial, demodulator) of a demodulator sample path, when the path names one.
std::optional<DemodulatorKey> demodulatorKeyOfPath(const std::string& path);

}  // namespace quvane::detail
