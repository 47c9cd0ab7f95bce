#include "quvane/module_sweeper/fenvikli_sweep_strategy.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/path_dispatcher.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_statistics.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/fenvik_statistics_sink.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"
#include "quvane/module_sweeper/grid_stepper.hpp"

namespace quvane::detail {
namespace {

using Record = std::unique_ptr<NodeData>;
using PollOutput = data_stream::SourceDefinition<Record>;

/// How long one run of the poll task goes on taking records that are already there.
constexpr auto kPollRunTime = std::chrono::milliseconds(10);

/// Takes the records the session has from one run to the next and queues its successor while
/// points remain.
class PollSource final : public threading::Task {
 public:
  PollSource(ClientSession& session, std::shared_ptr<PollOutput> output, uint64_t timeoutMs, FenvikTaskQueue& tasks,
             std::shared_ptr<uint64_t> remainingPoints)
      : session_(session),
        output_(std::move(output)),
        timeoutMs_(timeoutMs),
        tasks_(tasks),
        remainingPoints_(std::move(remainingPoints)) {}

 protected:
  void execute() override {
    // One record a run fell behind a fast stream (the run loop rests after a series of quick
    // runs), and every point then waited for the backlog of the one before: the sweep slowed
    // down point by point. The time bound keeps the module's requests answered.
    const auto end = std::chrono::steady_clock::now() + kPollRunTime;
    uint64_t timeoutMs = timeoutMs_;
    while (pollRecord(timeoutMs) && *remainingPoints_ != 0 && std::chrono::steady_clock::now() < end) {
      timeoutMs = 0;
    }
    failOnLostStream();
    if (*remainingPoints_ != 0) {
      tasks_.push_back(std::make_unique<PollSource>(session_, output_, timeoutMs_, tasks_, remainingPoints_));
    }
  }

 private:
  /// Whether a record came within `timeoutMs`; it is handed on when the output has a receiver.
  bool pollRecord(uint64_t timeoutMs) {
    PollNodeData poll(timeoutMs);
    session_.execute(poll);
    Record record = poll.takeResult();
    if (!record) return false;
    if (output_->connected()) output_->push(std::move(record));
    return true;
  }

  /// A point may wait for data the connection dropped (its queue overran), and a point whose data
  /// has a hole would not say so: the sweep ends naming the loss. What the sweep itself drops
  /// before a point's settings took effect is not counted as lost.
  void failOnLostStream() {
    const std::map<std::string, uint64_t> lost = session_.takeLostPollData();
    if (lost.empty()) return;
    uint64_t total = 0;
    for (const auto& [path, values] : lost) total += values;
    const std::string& path = lost.begin()->first;
    QV_THROW(QVAPIException("The sweep lost " + std::to_string(total) + " streamed value(s)" +
                                (path.empty() ? std::string() : " of " + path) + " before it could take them.",
                            QV_ERROR_SAMPLE_LOSS));
  }

  ClientSession& session_;
  std::shared_ptr<PollOutput> output_;
  uint64_t timeoutMs_;
  FenvikTaskQueue& tasks_;
  std::shared_ptr<uint64_t> remainingPoints_;
};

class TimestampExtractor final : public NodeDataVisitor {
 public:
  void visit(std::vector<FenvikDemodulatorVectorData>& records) override {
    if (!records.empty()) {
      timestamp = records.front().extraHeader().timestamp;
    }
  }
  using NodeDataVisitor::visit;

  std::optional<uint64_t> timestamp;
};

/// Drops demodulator data older than the device time at which the current grid point took effect.
class FenvikliNodeDataSync {
 public:
  FenvikliNodeDataSync(ClientSession& session, const std::string& device, FenvikSweeperParameters& parameters,
                       NodeDataPathDispatcher& output)
      : session_(session), device_(device), syncPath_("/" + device + "/raw/stats/sync"), output_(output) {
    connection_ = parameters.gridPointIndex.connect(1, [this](uint64_t) { onChangeGridNode(); });
  }

  void receive(Record record) {
    TimestampExtractor extractor;
    record->accept(extractor);
    if (!extractor.timestamp || *extractor.timestamp >= threshold_) {
      output_.dispatch(std::move(record));
    }
  }

 private:
  void onChangeGridNode() {
    const QvNodeList nodes = session_.get(NodePaths(std::vector<NodePath>{NodePath(syncPath_)}), 0);
    if (nodes.empty()) {
      QV_THROW(QVInternalException("Unexpected empty reply from getNodes"));
    }
    threshold_ = nodes.front()->lastTimestamp();
    // A stream faster than this thread takes it leaves the backlog of the points before waiting in
    // the session; worked through record by record, it made each point wait longer than the last.
    session_.dropPollDataBefore(device_, threshold_);
  }

  ClientSession& session_;
  DeviceSerial device_;
  std::string syncPath_;
  NodeDataPathDispatcher& output_;
  uint64_t threshold_ = UINT64_MAX;
  boost::signals2::scoped_connection connection_;
};

/// Accumulates the complex samples of one path over one grid point, after its settling.
class NodeDataExtractor final : public NodeDataVisitor {
 public:
  NodeDataExtractor(const ConstFenvikSweeperParameters& constParameters, FenvikSweeperParameters& parameters)
      : statistics(constParameters.phaseUnwrap), constParameters_(constParameters), parameters_(parameters) {
    connection_ = parameters.gridPointIndex.connect(0, [this](uint64_t) { reset(); });
  }

  void visit(std::vector<FenvikDemodulatorVectorData>& records) override {
    dataSeen = true;
    if (records.empty()) {
      return;
    }
    const uint64_t first = records.front().extraHeader().timestamp;
    if (!settleEnd) {
      settleEnd = first + settlingTicks(parameters_.settlingTime.get(), constParameters_.timeBase);
    }
    if (first < *settleEnd) {
      return;
    }
    for (const FenvikDemodulatorVectorData& record : records) {
      statistics.add(record);
    }
    if (!firstTimestamp) {
      firstTimestamp = first;
      const uint64_t current = parameters_.setTimestamp.has() ? parameters_.setTimestamp.get() : 0;
      parameters_.setTimestamp.set(std::max(current, first));
    }
    const FenvikDemodulatorVectorData& last = records.back();
    const uint64_t samples = last.complexSamples().size();
    lastTimestamp = last.extraHeader().timestamp + last.extraHeader().dt * (samples > 0 ? samples - 1 : 0);
    parameters_.timestamp.set(*lastTimestamp);
  }
  using NodeDataVisitor::visit;

  ComplexSampleStatistics statistics;
  std::optional<uint64_t> settleEnd;
  std::optional<uint64_t> firstTimestamp;
  std::optional<uint64_t> lastTimestamp;
  bool dataSeen = false;

 private:
  void reset() {
    settleEnd.reset();
    firstTimestamp.reset();
    lastTimestamp.reset();
    statistics = ComplexSampleStatistics(constParameters_.phaseUnwrap);
  }

  const ConstFenvikSweeperParameters& constParameters_;
  FenvikSweeperParameters& parameters_;
  boost::signals2::scoped_connection connection_;
};

/// Waits until every subscribed path has reported the current point, hands the points to the
/// sink in path order and steps the grid.
class FenvikliStatisticsSink {
 public:
  FenvikliStatisticsSink(size_t paths, StatisticsSink& sink, std::shared_ptr<uint64_t> remainingPoints,
                         GridStepper stepper)
      : paths_(paths), sink_(sink), remainingPoints_(std::move(remainingPoints)), stepper_(stepper) {}

  void receive(const std::string& path, NodeStatistics statistics) {
    if (*remainingPoints_ == 0) {
      return;
    }
    statistics_.insert_or_assign(path, std::move(statistics));
    if (statistics_.size() < paths_) {
      return;
    }
    for (const auto& [p, s] : statistics_) {
      sink_.consume(p, s);
    }
    statistics_.clear();
    --*remainingPoints_;
    stepper_.advance();
  }

 private:
  std::map<std::string, NodeStatistics> statistics_;
  size_t paths_;
  StatisticsSink& sink_;
  std::shared_ptr<uint64_t> remainingPoints_;
  GridStepper stepper_;
};

void checkSupportedNode(const std::string& path) {
  if (!isSampleStreamPath(SampleStream::kDemod, path)) {
    QV_THROW(QVAPIException("The FENVIKLI sweeper only supports demodulator data."));
  }
}

class FenvikliNodeDataProcessor {
 public:
  FenvikliNodeDataProcessor(const std::string& path, const ConstFenvikSweeperParameters& constParameters,
                            FenvikSweeperParameters& parameters, FenvikliStatisticsSink& output)
      : constParameters_(constParameters),
        parameters_(parameters),
        extractor_(constParameters, parameters),
        output_(output),
        path_(path),
        key_(demodulatorKeyOfPath(path)) {
    parameters_.setTimestamp.set(0);
  }

  void receive(Record record) {
    extractor_.dataSeen = false;
    record->accept(extractor_);
    if (!extractor_.dataSeen) {
      QV_THROW(QVAPIException("Unsupported data format in the FENVIKLI sweeper."));
    }
    // Without published filter settings only the averaging time counts.
    double timeConstant = 0;
    if (key_ && parameters_.demodulatorProperties.has()) {
      const auto& map = parameters_.demodulatorProperties.get();
      if (const auto found = map.find(*key_); found != map.end()) {
        timeConstant = found->second.timeConstant;
      }
    }
    const double required = std::max(constParameters_.averagingTime, constParameters_.averagingTc * timeConstant);
    if (extractor_.statistics.count() < constParameters_.averagingSamples) {
      return;
    }
    double span = 0;
    if (extractor_.firstTimestamp && extractor_.lastTimestamp) {
      span = static_cast<double>(*extractor_.lastTimestamp - *extractor_.firstTimestamp) * constParameters_.timeBase;
    }
    if (!(required > span)) {
      output_.receive(path_, NodeStatistics(extractor_.statistics));
    }
  }

 private:
  const ConstFenvikSweeperParameters& constParameters_;
  FenvikSweeperParameters& parameters_;
  NodeDataExtractor extractor_;
  FenvikliStatisticsSink& output_;
  std::string path_;
  std::optional<DemodulatorKey> key_;
};

/// Everything one run builds, destroyed in reverse order with the pipeline.
struct Pipeline {
  std::optional<NodeDataPathDispatcher> dispatcher;
  std::optional<FenvikliNodeDataSync> sync;
  std::optional<FenvikliStatisticsSink> collector;
  std::vector<std::unique_ptr<FenvikliNodeDataProcessor>> processors;
  std::vector<data_stream::ScopedConnection> links;
};

}  // namespace

FenvikliSweepStrategy::FenvikliSweepStrategy(ClientSession& session, FenvikTaskQueue& tasks, StatisticsSink& sink)
    : remainingPoints_(std::make_shared<uint64_t>(0)), session_(session), tasks_(tasks), sink_(sink) {}

FenvikliSweepStrategy::~FenvikliSweepStrategy() { stop(); }

void FenvikliSweepStrategy::start(const ConstFenvikSweeperParameters& constParameters,
                                  FenvikSweeperParameters& parameters) {
  *remainingPoints_ = constParameters.grid.size();
  // What the connection dropped before (between sweeps nobody takes the stream) is not this sweep's.
  (void)session_.takeLostPollData();
  auto output = std::make_shared<PollOutput>();
  const uint64_t timeout = constParameters.pollTimeout;
  auto pipeline = std::make_shared<Pipeline>();
  pipeline->dispatcher.emplace([](Record record) {
    QV_THROW(QVException("Data received for unregistered subscription: " + record->getPath()));
  });
  pipeline->sync.emplace(session_, DeviceSerial(constParameters.device).toLowerString(), parameters,
                         *pipeline->dispatcher);
  const GridStepper stepper(session_, constParameters, parameters);
  pipeline->collector.emplace(constParameters.subscribedPaths.size(), sink_, remainingPoints_, stepper);
  for (const std::string& path : constParameters.subscribedPaths) {
    checkSupportedNode(path);
    auto processor =
        std::make_unique<FenvikliNodeDataProcessor>(path, constParameters, parameters, *pipeline->collector);
    FenvikliNodeDataProcessor* target = processor.get();
    pipeline->processors.push_back(std::move(processor));
    pipeline->links.push_back(data_stream::connect(pipeline->dispatcher->getSourceDefinition(path),
                                                   [target](Record record) { target->receive(std::move(record)); }));
  }
  FenvikliNodeDataSync* sync = &*pipeline->sync;
  data_stream::SourceHandle<Record> handle(output->handle().state, data_stream::Resources{pipeline, output});
  pipeline_ = data_stream::connect(handle, [sync](Record record) { sync->receive(std::move(record)); });
  tasks_.push_back(std::make_unique<PollSource>(session_, output, timeout, tasks_, remainingPoints_));
}

void FenvikliSweepStrategy::stop() {
  *remainingPoints_ = 0;
  pipeline_ = data_stream::ScopedConnection();
}

}  // namespace quvane::detail
