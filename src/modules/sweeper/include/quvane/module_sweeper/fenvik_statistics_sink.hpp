#pragma once

// Where the Fenvik sweep strategy hands the finished statistics of each grid point: they are
// completed with what the sweep state knows about the point and written into the sweep results,
// whose history operations the sweeper uses.

#include <cstdint>
#include <limits>
#include <string>

#include <boost/signals2/connection.hpp>

#include "quvane/module_sweeper/sweep_point_statistics.hpp"
#include "quvane/module_sweeper/sweeper_results.hpp"

namespace quvane {

class ChunkNameGenerator;
class CoreNodeTree;
class LazyDeviceType;
class ModuleSave;

namespace detail {

struct ConstFenvikSweeperParameters;
struct FenvikSweeperParameters;

class StatisticsSink {
 public:
  virtual ~StatisticsSink() = default;
  virtual void consume(const std::string& path, const NodeStatistics& statistics) = 0;
};

/// The RF centre frequency in force at the current grid point: set where a point sets the
/// synthesizer, 0 where it switches an RF path to baseband, else kept.
class CenterFrequencyTracker {
 public:
  CenterFrequencyTracker(const ConstFenvikSweeperParameters& constParameters, FenvikSweeperParameters& parameters);

  double centerFrequency() const noexcept { return centerFrequency_; }

 private:
  void onGridPoint(uint64_t index);

  const ConstFenvikSweeperParameters& constParameters_;
  double centerFrequency_ = std::numeric_limits<double>::quiet_NaN();
  boost::signals2::scoped_connection connection_;
};

class FenvikSweeperStatisticsSink final : public StatisticsSink {
 public:
  FenvikSweeperStatisticsSink(const ConstFenvikSweeperParameters& constParameters,
                              FenvikSweeperParameters& parameters, ChunkNameGenerator& nameGenerator);

  /// Writes the point at the current grid index (which the caller keeps below the grid size).
  void consume(const std::string& path, const NodeStatistics& statistics) override;

  void discardUnfinished() { results_.discardUnfinished(); }
  void trimHistory(uint64_t n) { results_.trimHistory(n); }
  void moveTo(CoreNodeTree& target, bool keepLast) { results_.moveTo(target, keepLast); }
  void finishAll() { results_.finishAll(); }
  /// Closes every entry and opens a new, empty one on every path.
  void finishAndStartEntry();
  void processSaveRequest(ModuleSave& save, LazyDeviceType& deviceType);
  void saveOnRead(ModuleSave& save, LazyDeviceType& deviceType);

  const SweeperResults& results() const noexcept { return results_; }

 private:
  const ConstFenvikSweeperParameters& constParameters_;
  FenvikSweeperParameters& parameters_;
  SweeperResults results_;
  CenterFrequencyTracker centerFrequencyTracker_;
};

}  // namespace detail
}  // namespace quvane
