#pragma once

// The sweeper for the FENVIK and GOSTEL families. It does not step the grid in its run loop: its
// sweep strategy walks the grid as queued tasks, one per run step, and feeds the statistics sink
// that builds the results. The sweeper restarts the strategy when a parameter changes, counts
// loops, reports progress and hands results to readers through a task run on its own thread.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/connection.hpp>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/module_sweeper/fenvik_statistics_sink.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_nodes.hpp"
#include "quvane/module_sweeper/fenvikli_sweep_strategy.hpp"

namespace quvane::detail {

class FenvikSweeper final : public BasicCoreModule, public SharedMaker<FenvikSweeper> {
 public:
  FenvikSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                const std::string& baseDirectory, const std::string& moduleText);
  ~FenvikSweeper() override;

  /// Loops of the grid completed since the last start.
  uint64_t completedLoops() const noexcept { return completedLoops_; }

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo, bool byModule) override;
  void resetState() override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;

 private:
  LazyDeviceType saveDeviceType();
  void readTask(CoreNodeTree& tree);
  void onGridPoint(uint64_t index);

  // Before `nodes_`, whose construction already asks for a restart.
  bool restartRequested_ = true;
  uint64_t completedLoops_ = 0;
  FenvikSweeperNodes nodes_;
  FenvikSweeperStatisticsSink statisticsSink_;
  std::mutex readMutex_;
  std::packaged_task<void()> pendingRead_;
  FenvikTaskQueue taskQueue_;
  std::unique_ptr<FenvikSweepStrategy> strategy_;
  std::atomic<double> progress_{0};
  boost::signals2::scoped_connection progressConnection_;
  std::atomic<uint64_t> timestamp_{0};
  boost::signals2::scoped_connection timestampConnection_;
  boost::signals2::scoped_connection gridPointConnection_;
  ModuleSave save_;
};

}  // namespace quvane::detail
