#pragma once

// How the Fenvik sweeper measures a lock-in sweep: a pipeline on the module's session polls node
// data, drops what the device produced before the current grid point took effect, routes each
// record by its path to the processor of its demodulator, which waits for the settling and
// accumulates complex samples, and once every subscribed path has enough, hands the point's
// statistics to the sink and steps the grid. The work runs as queued tasks, one per run step.

#include <cstdint>
#include <deque>
#include <memory>

#include "quvane/nodes/data_stream.hpp"
#include "quvane/threading/task_queue.hpp"

namespace quvane {

class ClientSession;

namespace detail {

struct ConstFenvikSweeperParameters;
struct FenvikSweeperParameters;
class StatisticsSink;

using FenvikTaskQueue = std::deque<std::unique_ptr<threading::Task>>;

class FenvikSweepStrategy {
 public:
  virtual ~FenvikSweepStrategy() = default;
  virtual void start(const ConstFenvikSweeperParameters& constParameters, FenvikSweeperParameters& parameters) = 0;
  virtual void stop() = 0;
};

class FenvikliSweepStrategy final : public FenvikSweepStrategy {
 public:
  FenvikliSweepStrategy(ClientSession& session, FenvikTaskQueue& tasks, StatisticsSink& sink);
  ~FenvikliSweepStrategy() override;

  /// Writes grid point 0, builds the pipeline of a new run and queues the first poll. A subscribed
  /// path that is no demodulator sample path refuses the start and leaves no pipeline.
  void start(const ConstFenvikSweeperParameters& constParameters, FenvikSweeperParameters& parameters) override;
  /// Drops the pipeline; a poll still queued polls once more into nothing and ends.
  void stop() override;

  uint64_t remainingPoints() const noexcept { return *remainingPoints_; }

 private:
  /// Shared with the queued polls, which stop re-queuing themselves at 0.
  std::shared_ptr<uint64_t> remainingPoints_;
  ClientSession& session_;
  FenvikTaskQueue& tasks_;
  StatisticsSink& sink_;
  data_stream::ScopedConnection pipeline_;
};

}  // namespace detail
}  // namespace quvane
