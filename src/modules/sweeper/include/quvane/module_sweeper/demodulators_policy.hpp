#pragma once

// Decides, writes and publishes the low-pass filter settings of every demodulator of a Fenvik
// sweep, in one of three modes of "bandwidthcontrol": manual (read back what the user set),
// fixed (one bandwidth and order for all) and auto (per grid point the widest bandwidth that keeps
// the filters of neighbouring grid frequencies apart and suppresses the oscillator enough).

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"

namespace quvane {

class ClientSession;

namespace detail {

struct DemodulatorSettings {
  /// Noise-equivalent-power bandwidth of fixed mode, Hz.
  double bandwidth;
  /// 0 keeps the device's order.
  uint64_t order;
  /// dB.
  double omegaSuppression;
  double maxBandwidth;
  bool bandwidthOverlap;
};

/// Per point, the half distances to the neighbouring demodulation frequencies (the second member of
/// each pair), shared where the neighbour is close on one side; in input order. One point gets the
/// largest finite double.
std::vector<double> spacingWidths(const std::vector<std::pair<double, double>>& frequencies);

class DemodulatorsPolicy {
 public:
  /// Auto mode with the parameter defaults; publishes an empty map.
  DemodulatorsPolicy(ClientSession& session, const ConstFenvikSweeperParameters& constParameters,
                         FenvikSweeperParameters& parameters);
  ~DemodulatorsPolicy();

  /// 0 manual, 1 fixed (applied at once), 2 auto; QVException "Unsupported bandwidth mode." for
  /// others, keeping the mode in force.
  void setMode(int64_t mode);
  // Each returns whether the sweep must restart.
  bool setBandwidth(double bandwidth);
  bool setOrder(uint64_t order);
  bool setOmegaSuppression(double omegaSuppression);
  bool setBandwidthOverlap(bool overlap);
  bool setMaxBandwidth(double maxBandwidth);

  void addDemodulator(const DeviceSerial& serial, uint64_t index);
  void removeDemodulator(const DeviceSerial& serial, uint64_t index);
  void clearDemodulators();

  const std::set<DemodulatorKey>& demodulators() const noexcept { return demodulators_; }

  class Impl;

 private:
  ClientSession& session_;
  const ConstFenvikSweeperParameters& constParameters_;
  FenvikSweeperParameters& parameters_;
  DemodulatorSettings settings_;
  std::set<DemodulatorKey> demodulators_;
  std::unique_ptr<Impl> impl_;
  boost::signals2::scoped_connection gridPointConnection_;
};

}  // namespace detail
}  // namespace quvane
