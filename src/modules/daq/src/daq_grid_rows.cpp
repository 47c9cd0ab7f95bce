// The data acquisition module's rows, grids and history: a ready trigger event is cut into a row
// of every recorded node, the rows are written into grid chunks of the result nodes with
// repetition, direction and waterfall, and finished grids are counted and kept in the history.

#include <algorithm>
#include <cmath>
#include <limits>

#include "quvane/foundation/logging.hpp"
#include "quvane/module_daq/data_acquisition_module.hpp"
#include "quvane/module_daq/data_resampler.hpp"
#include "quvane/module_daq/frequency_rows.hpp"
#include "quvane/module_daq/grid_rows.hpp"
#include "quvane/module_daq/grid_spacing.hpp"
#include "quvane/module_daq/signal_selection.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"

namespace quvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Chunk header flags of a grid.
constexpr uint32_t kFlagFft = 0x40;
constexpr uint32_t kFlagSpectrum = 0x80;
constexpr uint32_t kFlagOverlapped = 0x100;
constexpr uint32_t kFlagRowDone = 0x200;
constexpr uint32_t kFlagOnGrid = 0x400;
constexpr uint32_t kFlagRowRepetition = 0x800;
constexpr uint32_t kFlagPreview = 0x1000;

const DataAcquisitionModuleSigInfo& sigInfoOf(const ModuleSubscription::Signal& signal) {
  const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(signal.sigInfo.get());
  if (info == nullptr) {
    QV_THROW(QVException("Signal info missing - check subscription."));
  }
  return *info;
}

/// Position of `index` in the row's signal list, 0 with an error log when it is not listed.
uint64_t positionOf(const std::list<uint64_t>& list, int64_t index) {
  uint64_t n = 0;
  for (const uint64_t entry : list) {
    if (entry == static_cast<uint64_t>(index)) {
      return n;
    }
    ++n;
  }
  QV_LOG(error) << "Unknown signal index, using first registered signal.";
  return 0;
}

/// The result node of `name`, made with the chunks the other results already have when missing.
qvData<CoreDouble>& resultNode(CoreNodeTree& results, const std::string& name, size_t chunkCount, double timeBase,
                               bool& added) {
  auto found = results.find(name);
  added = found == results.end();
  if (added) {
    auto node = std::make_shared<qvData<CoreDouble>>(true);
    if (chunkCount > 0) {
      node->resize(chunkCount - 1);
    }
    node->setChunked(true);
    node->setEquisampled(true);
    node->setTimeBase(timeBase);
    node->setName(name);
    found = results.emplace(name, std::move(node)).first;
  }
  return dynamic_cast<qvData<CoreDouble>&>(*found->second);
}

/// Where one signal's row goes: its grid chunk, the accumulator and the row's place in them.
struct RowTarget {
  bool waterfall = false;
  bool writeAll = false;
  uint64_t row = 0;
  detail::GridShape shape;
  qvDataChunk<CoreDouble>& chunk;
  detail::GridAccumulator& acc;
  const detail::NodeTrigMetaData& nodeRow;
  const DataAcquisitionModuleSigInfo& sig;
};

/// True when a cell of the row completed its repetitions.
bool writeTimeRow(const RowTarget& r, int32_t direction, const std::vector<double>& values) {
  const uint64_t outRow = detail::prepareGridRow(r.waterfall, r.writeAll, r.row, r.shape, r.chunk, r.acc, r.nodeRow);
  return detail::setGridRow(outRow, direction, r.shape, r.chunk, r.acc, values, r.nodeRow, r.sig, r.row, r.writeAll);
}

bool writeFrequencyRow(const RowTarget& r, const std::vector<detail::FrequencyCell>& cells) {
  const uint64_t outRow = detail::prepareGridRow(r.waterfall, r.writeAll, r.row, r.shape, r.chunk, r.acc, r.nodeRow);
  bool done = false;
  for (const detail::FrequencyCell& cell : cells) {
    done = detail::setGridCell(outRow, 0, cell.column, r.shape, r.chunk, r.acc, cell.value, r.nodeRow, r.sig, r.row,
                               r.writeAll) ||
           done;
  }
  return done;
}

void setColumnAxis(ChunkHeader& header, bool isFft, const detail::FrequencyRowHeader& frequency,
                   const detail::TriggerMetaData& meta, double timeBase) {
  if (isFft) {
    header.grid_col_delta = frequency.colDelta;
    header.grid_col_offset = frequency.colOffset;
    header.grid_bandwidth = frequency.bandwidth;
    header.grid_center = frequency.center;
    header.grid_nenbw = frequency.nenbw;
  } else {
    header.grid_col_delta = static_cast<double>(meta.sampleSpacing()) * timeBase;
    header.grid_col_offset = static_cast<double>(meta.sampleSpacing()) * meta.delayColumns() * timeBase;
    header.grid_bandwidth = kNaN;
    header.grid_center = 0.0;
    header.grid_nenbw = kNaN;
  }
}

}  // namespace

void DataAcquisitionModule::cutRow(const TriggerEvent& event, uint64_t limit, bool preview) {
  const TriggerSettings& t = triggerSettings_;
  const uint64_t w = daq::columnSpacingTicks(t.duration, t.gridCols, timeBase_);
  const double f = t.duration > 0.0 ? static_cast<double>(t.gridCols) * (t.delay / t.duration) : 0.0;
  int64_t offset = 0;
  if (t.gridMode == 4) {
    offset = static_cast<int64_t>(w) * static_cast<int64_t>(f >= 0.0 ? f + 0.5 : f - 0.5);
  } else {
    offset = static_cast<int64_t>(static_cast<double>(w) * f);
  }
  const uint64_t gridStart = event.timestamp + static_cast<uint64_t>(offset);
  auto row = std::make_shared<detail::TriggerMetaData>(event, w, f);
  // A preview row is cut again once ready; that row carries the mark.
  if (rowsLostBeforeNextCut_ && !preview) {
    row->setRowsLostBefore();
    rowsLostBeforeNextCut_ = false;
  }
  for (const auto& [path, node] : workingTree_) {
    const auto entry = subscriptions_.find(path);
    if (entry == subscriptions_.end()) {
      continue;
    }
    const ModuleSubscription& sub = entry->second;
    const std::vector<uint64_t> indices(sub.contributions.begin(), sub.contributions.end());
    detail::NodeTrigMetaData& nodeRow = row->node(path, indices.size(), t.gridCols);
    detail::ResampleRequest request;
    request.gridStart = gridStart;
    request.gridDelta = w;
    request.gridColumns = t.gridCols;
    request.gridMode = static_cast<uint32_t>(t.gridMode);
    request.isPreview = preview;
    double frequency = 0.0;
    detail::DataResampler resampler(nodeRow, indices, request, &frequency);
    node->accept(resampler);
    if (t.gridMode == 4) {
      noteExactGridMiss(path, *node, nodeRow, w);
    }
    for (const auto& [text, signal] : sub.signals) {
      (void)text;
      const DataAcquisitionModuleSigInfo& sig = sigInfoOf(signal);
      if (!sig.isFft) {
        continue;
      }
      double timeConstant = kNaN;
      uint64_t order = 0;
      if (const auto demod = sampleChannelIndex(SampleStream::kDemod, path)) {
        const auto infos = demodInfos_.find(extractDeviceFromPath(path));
        if (infos != demodInfos_.end() && *demod < infos->second.size()) {
          timeConstant = infos->second[*demod].timeConstant;
          order = static_cast<uint64_t>(infos->second[*demod].order);
        }
      }
      const uint64_t source = positionOf(sub.contributions, sig.signalIndex);
      const uint64_t second =
          sig.kind == DataAcquisitionModuleSigInfo::kComplex ? positionOf(sub.contributions, sig.imagSignalIndex) : 0;
      nodeRow.addSignal(sig.signal, w, source, second, sig.kind, node->timeBase(), timeConstant, frequency,
                        fftWindow_, order);
    }
  }
  metaDataQueues_.processing->pushLimited(row, static_cast<size_t>(limit));
}

// Exact mode copies the fastest node's samples; slower nodes are resampled by design. A fastest
// node resampled all the same is said once per node and spacing, not once per row.
void DataAcquisitionModule::noteExactGridMiss(const std::string& path, const QvNode& node,
                                              const detail::NodeTrigMetaData& row, uint64_t spacing) {
  if (row.onGrid() || !sampleDeltaKnown_ || node.chunks() == 0 || node.lastMinDelta() != sampleDelta_) {
    return;
  }
  const auto [entry, added] = exactGridMisses_.try_emplace(path, spacing);
  if (!added && entry->second == spacing) {
    return;
  }
  entry->second = spacing;
  QV_LOG(warning) << "Exact grid mode: the samples of '" << path << "', " << sampleDelta_
                  << " ticks apart, do not lie on the grid of " << spacing << " ticks per column; they are resampled.";
}

void DataAcquisitionModule::assembleRows() {
  while (const detail::TriggerMetaDataPtr ready = metaDataQueues_.ready->tryPop()) {
    if (!assembleRow(*ready)) {
      return;
    }
  }
}

bool DataAcquisitionModule::assembleRow(const detail::TriggerMetaData& meta) {
  const TriggerSettings& t = triggerSettings_;
  const uint64_t rowStart = meta.trigger().timestamp + static_cast<uint64_t>(static_cast<int64_t>(t.delay / timeBase_));
  if (awgControl_) {
    currentRow_ = static_cast<uint32_t>(meta.trigger().bits) >> 18;
    if (t.gridRows > 0 && currentRow_ >= t.gridRows) {
      currentRow_ %= t.gridRows;
    }
  }
  rowsLostBeforeNextRow_ = rowsLostBeforeNextRow_ || (meta.rowsLostBefore() && rowAssembled_);
  RowContext row{meta, rowStart};
  if (currentRow_ > 0) {
    rowDone_ = false;
  } else if (rowDone_) {
    rowsCompleted_ = 0;
    row.newGrid = !endless_ || !overwrite_;
    rowDone_ = false;
  }
  row.chunkCount = results_.empty() ? 0 : results_.begin()->second->chunks();
  for (const auto& [path, nodeRowPtr] : meta.nodes()) {
    const auto entry = subscriptions_.find(path);
    if (entry == subscriptions_.end()) {
      return false;
    }
    // The trigger's low-pass node is the module's own entry, and a result all the same.
    const bool isResult = path == lowpassPath();
    for (const auto& [text, signal] : entry->second.signals) {
      (void)text;
      if (isResult || (signal.state & ModuleSubscription::kUser) != 0) {
        writeSignalRow(row, path, *nodeRowPtr, entry->second, signal);
      }
    }
  }
  resultTimestamp_ = newestTimestamp_;
  if (rowsLostBeforeNextRow_ && !results_.empty()) {
    flagGridLoss();
    rowsLostBeforeNextRow_ = false;
  }
  // A preview is cut again once ready: the gap before it is not behind the grid yet.
  rowAssembled_ = rowAssembled_ || !row.preview;
  if (advanceRow(row.preview) && finishGrid(rowStart, true)) {
    finishOnItsOwn();
    return false;
  }
  return true;
}

void DataAcquisitionModule::writeSignalRow(RowContext& row, const std::string& path,
                                           const detail::NodeTrigMetaData& nodeRow, const ModuleSubscription& sub,
                                           const ModuleSubscription::Signal& signal) {
  const TriggerSettings& t = triggerSettings_;
  const std::string name = signal.signal.empty() ? path : path + "." + signal.signal;
  bool nodeNew = false;
  qvData<CoreDouble>& result = resultNode(results_, name, row.chunkCount, timeBase_, nodeNew);
  const bool gridIsNew = row.newGrid || nodeNew;
  uint64_t columns = t.gridCols;
  const DataAcquisitionModuleSigInfo& sig = sigInfoOf(signal);
  const detail::SignalFftMetaData* spectrum = nullptr;
  if (sig.isFft) {
    const auto fft = nodeRow.signals().find(sig.signal);
    if (fft != nodeRow.signals().end()) {
      spectrum = &fft->second;
      columns = spectrum->binCount();
    } else {
      QV_LOG(error) << "No fft result found for frequency domain signal";
    }
  }
  detail::GridAccumulator& acc = detail::getGridAccumulator(gridStore_, name, t.gridRows, columns, gridIsNew);
  // A grid continued without reset (endless overwrite after a cleared store) still needs cells.
  if (!acc.isReset()) {
    acc.reset();
  }
  const bool newChunk = gridIsNew || result.empty();
  if (newChunk) {
    // Grids nobody reads pile up: the history keeps what its length and the grids' memory hold.
    const uint64_t limit = gridsKept();
    if (result.chunks() >= limit) {
      result.resize(static_cast<size_t>(limit - 1));
    }
    result.growBy(1);
  }
  auto& chunk = result.lastChunk();
  if (newChunk) {
    // A grid the history or a reader dropped lends its memory: fresh pages cost a fault each,
    // more than the grid's writes.
    reserveSamples(chunk.samples, acc.cellCount());
  }
  // Cells not yet measured read NaN, a CoreDouble's default. Filled with a copy of a given value
  // instead, GCC builds a loop that stalls on reading each copy back through the stack, which
  // made the fill take nearly twice as long.
  chunk.samples.resize(acc.cellCount());
  const bool writeAll = !t.gridRowRepetition || (currentRow_ == 0 && !result.lastChunkHeader()->isFinished());
  const RowTarget target{waterfall_,
                         writeAll,
                         currentRow_,
                         {acc.rows(), acc.columns(), std::max<uint64_t>(t.gridRepetitions, 1)},
                         chunk,
                         acc,
                         nodeRow,
                         sig};
  if (!sig.isFft && currentRow_ < acc.rows()) {
    const uint64_t n = positionOf(sub.contributions, sig.signalIndex);
    // Both branches lvalues: with a temporary `vector{}` the conditional would copy the row.
    static const std::vector<double> kNoValues;
    const auto& values = n < nodeRow.values().size() ? nodeRow.values()[n] : kNoValues;
    const bool done = writeTimeRow(target, t.gridDirection, values);
    rowDone_ = rowDone_ || done;
  }
  detail::FrequencyRowHeader frequencyHeader = detail::missingFrequencyRowHeader(fftAbsolute_, 0.0);
  if (spectrum != nullptr) {
    const detail::FrequencyRow cells =
        detail::frequencyRow(*spectrum, sig.selector, transferFunctions_, fftAbsolute_, acc.columns());
    frequencyHeader = cells.header;
    if (currentRow_ < acc.rows()) {
      const bool done = writeFrequencyRow(target, cells.cells);
      rowDone_ = rowDone_ || done;
    }
  }
  chunk.continuousTime.trigger = row.meta.trigger().timestamp;
  // Columns the stream left without their samples are a gap in the grid: it says so.
  if (nodeRow.sampleLoss()) chunk.continuousTime.data_loss = true;
  if (static_cast<uint64_t>(t.gridRows) * columns != acc.cellCount()) {
    QV_LOG(error) << "Illegal size in data acquisition (" << t.gridRows << " * " << columns
                  << " != " << acc.cellCount() << ").";
  }
  if (newChunk) {
    result.setLastChunkHeader(newGridHeader(row.rowStart, sig.isFft, sig.isFft ? frequencyHeader.moduleFlags : 0,
                                            columns));
  }
  ChunkHeader& header = *result.lastChunkHeader();
  setColumnAxis(header, sig.isFft, frequencyHeader, row.meta, timeBase_);
  header.changed_timestamp = newestTimestamp_;
  uint64_t activeRow = currentRow_;
  if (waterfall_) {
    activeRow = 0;
  } else if (!writeAll && !rowDone_) {
    activeRow = currentRow_ == 0 ? t.gridRows - 1 : currentRow_ - 1;
  }
  header.history_active_row = static_cast<uint32_t>(activeRow);
  header.setFlag(kFlagRowDone, rowDone_);
  header.setFlag(kFlagOnGrid, nodeRow.onGrid());
  row.preview = row.preview || nodeRow.preview();
  header.setFlag(kFlagPreview, row.preview);
  chunk.continuousTime.last_timestamp = newestTimestamp_;
  rowFraction_ = row.preview ? static_cast<double>(nodeRow.sampleCount()) / static_cast<double>(columns) : 0.0;
}

void DataAcquisitionModule::flagGridLoss() {
  for (auto& [name, node] : results_) {
    (void)name;
    markLastChunkDataLoss(*node);
  }
}

std::shared_ptr<ChunkHeader> DataAcquisitionModule::newGridHeader(uint64_t rowStart, bool isFft, uint32_t moduleFlags,
                                                                  uint64_t columns) {
  const TriggerSettings& t = triggerSettings_;
  auto header = std::make_shared<ChunkHeader>(rowStart, chunkNameGenerator_->getName(rowStart));
  header->sw_trigger_number = gridNumber_;
  header->setFlag(kFlagFft, isFft);
  header->setFlag(kFlagSpectrum, spectrumEnabled_);
  header->setFlag(kFlagOverlapped, overlapped_);
  header->setFlag(kFlagRowRepetition, t.gridRowRepetition);
  header->grid_rows = t.gridRows;
  header->grid_columns = static_cast<uint32_t>(columns);
  header->grid_mode = static_cast<uint32_t>(t.gridMode);
  header->grid_operation = static_cast<uint32_t>(t.gridOperation);
  header->grid_direction = static_cast<uint32_t>(t.gridDirection);
  header->grid_repetitions = t.gridRepetitions;
  header->grid_row_delta = 1.0;
  header->grid_row_offset = 0.0;
  header->setModuleFlags(0x3, moduleFlags);
  return header;
}

bool DataAcquisitionModule::advanceRow(bool preview) {
  const TriggerSettings& t = triggerSettings_;
  const uint64_t rows = t.gridRows;
  if (preview && !t.gridRowRepetition) {
    if (currentRow_ >= rows) {
      currentRow_ = 0;
      return rowDone_;
    }
    return false;
  }
  if (!t.gridRowRepetition) {
    ++rowsCompleted_;
    if (++currentRow_ >= rows) {
      currentRow_ = 0;
      return rowDone_;
    }
    return false;
  }
  if (!preview) {
    ++rowsCompleted_;
  }
  if (rowDone_) {
    if (++currentRow_ >= rows) {
      currentRow_ = 0;
      return true;
    }
    rowDone_ = false;
  }
  return false;
}

// A finished acquisition with "enable" still at 1 would report a state that is not the truth, and
// a user's set of 1 would change nothing and so not start it again (handlers run on a change).
void DataAcquisitionModule::finishOnItsOwn() {
  finished_.exchange(true);
  enabled_ = false;
  enableParam_->set(int64_t{0}, true);
}

bool DataAcquisitionModule::finishGrid(uint64_t timestamp, bool finished) {
  bool allMarked = !results_.empty();
  for (auto& [name, node] : results_) {
    (void)name;
    if (node->empty() || node->lastChunkHeader()->isFinished()) {
      allMarked = false;
      break;
    }
    auto header = node->lastChunkHeader();
    header->setFlag(ChunkHeader::kFinished, finished);
    header->changed_timestamp = timestamp;
  }
  if (allMarked) {
    rowsCompleted_ = 0;
    ++gridNumber_;
    if (gridsCompleted_ < gridNumber_) {
      ++gridsCompleted_;
    }
  }
  return !endless_ && gridsCompleted_ >= triggerSettings_.count;
}

void DataAcquisitionModule::resizeBuffers() {
  for (auto& [path, node] : workingTree_) {
    (void)path;
    node->resize(bufferCount_);
  }
  detail::resizeTimestampRing(bufferTimestamps_, bufferTimestampIndex_, bufferCount_ - 1);
  continuousWindowValid_ = false;
}

}  // namespace quvane
